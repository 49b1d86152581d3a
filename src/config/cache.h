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
// The largest access or refresh token accepted from a provider, and so the room a token
// file reserves before a renewal spends anything. Tokens are a few KiB; what a
// request header carries to the API ends well below this.
inline constexpr size_t kTokenLimit = 16 << 10;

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

// The access token of a credential that is given to each run and never stored
// (RIZEVEV_KEY_FILE, RIZEVEV_FEDERATED_TOKEN_FILE), kept for the next runs under
// `key`, which names the credential. A file of the token directory (mode 0600).
struct RunToken {
  std::string User;
  std::string AccessToken;
  std::string Expiry;
};
util::Result<RunToken> loadRunToken(const CacheDir& cache, const std::string& key);
util::Result<void> saveRunToken(const CacheDir& cache, const std::string& key,
                                const RunToken& token);

struct UpdateCheckCache {
  int64_t LastCheck = 0;
  std::string LatestVersion;
};

util::Result<std::string> updateCheckPath(const CacheDir& cache);
UpdateCheckCache ReadUpdateCheck(const CacheDir& cache);
void WriteUpdateCheck(const CacheDir& cache, const UpdateCheckCache& record);

}  // namespace config
