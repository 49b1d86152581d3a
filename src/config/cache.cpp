#include "config/cache.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/rand.h>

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

// Access and refresh tokens are a few KiB at most.
constexpr size_t kTokenFileLimit = 1 << 20;
constexpr size_t kUpdateRecordLimit = 64 << 10;

// The platform's user cache directory, with the rules and texts of Go's os.UserCacheDir.
util::Result<std::string> userCacheDir() {
  std::string xdg = util::getenvOr("XDG_CACHE_HOME");
  if (!xdg.empty()) {
    if (!xdg.starts_with('/')) return util::fail("path in $XDG_CACHE_HOME is relative");
    return xdg;
  }
  std::string home = util::getenvOr("HOME");
  if (home.empty()) return util::fail("neither $XDG_CACHE_HOME nor $HOME are defined");
  return home + "/.cache";
}

// Identifiers come from config.json; one that is not a plain file name must
// not reach files outside the token directory.
util::Result<std::string> tokenPath(const std::string& identifier) {
  if (identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos)
    return util::fail("invalid token ID " + util::goQuote(identifier));
  auto dir = getTokenCacheDir();
  if (!dir) return std::unexpected(dir.error());
  return util::joinPath(*dir, identifier);
}

}  // namespace

util::Result<std::string> cacheBaseDir() {
  std::string dir = util::getenvOr("RIZEVEV_CACHE_DIR");
  if (!dir.empty()) return dir;
  auto base = userCacheDir();
  if (!base) return util::wrap("failed to get cache directory", base.error());
  return util::joinPath(*base, "rizevev");
}

util::Result<std::string> getTokenCacheDir() {
  auto base = cacheBaseDir();
  if (!base) return base;
  std::string dir = util::joinPath(*base, "oidc");
  if (auto made = util::makeDirs(dir, 0700); !made)
    return util::wrap("failed to create token cache directory", made.error());
  return dir;
}

util::Result<std::string> generateTokenID() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return util::fail(std::string("failed to generate random token ID: ") + reason);
  }
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 0x0F];
  }
  return id;
}

util::Result<std::string> saveTokenToFile(const std::string& token) {
  auto dir = getTokenCacheDir();
  if (!dir) return dir;
  auto id = generateTokenID();
  if (!id) return id;
  if (auto written = util::writeFileAtomic(util::joinPath(*dir, *id), token, 0600); !written)
    return util::wrap("failed to write token file", written.error());
  return id;
}

util::Result<std::string> loadTokenFromFile(const std::string& identifier) {
  if (identifier.empty()) return util::fail("token ID is empty");
  auto path = tokenPath(identifier);
  if (!path) return path;
  auto token = util::readOwnFile(*path, kTokenFileLimit);
  if (!token) return util::wrap("failed to read token file", token.error());
  Debug("loaded token from path: " + *path);
  return token;
}

util::Result<void> deleteTokenFile(const std::string& identifier) {
  if (identifier.empty()) return {};
  auto path = tokenPath(identifier);
  if (!path) return std::unexpected(path.error());
  if (std::remove(path->c_str()) != 0 && errno != ENOENT)
    return util::fail(
        "failed to delete token file: remove " + *path + ": " + util::errnoText(errno), errno);
  return {};
}

util::Result<void> deleteAllTokenFiles() {
  auto dir = getTokenCacheDir();
  if (!dir) return std::unexpected(dir.error());
  DIR* stream = opendir(dir->c_str());
  if (!stream)
    return util::fail(
        "failed to read token cache directory: open " + *dir + ": " + util::errnoText(errno),
        errno);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = util::joinPath(*dir, name);
    // remove() unlinks files and removes empty directories.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
      return util::fail("failed to delete token file " + name + ": remove " + path + ": " +
                            util::errnoText(errno),
                        errno);
  }
  return {};
}

util::Result<std::string> updateCheckPath() {
  auto base = cacheBaseDir();
  if (!base) return base;
  if (auto made = util::makeDirs(*base, 0700); !made) return std::unexpected(made.error());
  return util::joinPath(*base, "update-check.json");
}

UpdateCheckCache ReadUpdateCheck() {
  UpdateCheckCache record;
  auto path = updateCheckPath();
  if (!path) return record;
  auto data = util::readOwnFile(*path, kUpdateRecordLimit);
  if (!data) return record;
  auto doc = nlohmann::json::parse(*data, nullptr, false);
  if (!doc.is_object()) return record;
  // Each field is taken on its own: a wrong type only loses that field.
  if (auto it = doc.find("last_check"); it != doc.end()) {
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

void WriteUpdateCheck(const UpdateCheckCache& record) {
  auto path = updateCheckPath();
  if (!path) return;
  std::string data = "{\"last_check\":" + std::to_string(record.LastCheck) +
                     ",\"latest_version\":" + util::jsonQuote(record.LatestVersion) + "}";
  // A record that cannot be written is simply not recorded.
  (void)util::writeFileAtomic(*path, data, 0600);
}

}  // namespace config
