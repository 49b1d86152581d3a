// The release check: a notice after commands (at most daily) and the
// follow-up of --version.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace update {

// Runs after the parser has returned: checkLatest when --version was given,
// otherwise the throttled notice.
void ReleaseStep(bool versionFlag, const std::string& version);

void checkLatest(const std::string& version);
std::pair<std::string, bool> CheckThrottled(const std::string& current);
util::Result<std::string> LatestVersion(std::chrono::milliseconds deadline);
int compare(std::string_view a, std::string_view b);

// Internal, exposed for tests.
util::Result<std::string> fetchManifest(std::chrono::milliseconds timeout);
std::optional<std::vector<int64_t>> parseVersion(std::string_view v);
bool isTerminal(int fd);
bool isReleaseVersion(std::string_view v);

}  // namespace update
