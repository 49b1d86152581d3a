// The cache directory: one file per stored token, and the release-check record.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace config {

util::Result<std::string> cacheBaseDir();
util::Result<std::string> getTokenCacheDir();
util::Result<std::string> generateTokenID();
util::Result<std::string> saveTokenToFile(const std::string& token);
util::Result<std::string> loadTokenFromFile(const std::string& identifier);
util::Result<void> deleteTokenFile(const std::string& identifier);
util::Result<void> deleteAllTokenFiles();

struct UpdateCheckCache {
  int64_t LastCheck = 0;
  std::string LatestVersion;
};

util::Result<std::string> updateCheckPath();
UpdateCheckCache ReadUpdateCheck();
void WriteUpdateCheck(const UpdateCheckCache& record);

}  // namespace config
