// The release check with the manifest fetch: a notice after commands (at most
// daily) and the follow-up of --version.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "update/throttle.h"
#include "util/error.h"
#include "util/settings.h"

namespace update {

// Runs after the parser has returned: checkLatest when --version was given,
// otherwise the throttled notice.
// The running version is the settings' version.
void ReleaseStep(bool versionFlag, const util::Settings& settings, const visual::Terminal& term);

void checkLatest(const util::Settings& settings, const visual::Terminal& term);
std::pair<std::string, bool> CheckThrottled(const util::Settings& settings,
                                            const visual::Terminal& term);
util::Result<std::string> LatestVersion(const util::Settings& settings,
                                        std::chrono::milliseconds deadline);

// Internal, exposed for tests.
// CheckThrottled with whether standard error is a device and the current
// time (seconds since the Unix epoch) given.
std::pair<std::string, bool> checkThrottledAt(const util::Settings& settings, bool errIsDevice,
                                              int64_t now);
util::Result<std::string> fetchManifest(const util::Settings& settings,
                                        std::chrono::milliseconds timeout);

}  // namespace update
