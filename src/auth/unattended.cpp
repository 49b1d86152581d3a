/*
 * Signs an account in, or renews it, without a person: with a key file, through a signed
 * assertion, or with a federated job token exchanged at the provider. readKeyFile checks the key
 * file's JSON against the member names that its "type" selects. keyFileTokens and federatedTokens
 * each discover the provider, run one grant and return an unstored OIDCUserResponse whose refresh
 * token is empty. credentialKey names a credential for the run token cache. UnattendedLogin
 * normalizes the file path, reserves store room, then calls freshTokens and storeSignIn in that
 * order.
 */
#include "auth/unattended.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "auth/jose.h"
#include "auth/login.h"
#include "auth/session.h"
#include "auth/source.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/text.h"

namespace auth {
namespace {

using json = nlohmann::json;

// RFC 7523 lets the provider refuse assertions that live long; five minutes is the usual bound.
constexpr std::chrono::seconds kAssertionLifetime{300};

std::string keyFileError(const std::string& path, const std::string& reason) {
  return "key file " + util::safeText(path) + ": " + reason;
}

// A missing member and a non-string one both give the empty string, so callers test emptiness
// only.
std::string stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The members of each key file format, by its "type".
struct KeyFormatFields {
  const char* type;
  KeyFormat format;
  const char* id;
  const char* keyID;
  const char* key;
};
// Selected by an exact match of "type": "service_account" reads client_id, key_id and private_key.
// The order of the entries is also the order of the refusal message that readKeyFile builds.
constexpr KeyFormatFields kKeyFormats[] = {
    {"service_account", KeyFormat::ServiceAccount, "client_id", "key_id", "private_key"},
    {"serviceaccount", KeyFormat::MachineUser, "userId", "keyId", "key"},
    {"application", KeyFormat::Application, "clientId", "keyId", "key"},
};

// Whole seconds since the epoch, as the assertion's "iat" and "exp" claims need.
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
  // A new random "jti" for each assertion, so no two assertions are alike.
  auto jti = randomURLSafe();
  if (!jti) return std::unexpected(jti.error());
  // A machine user's assertion is the grant itself (RFC 7523 section 2.1), addressed to
  // the issuer; a client's authenticates it (section 2.2), addressed to the token endpoint.
  const bool bearer = key->format == KeyFormat::MachineUser;
  // Both times come from one reading of the clock: with now = 1000, "iat" is 1000 and "exp" is
  // 1300.
  const long long now = unixNow();
  const json claims = {{"iss", key->id},
                       {"sub", key->id},
                       {"aud", bearer ? provider->issuer : provider->tokenEndpoint},
                       {"jti", *jti},
                       {"iat", now},
                       {"exp", now + kAssertionLifetime.count()}};
  auto assertion = signJWT(key->privateKey, key->keyID, claims);
  if (!assertion)
    return util::fail(keyFileError(path, "private key: " + assertion.error().message));
  // The grant follows the same choice as "aud": a machine user presents the assertion as the
  // grant, while a client presents it with its id as client authentication.
  auto tokens = bearer ? jwtBearerGrant(*provider, cfg, *assertion, deadline)
                       : clientCredentialsGrant(*provider, cfg, key->id, *assertion, deadline);
  if (!tokens)
    return util::wrap("signing in with key file " + util::safeText(path), tokens.error());
  // Without claims in the answer, the account is named by the key's id; with claims, accountUser
  // names it and its failure ends the sign-in.
  std::string user = key->id;
  if (!tokens->claims.is_null()) {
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
  // Not private: a job token is not refused for being readable by group or others, unlike a key.
  auto data = readCredentialFile("federated token file", path, false);
  if (!data) return std::unexpected(data.error());
  // Surrounding whitespace, such as a trailing newline, is removed before the text is parsed and
  // before it is presented in the exchange.
  const std::string subjectToken(util::trimSpace(*data));
  const std::string where = "federated token file " + util::safeText(path);
  // The claims are read without verification, only to name the account by its "sub".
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
  // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so it
  // gets this one message and no parser text that might quote the key.
  if (!document.is_object()) return util::fail(keyFileError(path, "not a JSON object"));
  const std::string type = stringMember(document, "type");
  const auto format = std::find_if(std::begin(kKeyFormats), std::end(kKeyFormats),
                                   [&](const KeyFormatFields& f) { return type == f.type; });
  if (format == std::end(kKeyFormats)) {
    // Builds the list of accepted types in table order: "service_account", "serviceaccount" or
    // "application".
    std::string types;
    for (size_t i = 0; i < std::size(kKeyFormats); ++i) {
      if (i > 0) types += i + 1 == std::size(kKeyFormats) ? " or " : ", ";
      types += std::string("\"") + kKeyFormats[i].type + "\"";
    }
    return util::fail(keyFileError(path, "\"type\" is not " + types));
  }
  KeyFile key{format->format, stringMember(document, format->id),
              stringMember(document, format->keyID), stringMember(document, format->key)};
  // Each of the three members must be a non-empty string, and the first missing one, in this
  // order, is named.
  for (auto [name, value] : {std::pair{format->id, &key.id}, std::pair{format->keyID, &key.keyID},
                             std::pair{format->key, &key.privateKey}}) {
    if (value->empty())
      return util::fail(keyFileError(path, std::string("no \"") + name + "\" string"));
  }
  // Only the id is bounded in length, the same bound federatedTokens puts on a job token's
  // subject.
  if (key.id.size() > kMaxIdentityClaim)
    return util::fail(keyFileError(path, std::string("\"") + format->id + "\" is longer than " +
                                             util::sizeText(kMaxIdentityClaim)));
  return key;
}

util::Result<std::string> credentialKey(const AuthConfig& cfg, const config::Credential& source) {
  if (source.kind == config::CredentialKind::KeyFile ||
      source.kind == config::CredentialKind::RunKeyFile) {
    auto key = readKeyFile(source.file);
    if (!key) return std::unexpected(key.error());
    // Client ids and machine users' ids are names of two kinds.
    const char* kind = key->format == KeyFormat::MachineUser ? "user" : "key";
    // A JSON array such as ["user", issuer, id, keyID]: the same key file gives the same cache key
    // wherever it lies.
    return json::array({kind, cfg.Issuer, key->id, key->keyID}).dump();
  }
  // Any kind other than a key file is read as a federated token file. Its key comes from the
  // token's "iss" and "sub", so a rotated job token of the same identity keeps its cache entry.
  auto data = readCredentialFile("federated token file", source.file, false);
  if (!data) return std::unexpected(data.error());
  auto claims = config::unverifiedClaims(util::trimSpace(*data));
  if (!claims) return util::fail("federated token file: not a JSON Web Token");
  return json::array(
             {"job", cfg.Issuer, stringMember(*claims, "iss"), stringMember(*claims, "sub")})
      .dump();
}

util::Result<void> UnattendedLogin(const AuthConfig& cfg, config::Config& configuration,
                                   const visual::Terminal& term, config::Credential source) {
  // Renewal runs from any directory; a symbolic link stays one, so that a
  // rotated secret behind it is read.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(source.file, error);
  if (error) return util::fail(util::safeText(source.file) + ": " + error.message());
  // lexically_normal removes "." and ".." without resolving symbolic links, so the stored path
  // still names the link.
  source.file = absolute.lexically_normal().string();
  Debug("Signing in with " + util::safeText(source.file));
  // Only the Source is set: freshTokens and TokenSource choose by its kind and file alone.
  const config::Account signingIn{"", "", "", "", source};
  // No assertion or federated token is spent on tokens that could not be stored.
  auto space = configuration.ReserveAccountSpace(TokenSource(signingIn).keepsRefreshToken());
  if (!space) return util::wrap("failed to save account", space.error());
  auto account = freshTokens(cfg, signingIn);
  if (!account) return std::unexpected(account.error());
  return storeSignIn(configuration, term, *account, std::move(*space));
}

}  // namespace auth
