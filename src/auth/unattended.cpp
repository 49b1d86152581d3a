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

std::string keyFileError(const std::string& path, const std::string& reason) {
  return "key file " + path + ": " + reason;
}

// The key file's text; what is checked is the file that was opened.
util::Result<std::string> readPrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return util::fail(keyFileError(path, util::errnoText(errno)), errno);
  struct stat st {};
  util::Result<std::string> data = util::fail("");
  if (fstat(fd, &st) != 0) {
    data = util::fail(keyFileError(path, util::errnoText(errno)), errno);
  } else if (!S_ISREG(st.st_mode)) {
    data = util::fail(keyFileError(path, "not a regular file"));
  } else if ((st.st_mode & 077) != 0) {
    // As ssh refuses a private key that others may read: it may already have leaked.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    data = util::fail(keyFileError(path, std::string("group or others may access it (mode ") +
                                             mode + "); it must be 0600 or stricter"));
  } else {
    data = util::readAll(fd, path, kCredentialFileLimit);
    if (!data) data = util::fail(keyFileError(path, data.error().message), data.error().errnum);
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

util::Result<config::OIDCUserResponse> serviceAccountTokens(const AuthConfig& cfg,
                                                            const Provider& provider,
                                                            const std::string& path,
                                                            Deadline deadline) {
  auto key = readKeyFile(path);
  if (!key) return std::unexpected(key.error());
  auto jti = randomURLSafe();
  if (!jti) return std::unexpected(jti.error());
  const long long now = unixNow();
  const json claims = {
      {"iss", key->clientID}, {"sub", key->clientID}, {"aud", provider.tokenEndpoint},
      {"jti", *jti},          {"iat", now},           {"exp", now + kAssertionLifetime.count()}};
  auto assertion = signJWT(key->privateKey, key->keyID, claims);
  if (!assertion)
    return util::fail(keyFileError(path, "private_key: " + assertion.error().message));
  auto tokens = clientCredentialsGrant(provider, cfg, key->clientID, *assertion, deadline);
  if (!tokens) return util::wrap("signing in with key file " + path, tokens.error());
  std::string user = key->clientID;
  if (!tokens->idToken.empty()) {
    auto named = accountUser(tokens->claims);
    if (!named) return std::unexpected(named.error());
    user = *named;
  }
  return config::OIDCUserResponse{user,
                                  tokens->accessToken,
                                  tokens->refreshToken,
                                  expiryText(*tokens),
                                  {config::CredentialKind::KeyFile, path}};
}

util::Result<config::OIDCUserResponse> federatedTokens(const AuthConfig& cfg,
                                                       const Provider& provider,
                                                       const std::string& path, Deadline deadline) {
  auto data = util::readFile(path, kCredentialFileLimit);
  if (!data) return util::wrap("federated token file", data.error());
  const std::string subjectToken(util::trimSpace(*data));
  auto claims = config::unverifiedClaims(subjectToken);
  if (!claims)
    return util::fail("federated token file " + path + ": not a JSON Web Token (" +
                      claims.error().message + ")");
  const std::string subject = stringMember(*claims, "sub");
  if (subject.empty())
    return util::fail("federated token file " + path + ": the token names no subject (sub)");
  if (subject.size() > kMaxIdentityClaim)
    return util::fail("federated token file " + path + ": the token's subject is longer than " +
                      util::sizeText(kMaxIdentityClaim));
  auto tokens = tokenExchangeGrant(provider, cfg, subjectToken, deadline);
  if (!tokens) return util::wrap("exchanging federated token file " + path, tokens.error());
  return config::OIDCUserResponse{subject,
                                  tokens->accessToken,
                                  tokens->refreshToken,
                                  expiryText(*tokens),
                                  {config::CredentialKind::Federated, path}};
}

}  // namespace

util::Result<KeyFile> readKeyFile(const std::string& path) {
  auto data = readPrivateFile(path);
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

util::Result<config::OIDCUserResponse> unattendedTokens(const AuthConfig& cfg,
                                                        const config::Credential& source,
                                                        Deadline deadline) {
  auto provider = discover(cfg.Issuer, cfg.CAFile, deadline);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  if (source.kind == config::CredentialKind::KeyFile)
    return serviceAccountTokens(cfg, *provider, source.file, deadline);
  return federatedTokens(cfg, *provider, source.file, deadline);
}

util::Result<void> UnattendedLogin(const AuthConfig& cfg, config::Config& configuration,
                                   const visual::Terminal& term, config::Credential source) {
  // Renewal runs from any directory; a symbolic link stays one, so that a
  // rotated secret behind it is read.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(source.file, error);
  if (error) return util::fail(source.file + ": " + error.message());
  source.file = absolute.lexically_normal().string();
  Debug("Signing in with " + util::safeText(source.file));
  // No assertion or federated token is spent on tokens that could not be stored.
  auto space = configuration.ReserveAccountSpace();
  if (!space) return util::wrap("failed to save account", space.error());
  auto account = unattendedTokens(cfg, source);
  if (!account) return std::unexpected(account.error());
  return storeSignIn(configuration, term, *account, std::move(*space));
}

}  // namespace auth
