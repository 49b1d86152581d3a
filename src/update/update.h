// The release check with the manifest fetch: a notice after commands (at most
// daily) and the follow-up of --version.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "update/release.h"
#include "util/error.h"

namespace update {

// Runs after the parser has returned: checkLatest when --version was given,
// otherwise the throttled notice.
void ReleaseStep(bool versionFlag, const std::string& version, std::ostream& err);

void checkLatest(const std::string& version, std::ostream& err);
std::pair<std::string, bool> CheckThrottled(const std::string& current);
util::Result<std::string> LatestVersion(std::chrono::milliseconds deadline);

// Internal, exposed for tests.
// CheckThrottled with the descriptor taken for standard error and the current
// time (seconds since the Unix epoch) given.
std::pair<std::string, bool> checkThrottledAt(const std::string& current, int stderrFd,
                                              int64_t now);
util::Result<std::string> fetchManifest(std::chrono::milliseconds timeout);

}  // namespace update
