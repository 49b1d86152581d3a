#include "auth/unattended.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "auth/jose.h"
#include "auth/login.h"
#include "auth/session.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/text.h"

namespace auth {
namespace {

using json = nlohmann::json;

// Far above a key file or a JWT; keeps something else in their place from exhausting memory.
constexpr size_t kCredentialFileLimit = 64 << 10;

// RFC 7523 lets the provider refuse assertions that live long; five minutes is the usual bound.
constexpr std::chrono::seconds kAssertionLifetime{300};

std::string fileError(const char* what, const std::string& path, const std::string& reason) {
  return std::string(what) + " " + util::safeText(path) + ": " + reason;
}

std::string keyFileError(const std::string& path, const std::string& reason) {
  return fileError("key file", path, reason);
}

// Whether `path`, followed through its symbolic links, names a descriptor of the
// reading process (/dev/stdin, /dev/fd/N, /proc/self/fd/N) rather than a file:
// read at each renewal, that would be whatever that process's input then is.
bool namesDescriptor(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    if (path.starts_with("/proc/") || path.starts_with("/dev/fd/")) return true;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    std::string next(target, static_cast<size_t>(n));
    path = next.starts_with('/') ? next : util::joinPath(util::dirName(path), next);
  }
  return false;
}

// A credential file's text. It must be a regular file (a symbolic link to one will
// do): a FIFO or a device could block or feed anything, and the file is read again
// at every renewal, with the store lock held. A private one (a key) must be closed
// to group and others. What is checked is the file that was opened.
util::Result<std::string> readCredentialFile(const char* what, const std::string& path,
                                             bool isPrivate) {
  if (namesDescriptor(path)) return util::fail(fileError(what, path, "not a regular file"));
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return util::fail(fileError(what, path, util::errnoText(errno)), errno);
  struct stat st {};
  util::Result<std::string> data = util::fail("");
  if (fstat(fd, &st) != 0) {
    data = util::fail(fileError(what, path, util::errnoText(errno)), errno);
  } else if (!S_ISREG(st.st_mode)) {
    data = util::fail(fileError(what, path, "not a regular file"));
  } else if (isPrivate && (st.st_mode & 077) != 0) {
    // As ssh refuses a private key that others may read: it may already have leaked.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    data = util::fail(fileError(what, path,
                                std::string("group or others may access it (mode ") + mode +
                                    "); it must be 0600 or stricter"));
  } else {
    data = util::readAll(fd, util::safeText(path), kCredentialFileLimit);
    if (!data) data = util::fail(fileError(what, path, data.error().message), data.error().errnum);
  }
  close(fd);
  return data;
}

std::string stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

util::Result<config::OIDCUserResponse> keyFileTokens(const AuthConfig& cfg, const std::string& path,
                                                     Deadline deadline) {
  auto key = readKeyFile(path);
  if (!key) return std::unexpected(key.error());
  auto provider = discover(cfg.Issuer, cfg.CAFile, deadline);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  auto jti = randomURLSafe();
  if (!jti) return std::unexpected(jti.error());
  const long long now = unixNow();
  const json claims = {
      {"iss", key->clientID}, {"sub", key->clientID}, {"aud", provider->tokenEndpoint},
      {"jti", *jti},          {"iat", now},           {"exp", now + kAssertionLifetime.count()}};
  auto assertion = signJWT(key->privateKey, key->keyID, claims);
  if (!assertion)
    return util::fail(keyFileError(path, "private_key: " + assertion.error().message));
  auto tokens = clientCredentialsGrant(*provider, cfg, key->clientID, *assertion, deadline);
  if (!tokens)
    return util::wrap("signing in with key file " + util::safeText(path), tokens.error());
  std::string user = key->clientID;
  if (!tokens->idToken.empty()) {
    auto named = accountUser(tokens->claims);
    if (!named) return std::unexpected(named.error());
    user = *named;
  }
  // A new assertion renews it: a refresh token, should the provider send one, is not kept.
  return config::OIDCUserResponse{
      user, tokens->accessToken, "", expiryText(*tokens), {config::CredentialKind::KeyFile, path}};
}

util::Result<config::OIDCUserResponse> federatedTokens(const AuthConfig& cfg,
                                                       const std::string& path, Deadline deadline) {
  auto data = readCredentialFile("federated token file", path, false);
  if (!data) return std::unexpected(data.error());
  const std::string subjectToken(util::trimSpace(*data));
  const std::string where = "federated token file " + util::safeText(path);
  auto claims = config::unverifiedClaims(subjectToken);
  if (!claims) return util::fail(where + ": not a JSON Web Token (" + claims.error().message + ")");
  const std::string subject = stringMember(*claims, "sub");
  if (subject.empty()) return util::fail(where + ": the token names no subject (sub)");
  if (subject.size() > kMaxIdentityClaim)
    return util::fail(where + ": the token's subject is longer than " +
                      util::sizeText(kMaxIdentityClaim));
  auto provider = discover(cfg.Issuer, cfg.CAFile, deadline);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  auto tokens = tokenExchangeGrant(*provider, cfg, subjectToken, deadline);
  if (!tokens) return util::wrap("exchanging " + where, tokens.error());
  // The job token, read afresh, renews it: a refresh token is not kept.
  return config::OIDCUserResponse{subject,
                                  tokens->accessToken,
                                  "",
                                  expiryText(*tokens),
                                  {config::CredentialKind::Federated, path}};
}

util::Result<KeyFile> readKeyFile(const std::string& path) {
  auto data = readCredentialFile("key file", path, true);
  if (!data) return std::unexpected(data.error());
  // The parser's messages may quote the text near a fault: the key's, here.
  const json document = json::parse(*data, nullptr, false);
  if (!document.is_object()) return util::fail(keyFileError(path, "not a JSON object"));
  if (stringMember(document, "type") != "service_account")
    return util::fail(keyFileError(path, "\"type\" is not \"service_account\""));
  KeyFile key{stringMember(document, "client_id"), stringMember(document, "key_id"),
              stringMember(document, "private_key")};
  const std::pair<const char*, const std::string*> fields[] = {
      {"client_id", &key.clientID}, {"key_id", &key.keyID}, {"private_key", &key.privateKey}};
  for (auto [name, value] : fields) {
    if (value->empty())
      return util::fail(keyFileError(path, std::string("no \"") + name + "\" string"));
  }
  if (key.clientID.size() > kMaxIdentityClaim)
    return util::fail(
        keyFileError(path, "\"client_id\" is longer than " + util::sizeText(kMaxIdentityClaim)));
  return key;
}

util::Result<void> UnattendedLogin(const AuthConfig& cfg, config::Config& configuration,
                                   const visual::Terminal& term, config::Credential source) {
  // Renewal runs from any directory; a symbolic link stays one, so that a
  // rotated secret behind it is read.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(source.file, error);
  if (error) return util::fail(util::safeText(source.file) + ": " + error.message());
  source.file = absolute.lexically_normal().string();
  Debug("Signing in with " + util::safeText(source.file));
  const config::Account signingIn{"", "", "", "", source};
  // No assertion or federated token is spent on tokens that could not be stored.
  auto space = configuration.ReserveAccountSpace(TokenSource(signingIn).keepsRefreshToken());
  if (!space) return util::wrap("failed to save account", space.error());
  auto account = freshTokens(cfg, signingIn);
  if (!account) return std::unexpected(account.error());
  return storeSignIn(configuration, term, *account, std::move(*space));
}

}  // namespace auth
