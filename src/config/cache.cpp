/*
 * Keeps the cache directory's files: token files named by random hex IDs, run token files named by
 * a hash of their credential key, and the update-check record. Every file path is derived from a
 * CacheDir, which carries either the base path or the error explaining why there is none.
 * getTokenCacheDir creates the oidc subdirectory on each call, so callers need no setup step
 * first. Token files are reserved at full size before the token is known and committed later by
 * the caller. Update-check reads and writes swallow every failure, while token operations report
 * theirs.
 */
#include "config/cache.h"

#include <dirent.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "logger/logger.h"
#include "util/fs.h"
#include "util/text.h"

namespace config {

namespace {

// A token file holds one token, so loadTokenFromFile reads back at most what reserveTokenFile made
// room for.
constexpr size_t kTokenFileLimit = kTokenLimit;
// A cached token with its user, expiry and the credential it belongs to.
constexpr size_t kRunTokenLimit = kTokenLimit + (8 << 10);
// ReadUpdateCheck treats any failed read as having no record.
constexpr size_t kUpdateRecordLimit = 64 << 10;

// The platform's user cache directory, with the rules and texts of Go's os.UserCacheDir.
util::Result<std::string> userCacheDir(const util::Settings& settings) {
  const std::string& xdg = settings.xdgCacheHome;
  // A set $XDG_CACHE_HOME wins even when $HOME is also set, and it must be absolute.
  if (!xdg.empty()) {
    if (!xdg.starts_with('/')) return util::fail("path in $XDG_CACHE_HOME is relative");
    return xdg;
  }
  if (settings.home.empty()) return util::fail("neither $XDG_CACHE_HOME nor $HOME are defined");
  // With HOME=/home/u this gives /home/u/.cache.
  return settings.home + "/.cache";
}

// Identifiers come from config.json; one that is not a plain file name must
// not reach files outside the token directory.
util::Result<std::string> tokenPath(const CacheDir& cache, const std::string& identifier) {
  // Rejecting the two directory names and any slash means joinPath can only name an entry directly
  // inside the token directory. An empty ID passes here, and callers screen it.
  if (identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos)
    return util::fail("invalid token ID " + util::goQuote(identifier));
  auto dir = getTokenCacheDir(cache);
  if (!dir) return std::unexpected(dir.error());
  return util::joinPath(*dir, identifier);
}

}  // namespace

CacheDir cacheBaseDir(const util::Settings& settings) {
  // An explicit cache directory is used as is, without the rizevev subdirectory. A failure of
  // userCacheDir is kept inside the returned CacheDir rather than failing here.
  if (!settings.cacheDir.empty()) return settings.cacheDir;
  auto base = userCacheDir(settings);
  if (!base) return util::wrap("failed to get cache directory", base.error());
  return util::joinPath(*base, "rizevev");
}

util::Result<std::string> getTokenCacheDir(const CacheDir& cache) {
  // A CacheDir that carries an error is returned as that same error.
  if (!cache) return cache;
  std::string dir = util::joinPath(*cache, "oidc");
  // Runs on every call, so each token operation first ensures the directory exists.
  if (auto made = util::makeDirs(dir, 0700); !made)
    return util::wrap("failed to create token cache directory", made.error());
  return dir;
}

util::Result<std::string> generateTokenID() {
  // The kernel's random source directly: the local commands load no crypto library.
  unsigned char bytes[32];
  // getrandom may return fewer bytes than asked, so filled tracks progress; EINTR retries without
  // counting anything.
  for (size_t filled = 0; filled < sizeof bytes;) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return util::fail("failed to generate random token ID: " + util::errnoText(errno), errno);
    filled += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // Each byte gives two hex digits, high nibble first: 0x3a becomes "3a". The 32 bytes therefore
    // give a 64-character ID, which tokenPath accepts.
    id += digits[b >> 4];
    id += digits[b & 0x0F];
  }
  return id;
}

util::Result<TokenFile> reserveTokenFile(const CacheDir& cache) {
  auto dir = getTokenCacheDir(cache);
  if (!dir) return std::unexpected(dir.error());
  auto id = generateTokenID();
  if (!id) return std::unexpected(id.error());
  // Room for the largest token that is read back.
  auto file = util::Replacement::reserve(util::joinPath(*dir, *id), kTokenFileLimit, 0600);
  if (!file)
    return util::wrap("failed to reserve " + util::sizeText(kTokenFileLimit) + " for a token file",
                      file.error());
  // The ID comes back with the reservation so the caller can record it in config.json once the
  // file is committed.
  return TokenFile{*id, std::move(*file)};
}

util::Result<std::string> loadTokenFromFile(const CacheDir& cache, const std::string& identifier) {
  if (identifier.empty()) return util::fail("token ID is empty");
  auto path = tokenPath(cache, identifier);
  if (!path) return path;
  auto token = util::readOwnFile(*path, kTokenFileLimit);
  if (!token) return util::wrap("failed to read token file", token.error());
  Debug("loaded token from path: " + *path);
  return token;
}

util::Result<void> deleteTokenFile(const CacheDir& cache, const std::string& identifier) {
  // An account without this token has an empty ID, and deleting nothing succeeds.
  if (identifier.empty()) return {};
  auto path = tokenPath(cache, identifier);
  if (!path) return std::unexpected(path.error());
  // A file that is already gone counts as deleted, so repeating a delete succeeds.
  if (std::remove(path->c_str()) != 0 && errno != ENOENT)
    return util::fail(
        "failed to delete token file: remove " + *path + ": " + util::errnoText(errno), errno);
  return {};
}

util::Result<void> deleteAllTokenFiles(const CacheDir& cache) {
  auto dir = getTokenCacheDir(cache);
  if (!dir) return std::unexpected(dir.error());
  DIR* stream = opendir(dir->c_str());
  if (!stream)
    return util::fail(
        "failed to read token cache directory: open " + *dir + ": " + util::errnoText(errno),
        errno);
  std::vector<std::string> names;
  // Names are collected and the stream closed before anything is removed, so removal never runs
  // while readdir walks the directory.
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  // Sorting fixes the removal order, so for the same entries a failure stops at the same name.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // A file another process has reserved is its own: it goes with that process.
    if (util::isTempName(name)) continue;
    std::string path = util::joinPath(*dir, name);
    // remove() unlinks files and removes empty directories.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
      return util::fail("failed to delete token file " + name + ": remove " + path + ": " +
                            util::errnoText(errno),
                        errno);
  }
  return {};
}

namespace {

// The run token file of `key`: a hash names it; the file repeats the key, so that
// two keys of one hash only miss each other's tokens.
util::Result<std::string> runTokenPath(const CacheDir& cache, const std::string& key) {
  auto dir = getTokenCacheDir(cache);
  if (!dir) return dir;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char name[24];
  // The 64-bit hash prints as 16 hex digits: "run-" plus 16 digits plus the terminator is 21
  // bytes, within name's 24.
  std::snprintf(name, sizeof name, "run-%016llx", static_cast<unsigned long long>(hash));
  return util::joinPath(*dir, name);
}

}  // namespace

util::Result<RunToken> loadRunToken(const CacheDir& cache, const std::string& key) {
  auto path = runTokenPath(cache, key);
  if (!path) return std::unexpected(path.error());
  auto data = util::readOwnFile(*path, kRunTokenLimit);
  if (!data) return std::unexpected(data.error());
  // Parsing without exceptions yields a discarded value on bad JSON. That value is not an object,
  // so it fails the check below.
  const nlohmann::json record = nlohmann::json::parse(*data, nullptr, false);
  // A missing or non-string member reads as an empty string.
  auto text = [&](const char* name) {
    auto it = record.find(name);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A record of another key with the same hash is reported as absent, not returned.
  if (!record.is_object() || text("credential") != key)
    return util::fail(*path + ": no token of this credential");
  return RunToken{text("user"), text("accessToken"), text("expiry")};
}

util::Result<void> saveRunToken(const CacheDir& cache, const std::string& key,
                                const RunToken& token) {
  auto path = runTokenPath(cache, key);
  if (!path) return std::unexpected(path.error());
  // The key is stored so that loadRunToken can tell its own record from another key's with the
  // same hash.
  const nlohmann::json record = {{"credential", key},
                                 {"user", token.User},
                                 {"accessToken", token.AccessToken},
                                 {"expiry", token.Expiry}};
  return util::writeFileAtomic(*path, record.dump(), 0600);
}

util::Result<std::string> updateCheckPath(const CacheDir& cache) {
  if (!cache) return cache;
  // Unlike getTokenCacheDir, this creates the base directory itself.
  if (auto made = util::makeDirs(*cache, 0700); !made) return std::unexpected(made.error());
  return util::joinPath(*cache, "update-check.json");
}

UpdateCheckCache ReadUpdateCheck(const CacheDir& cache) {
  UpdateCheckCache record;
  auto path = updateCheckPath(cache);
  // No directory, no file or bad JSON yields LastCheck 0 and an empty version.
  if (!path) return record;
  auto data = util::readOwnFile(*path, kUpdateRecordLimit);
  if (!data) return record;
  auto doc = nlohmann::json::parse(*data, nullptr, false);
  if (!doc.is_object()) return record;
  // Each field is taken on its own: a wrong type only loses that field.
  if (auto it = doc.find("last_check"); it != doc.end()) {
    // nlohmann stores non-negative parsed integers as unsigned, so those take the second branch.
    // An unsigned value above INT64_MAX is dropped, leaving LastCheck 0.
    if (it->is_number_integer() && !it->is_number_unsigned())
      record.LastCheck = it->get<int64_t>();
    else if (it->is_number_unsigned() &&
             it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
      record.LastCheck = static_cast<int64_t>(it->get<uint64_t>());
  }
  if (auto it = doc.find("latest_version"); it != doc.end() && it->is_string())
    record.LatestVersion = it->get<std::string>();
  return record;
}

void WriteUpdateCheck(const CacheDir& cache, const UpdateCheckCache& record) {
  auto path = updateCheckPath(cache);
  if (!path) return;
  // Built by hand with the two keys ReadUpdateCheck looks for; jsonQuote escapes the version text.
  std::string data = "{\"last_check\":" + std::to_string(record.LastCheck) +
                     ",\"latest_version\":" + util::jsonQuote(record.LatestVersion) + "}";
  // A record that cannot be written is simply not recorded.
  (void)util::writeFileAtomic(*path, data, 0600);
}

}  // namespace config
