// The cache directory: one file per stored token, and the release-check record.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"
#include "util/fs.h"
#include "util/settings.h"

namespace config {

// The cache directory (not created), or why there is none.
using CacheDir = util::Result<std::string>;

// RIZEVEV_CACHE_DIR, else "rizevev" in the user cache directory.
CacheDir cacheBaseDir(const util::Settings& settings);
util::Result<std::string> getTokenCacheDir(const CacheDir& cache);
util::Result<std::string> generateTokenID();
// A new token file, its space reserved: commit() writes the token.
struct TokenFile {
  std::string id;
  util::Replacement file;
};
util::Result<TokenFile> reserveTokenFile(const CacheDir& cache);
util::Result<std::string> loadTokenFromFile(const CacheDir& cache, const std::string& identifier);
util::Result<void> deleteTokenFile(const CacheDir& cache, const std::string& identifier);
// Every token file, but not the files other processes have reserved.
util::Result<void> deleteAllTokenFiles(const CacheDir& cache);

struct UpdateCheckCache {
  int64_t LastCheck = 0;
  std::string LatestVersion;
};

util::Result<std::string> updateCheckPath(const CacheDir& cache);
UpdateCheckCache ReadUpdateCheck(const CacheDir& cache);
void WriteUpdateCheck(const CacheDir& cache, const UpdateCheckCache& record);

}  // namespace config
