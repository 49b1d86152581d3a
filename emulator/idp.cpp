/*
 * Serves an OAuth 2.0 and OpenID Connect identity provider over an httplib server: install wires
 * the discovery, key, authorize, token, device and admin routes to the methods below.
 * Authorization codes, device codes and refresh tokens each hold a Grant (subject, scopes, family,
 * expiry), which token turns into signed tokens through issue; the client-credentials, jwt-bearer,
 * token-exchange and device grants build their Grant in helpers that return a Refusal instead.
 * This state sits in maps guarded by mutex_, together with test knobs set through loopback-only
 * admin routes, such as a refused next token request, a forced device answer or the access-token
 * lifetime. A grant's family is a random id carried in the access token's sid claim, so
 * revokeFamily and revoked can withdraw the tokens of one sign-in.
 */
#include "idp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>
#include <utility>

#include "util/base64.h"
#include "util/fs.h"

namespace emulator {
namespace {

// Lifetime of an authorization code and of a device code.
constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
// RFC 8628 3.5: what a poll that comes too early, or after slow_down, adds to the interval.
constexpr std::chrono::seconds kSlowDownStep{5};
// A poll may arrive this much before its interval is over (timer and scheduling slack).
constexpr auto kPollSlack = std::chrono::milliseconds(100);
constexpr const char* kJwtBearer = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";
constexpr const char* kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr const char* kTokenExchange = "urn:ietf:params:oauth:grant-type:token-exchange";
constexpr const char* kJwtTokenType = "urn:ietf:params:oauth:token-type:jwt";
constexpr const char* kAccessTokenType = "urn:ietf:params:oauth:token-type:access_token";
// A client assertion lives at most this long, a machine user's (the grant itself) at most
// an hour, and the "iat" of either may be this far ahead of our clock.
constexpr double kMaxAssertionLife = 300;
constexpr double kMaxGrantAssertionLife = 3600;
constexpr double kClockSkew = 60;

// Splits on whitespace, so runs of spaces give no empty scopes, e.g. " openid  email" gives
// {openid, email}.
std::vector<std::string> splitScopes(const std::string& scope) {
  std::vector<std::string> out;
  std::istringstream in(scope);
  for (std::string s; in >> s;) out.push_back(s);
  return out;
}

bool hasScope(const std::vector<std::string>& scopes, std::string_view s) {
  return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
}

// Joins with single spaces: {"openid", "email"} gives "openid email".
std::string joinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Token and error answers carry these headers so that no cache keeps them.
void noStore(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Pragma", "no-cache");
}

// An OAuth error body holding the error code and a readable description, answered with the given
// HTTP status.
void oauthError(httplib::Response& res, int status, const std::string& error,
                const std::string& description) {
  noStore(res);
  res.status = status;
  res.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                  "application/json");
}

bool isLoopback(const std::string& addr) {
  // Loopback as IPv4, IPv6 and IPv4-mapped IPv6; any other spelling is refused.
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// The client's callback listener is on loopback; any port, but exactly this form.
bool allowedRedirect(const std::string& uri) {
  static const std::regex form("http://localhost:[0-9]{1,5}/callback");
  return std::regex_match(uri, form);
}

// A NumericDate claim ("exp", "iat"), which may have a fraction.
std::optional<double> numericDate(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  // A missing claim, or one that is not a number such as the string "123", gives nothing.
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Eight letters without vowels (no words) and without look-alikes, as XXXX-XXXX.
std::string newUserCode() {
  // Twenty consonants; each letter is a byte of randomToken() reduced modulo 20.
  static constexpr std::string_view kLetters = "BCDFGHJKLMNPQRSTVWXZ";
  const std::string random = randomToken();
  std::string code;
  // Runs until nine characters: at size 4 the dash and a letter are added in the same pass, so i
  // indexes the eight letters and randomToken() must give at least eight bytes.
  for (size_t i = 0; code.size() < 9; ++i) {
    if (code.size() == 4) code += '-';
    code += kLetters[static_cast<unsigned char>(random[i]) % kLetters.size()];
  }
  return code;
}

std::string htmlPage(const std::string& body) {
  return "<!doctype html><meta charset=\"utf-8\"><title>vesk-emulator</title>" + body;
}

bool validUser(const std::string& user) {
  // A "sub:" value needs an id after the prefix, so "sub:" alone fails; any other value must
  // contain '@'.
  return user.starts_with("sub:") ? user.size() > 4 : user.find('@') != std::string::npos;
}

// The checks of RFC 7523 section 3 on an assertion of `who` (a client or a machine user,
// with its registered `keys`): the kid, the alg and the signature, sub = iss, `audience`
// (named `audienceName`), exp not passed, iat not ahead of our clock and a lifetime (exp -
// iat) of at most `maxLife` seconds. The reason it is refused; nothing when it passes.
std::optional<std::string> assertionFault(const Jws& jws, const KeySet& keys,
                                          const std::string& who, const std::string& audienceName,
                                          const std::string& audience, double maxLife) {
  // The kid picks the key, and the header's alg must be the algorithm that key was registered
  // with, so an assertion is only checked under its key's own algorithm.
  auto key = keys.find(stringMember(jws.header, "kid"));
  if (key == keys.end()) return "the assertion's kid is not a key of " + who;
  if (algNamed(stringMember(jws.header, "alg")) != key->second.alg())
    return std::string("the assertion's alg must be ") + algName(key->second.alg()) +
           " for its key";
  if (!key->second.verify(jws)) return "the assertion's signature is invalid";
  if (stringMember(jws.claims, "sub") != stringMember(jws.claims, "iss"))
    return "the assertion's sub must equal its iss";
  if (!audienceHas(jws.claims, audience))
    return "the assertion's aud must be " + audienceName + " " + audience;
  const auto now = static_cast<double>(unixNow());
  auto exp = numericDate(jws.claims, "exp");
  auto iat = numericDate(jws.claims, "iat");
  if (!exp || !iat) return "the assertion needs exp and iat";
  // exp equal to now counts as expired; iat may run up to kClockSkew seconds ahead.
  if (*exp <= now) return "the assertion has expired";
  if (*iat > now + kClockSkew) return "the assertion's iat is in the future";
  // Example: with maxLife 300, iat 1000 and exp 1300 pass, while exp 1301 is refused.
  if (*exp - *iat > maxLife)
    return "the assertion may live at most " + std::to_string(static_cast<int>(maxLife)) +
           " seconds (exp - iat)";
  return std::nullopt;
}

}  // namespace

// Three key-file shapes: a machine user's with userId, an application's with appId and clientId,
// and, for any other type, a service account's with snake_case fields.
nlohmann::json keyFile(const std::string& type, const std::string& id, const SigningKey& key,
                       bool traditional) {
  const std::string pem = key.privateKeyPEM(traditional);
  if (type == "serviceaccount")
    return {{"type", type}, {"keyId", key.kid()}, {"key", pem}, {"userId", id}};
  if (type == "application")
    return {{"type", type},
            {"keyId", key.kid()},
            {"key", pem},
            {"appId", "app-" + id},
            {"clientId", id}};
  return {{"type", type}, {"client_id", id}, {"key_id", key.kid()}, {"private_key", pem}};
}

// The request log is opened for appending only when requestLog is set; logRequest writes nothing
// otherwise.
IdentityProvider::IdentityProvider(SigningKey key, IdpSettings settings, SubjectResolver resolver)
    : key_(std::move(key)), settings_(std::move(settings)), resolver_(std::move(resolver)) {
  if (!settings_.requestLog.empty())
    requestLog_ =
        std::make_unique<std::ofstream>(settings_.requestLog, std::ios::app | std::ios::binary);
}

void IdentityProvider::install(httplib::Server& server, std::string issuer) {
  // issuer_ must be set before the routes are served, since the discovery document and the token
  // audience are built from it.
  issuer_ = std::move(issuer);
  server.Get("/.well-known/openid-configuration",
             [this](const httplib::Request&, httplib::Response& res) {
               nlohmann::json doc = {
                   {"issuer", issuer_},
                   {"authorization_endpoint", issuer_ + "/authorize"},
                   {"token_endpoint", issuer_ + "/token"},
                   {"jwks_uri", issuer_ + "/keys"},
                   {"response_types_supported", {"code"}},
                   {"subject_types_supported", {"public"}},
                   {"id_token_signing_alg_values_supported", {"RS256"}},
                   {"scopes_supported", {"openid", "email", "profile", "offline_access"}},
                   {"grant_types_supported",
                    {"authorization_code", "refresh_token", "client_credentials", kJwtBearerGrant,
                     kTokenExchange, kDeviceCodeGrant}},
                   {"token_endpoint_auth_methods_supported", {"none", "private_key_jwt"}},
                   {"token_endpoint_auth_signing_alg_values_supported", {"RS256", "ES256"}},
                   {"code_challenge_methods_supported", {"S256"}},
                   {"claims_supported", {"iss", "sub", "aud", "exp", "iat", "email", "at_hash"}}};
               // The lock is taken because the admin device knob can change deviceOffered_ while
               // the server runs.
               std::lock_guard lock(mutex_);
               if (deviceOffered_) doc["device_authorization_endpoint"] = issuer_ + "/device/code";
               res.set_content(doc.dump(), "application/json");
             });
  server.Get("/keys", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"keys", {key_.jwk()}}}.dump(), "application/json");
  });
  server.Get("/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
  server.Post("/token", [this](const auto& req, auto& res) { token(req, res); });
  server.Post("/device/code",
              [this](const auto& req, auto& res) { deviceAuthorization(req, res); });
  server.Get("/device", [this](const auto& req, auto& res) { verifyDevice(req, res); });
  // req.matches[1] is the knob name that the route pattern captures.
  auto knob = [this](const httplib::Request& req, httplib::Response& res) {
    admin(req.matches[1], req, res);
  };
  server.Get(R"(/admin/([a-z-]+))", knob);
  server.Post(R"(/admin/([a-z-]+))", knob);
  // The server refuses a POST that has neither a length nor a chunked body
  // (`curl -X POST`) before routing; the knobs take no body, so serve them here.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || !req.path.starts_with("/admin/") ||
        req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    // substr(7) drops the seven characters of "/admin/", leaving the knob name just as the routed
    // handler gets it.
    this->admin(req.path.substr(7), req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

bool IdentityProvider::revoked(const nlohmann::json& claims) const {
  // A token is revoked when its sid names a family that revokeFamily marked; a token without a
  // string sid is never revoked.
  std::lock_guard lock(mutex_);
  auto sid = claims.find("sid");
  return sid != claims.end() && sid->is_string() && revokedFamilies_.contains(*sid);
}

void IdentityProvider::authorize(const httplib::Request& req, httplib::Response& res) {
  // Without a known client and a registered redirect the browser must not be sent anywhere.
  if (req.get_param_value("client_id") != settings_.clientID)
    return oauthError(res, 400, "invalid_client", "unknown client_id");
  std::string redirect = req.get_param_value("redirect_uri");
  if (!allowedRedirect(redirect))
    return oauthError(res, 400, "invalid_request", "redirect_uri is not registered");

  // state is sent back URL-encoded on success and on refusal, and left out when empty.
  std::string state = req.get_param_value("state");
  auto back = [&](const std::string& query) {
    std::string location = redirect + "?" + query;
    if (!state.empty()) location += "&state=" + httplib::detail::encode_query_param(state);
    res.set_redirect(location, 302);
  };
  auto refuse = [&](const std::string& error, const std::string& description) {
    back("error=" + error +
         "&error_description=" + httplib::detail::encode_query_param(description));
  };

  std::vector<std::string> scopes = splitScopes(req.get_param_value("scope"));
  // From here on errors go back to the redirect as error and error_description query parameters,
  // since the redirect is known to be registered.
  if (req.get_param_value("response_type") != "code")
    return refuse("unsupported_response_type", "response_type must be code");
  if (!hasScope(scopes, "openid")) return refuse("invalid_scope", "scope must contain openid");
  // A request without code_challenge is accepted and then needs no code_verifier at the token
  // endpoint.
  std::string challenge = req.get_param_value("code_challenge");
  if (!challenge.empty() && req.get_param_value("code_challenge_method") != "S256")
    return refuse("invalid_request", "only S256 code challenges are supported");

  Grant grant;
  grant.family = randomToken();
  {
    // resolver_ and settings_.user are read under the lock because the admin user knob changes
    // settings_.user.
    std::lock_guard lock(mutex_);
    grant.subject = resolver_(settings_.user);
  }
  grant.scopes = scopes;
  grant.redirectURI = redirect;
  grant.codeChallenge = challenge;
  grant.nonce = req.get_param_value("nonce");
  // The code is good for kCodeLifetime from now and is stored under the lock before the browser is
  // sent back.
  grant.expires = std::chrono::steady_clock::now() + kCodeLifetime;
  std::string code = randomToken();
  {
    std::lock_guard lock(mutex_);
    codes_[code] = grant;
  }
  back("code=" + code);
}

void IdentityProvider::token(const httplib::Request& req, httplib::Response& res) {
  // The whole token request runs under one lock, so codes, grants and refresh tokens change in a
  // single step per request.
  std::unique_lock lock(mutex_);
  logRequest(req);
  std::string grantType = req.get_param_value("grant_type");
  // Every grant type is counted, unknown ones included; the admin stats route reports these
  // counts.
  ++tokenGrants_[grantType];
  // The knob refuses one request and then resets itself.
  if (failNextToken_) {
    failNextToken_ = false;
    return oauthError(res, 400, "invalid_grant", "token request refused by the test knob");
  }
  // A service client authenticates with its assertion, a machine user's assertion is the
  // grant itself; the others are the public client.
  const bool assertion = grantType == "client_credentials" || grantType == kJwtBearerGrant;
  if (!assertion && req.get_param_value("client_id") != settings_.clientID)
    return oauthError(res, 401, "invalid_client", "unknown client_id");

  Grant grant;
  // These four grants build their Grant in a helper that returns a Refusal with its own status and
  // error.
  if (assertion || grantType == kTokenExchange || grantType == kDeviceCodeGrant) {
    auto unattended = grantType == "client_credentials" ? clientCredentials(req)
                      : grantType == kJwtBearerGrant    ? jwtBearer(req)
                      : grantType == kTokenExchange     ? tokenExchange(req)
                                                        : deviceCodeGrant(req);
    if (!unattended) {
      const Refusal& r = unattended.error();
      return oauthError(res, r.status, r.error, r.description);
    }
    grant = *std::move(unattended);
  } else if (grantType == "authorization_code") {
    auto it = codes_.find(req.get_param_value("code"));
    if (it == codes_.end())
      return oauthError(res, 400, "invalid_grant", "authorization code is invalid or was used");
    grant = it->second;
    codes_.erase(it);  // single use, whatever the outcome
    if (grant.expires < std::chrono::steady_clock::now())
      return oauthError(res, 400, "invalid_grant", "authorization code expired");
    if (req.get_param_value("redirect_uri") != grant.redirectURI)
      return oauthError(res, 400, "invalid_grant", "redirect_uri does not match");
    // The base64url SHA-256 of code_verifier must equal the stored challenge, the S256 method that
    // authorize accepts.
    if (!grant.codeChallenge.empty() &&
        util::base64URLEncode(sha256(req.get_param_value("code_verifier"))) != grant.codeChallenge)
      return oauthError(res, 400, "invalid_grant", "PKCE verification failed");
  } else if (grantType == "refresh_token") {
    const std::string presented = req.get_param_value("refresh_token");
    auto it = refreshTokens_.find(presented);
    if (it == refreshTokens_.end()) {
      // A spent token presented again means it leaked, or two clients share it:
      // certified providers then revoke the whole grant.
      if (auto spent = spentRefreshTokens_.find(presented);
          reuseDetection_ && spent != spentRefreshTokens_.end()) {
        // Only with reuseDetection_ on; otherwise a spent token is answered like an unknown one
        // below.
        revokeFamily(spent->second);
        return oauthError(res, 400, "invalid_grant",
                          "refresh token was already used; the grant is revoked");
      }
      return oauthError(res, 400, "invalid_grant", "refresh token is invalid or was used");
    }
    grant = it->second;
    // Rotation: each refresh token is good for one use.
    spentRefreshTokens_[presented] = grant.family;
    refreshTokens_.erase(it);
    // A refresh may narrow the scopes but not widen them, e.g. granted "openid email
    // offline_access" and asked "openid", the access token covers openid only, and with
    // offline_access gone issue makes no new refresh token.
    if (req.has_param("scope")) {
      std::vector<std::string> asked = splitScopes(req.get_param_value("scope"));
      for (const auto& s : asked)
        if (!hasScope(grant.scopes, s))
          return oauthError(res, 400, "invalid_scope", "scope " + s + " was not granted");
      grant.scopes = asked;
    }
    // A refreshed ID token carries no nonce.
    grant.nonce.clear();
  } else {
    return oauthError(res, 400, "unsupported_grant_type",
                      std::string("grant_type must be authorization_code, refresh_token, "
                                  "client_credentials, ") +
                          kJwtBearerGrant + ", " + kTokenExchange + " or " + kDeviceCodeGrant);
  }
  // issue adds the ID and refresh tokens that the grant allows.
  nlohmann::json answer = issue(grant);
  // Only token-exchange answers name the issued token type.
  if (grantType == kTokenExchange) answer["issued_token_type"] = kAccessTokenType;
  noStore(res);
  res.set_content(answer.dump(), "application/json");
}

// RFC 7523 client authentication: the client signs an assertion with a registered key.
auto IdentityProvider::clientCredentials(const httplib::Request& req)
    -> std::expected<Grant, Refusal> {
  // Refusals here are 401 invalid_client, as for any failed client authentication.
  auto refuse = [](std::string why) {
    return std::unexpected(Refusal{401, "invalid_client", std::move(why)});
  };
  if (req.get_param_value("client_assertion_type") != kJwtBearer)
    return refuse(std::string("client_assertion_type must be ") + kJwtBearer);
  auto jws = parseJws(req.get_param_value("client_assertion"));
  if (!jws) return refuse("client_assertion is not a JWT");
  const nlohmann::json& claims = jws->claims;
  auto account = serviceAccounts_.find(stringMember(claims, "iss"));
  if (account == serviceAccounts_.end())
    return refuse("the assertion's iss is not a registered client");
  const std::string& client = account->first;
  // client_id is optional, but when given it must name the same client as the assertion's iss.
  if (req.has_param("client_id") && req.get_param_value("client_id") != client)
    return refuse("client_id does not match the assertion's iss");
  if (auto fault = assertionFault(*jws, account->second.keys, "client " + client,
                                  "the token endpoint", issuer_ + "/token", kMaxAssertionLife))
    return refuse(*std::move(fault));
  const auto now = static_cast<double>(unixNow());
  // exp is known to be present, since assertionFault refuses an assertion without it.
  const double exp = *numericDate(claims, "exp");
  const std::string jti = stringMember(claims, "jti");
  if (jti.empty()) return refuse("the assertion has no jti");
  // An expired assertion is refused above, so its jti need not be kept any longer.
  std::erase_if(spentAssertions_, [now](const auto& spent) { return spent.second <= now; });
  // Keyed by client and jti, so two clients may use the same jti; a repeat within one client is
  // refused while its exp has not passed.
  if (!spentAssertions_.emplace(std::pair(client, jti), exp).second)
    return refuse("the assertion's jti was already used");

  Grant grant;
  grant.family = randomToken();
  grant.subject = resolver_(account->second.user);
  grant.scopes = splitScopes(req.get_param_value("scope"));
  grant.client = client;
  // accessOnly makes issue give this grant neither an ID token nor a refresh token.
  grant.accessOnly = true;
  return grant;
}

// RFC 7523 section 2.1: a machine user's assertion, signed with one of its keys, is the grant.
auto IdentityProvider::jwtBearer(const httplib::Request& req) -> std::expected<Grant, Refusal> {
  auto refuse = [](std::string why) {
    // Refusals are 400 invalid_grant, except a missing assertion, which is invalid_request.
    return std::unexpected(Refusal{400, "invalid_grant", std::move(why)});
  };
  if (req.get_param_value("assertion").empty())
    return std::unexpected(Refusal{400, "invalid_request", "assertion is missing"});
  auto jws = parseJws(req.get_param_value("assertion"));
  if (!jws) return refuse("the assertion is not a JWT");
  const std::string iss = stringMember(jws->claims, "iss");
  auto user = machineUsers_.find(iss);
  if (user == machineUsers_.end())
    return refuse("the assertion's iss " + iss + " is not a registered machine user");
  // The audience is the issuer itself, and the assertion may live up to an hour.
  if (auto fault = assertionFault(*jws, user->second.keys, "machine user " + iss, "the issuer",
                                  issuer_, kMaxGrantAssertionLife))
    return refuse(*std::move(fault));

  Grant grant;
  grant.family = randomToken();
  grant.subject = resolver_(user->second.user);
  grant.scopes = splitScopes(req.get_param_value("scope"));
  grant.accessOnly = true;
  return grant;
}

// RFC 8693: a JWT of a trusted issuer is exchanged for our access token.
auto IdentityProvider::tokenExchange(const httplib::Request& req) -> std::expected<Grant, Refusal> {
  auto badRequest = [](std::string why) {
    return std::unexpected(Refusal{400, "invalid_request", std::move(why)});
  };
  auto refuse = [](std::string why) {
    return std::unexpected(Refusal{400, "invalid_grant", std::move(why)});
  };
  if (req.get_param_value("subject_token_type") != kJwtTokenType)
    return badRequest(std::string("subject_token_type must be ") + kJwtTokenType);
  if (req.has_param("requested_token_type") &&
      req.get_param_value("requested_token_type") != kAccessTokenType)
    return badRequest(std::string("requested_token_type must be ") + kAccessTokenType);
  if (req.get_param_value("subject_token").empty()) return badRequest("subject_token is missing");
  auto jws = parseJws(req.get_param_value("subject_token"));
  if (!jws) return refuse("the subject token is not a JWT");
  const nlohmann::json& claims = jws->claims;
  // Each trusted issuer has its own key set, looked up by the token's iss and then by its kid.
  auto issuer = settings_.trustedIssuers.find(stringMember(claims, "iss"));
  if (issuer == settings_.trustedIssuers.end())
    return refuse("the subject token's issuer is not trusted");
  auto key = issuer->second.find(stringMember(jws->header, "kid"));
  if (key == issuer->second.end())
    return refuse("the subject token's kid is not in its issuer's key set");
  if (algNamed(stringMember(jws->header, "alg")) != key->second.alg())
    return refuse(std::string("the subject token's alg must be ") + algName(key->second.alg()) +
                  " for its key");
  if (!key->second.verify(*jws)) return refuse("the subject token's signature is invalid");
  // Of the time claims, exp alone is read here.
  auto exp = numericDate(claims, "exp");
  if (!exp || *exp <= static_cast<double>(unixNow()))
    return refuse("the subject token has expired");
  if (!audienceHas(claims, settings_.clientID))
    return refuse("the subject token's aud does not name client " + settings_.clientID);
  // A sub must be present, but the grant below is for the configured signed-in user, not for that
  // sub.
  if (stringMember(claims, "sub").empty()) return refuse("the subject token has no sub");

  Grant grant;
  grant.family = randomToken();
  grant.subject = resolver_(settings_.user);
  grant.scopes = splitScopes(req.get_param_value("scope"));
  grant.accessOnly = true;
  return grant;
}

void IdentityProvider::logRequest(const httplib::Request& req) {
  if (!requestLog_) return;
  // Each line holds method, path, grant_type when present and wall-clock seconds with three
  // decimals; std::endl flushes it at once.
  const auto now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", now.count());
  *requestLog_ << req.method << ' ' << req.path;
  if (req.has_param("grant_type"))
    *requestLog_ << " grant_type=" << req.get_param_value("grant_type");
  *requestLog_ << " at=" << at << std::endl;
}

void IdentityProvider::deviceAuthorization(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  logRequest(req);
  if (req.get_param_value("client_id") != settings_.clientID)
    return oauthError(res, 401, "invalid_client", "unknown client_id");
  std::vector<std::string> scopes = splitScopes(req.get_param_value("scope"));
  if (!hasScope(scopes, "openid"))
    return oauthError(res, 400, "invalid_scope", "scope must contain openid");
  DeviceCode device;
  device.userCode = newUserCode();
  device.grant.family = randomToken();
  device.grant.scopes = std::move(scopes);
  device.grant.expires = std::chrono::steady_clock::now() + kCodeLifetime;
  // The interval in force now is copied into the code, so a later interval knob affects only new
  // codes.
  device.interval = deviceInterval_;
  const std::string deviceCode = randomToken();
  // verification_uri_complete carries the user code so the page opens with it already given.
  const std::string page = issuer_ + "/device";
  nlohmann::json answer = {
      {"device_code", deviceCode},
      {"user_code", device.userCode},
      {"verification_uri", page},
      {"verification_uri_complete", page + "?user_code=" + device.userCode},
      {"expires_in", std::chrono::duration_cast<std::chrono::seconds>(kCodeLifetime).count()},
      {"interval", device.interval.count()}};
  deviceCodes_.emplace(deviceCode, std::move(device));
  noStore(res);
  res.set_content(answer.dump(), "application/json");
}

void IdentityProvider::verifyDevice(const httplib::Request& req, httplib::Response& res) {
  noStore(res);
  if (!req.has_param("user_code")) {
    return res.set_content(htmlPage("<form method=\"get\"><label>Code from your device "
                                    "<input name=\"user_code\"></label><button>Sign in"
                                    "</button></form>"),
                           "text/html; charset=utf-8");
  }
  std::string typed = req.get_param_value("user_code");
  // Upper-cased so that a code typed in lower case, e.g. "bcdf-ghjk", matches.
  std::transform(typed.begin(), typed.end(), typed.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Only an unapproved, unexpired code matches; an approved code stays until the device collects
  // it.
  auto it = std::find_if(deviceCodes_.begin(), deviceCodes_.end(), [&](const auto& entry) {
    return entry.second.userCode == typed && !entry.second.approved &&
           entry.second.grant.expires > now;
  });
  if (it == deviceCodes_.end()) {
    res.status = 404;
    return res.set_content(htmlPage("<p>This code is unknown, used or expired.</p>"),
                           "text/html; charset=utf-8");
  }
  // Approves at once as the signed-in user, as the sign-in page does.
  it->second.grant.subject = resolver_(settings_.user);
  it->second.approved = true;
  res.set_content(htmlPage("<p>Signed in. You can return to your device.</p>"),
                  "text/html; charset=utf-8");
}

auto IdentityProvider::deviceCodeGrant(const httplib::Request& req)
    -> std::expected<Grant, Refusal> {
  auto refuse = [](std::string error, std::string why) {
    return std::unexpected(Refusal{400, std::move(error), std::move(why)});
  };
  auto it = deviceCodes_.find(req.get_param_value("device_code"));
  if (it == deviceCodes_.end())
    return refuse("invalid_grant", "device code is invalid or was used");
  DeviceCode& device = it->second;
  const auto now = std::chrono::steady_clock::now();
  // A knob answer comes before the expiry and interval checks and is used once; slow_down keeps
  // the code and adds kSlowDownStep, while the other answers drop the code.
  if (!nextDeviceAnswer_.empty()) {
    const std::string answer = std::exchange(nextDeviceAnswer_, {});
    if (answer == "slow_down") {
      device.interval += kSlowDownStep;
      device.lastPoll = now;
    } else {
      deviceCodes_.erase(it);  // denied or expired: the device must start again
    }
    return refuse(answer, "answered by the test knob");
  }
  if (device.grant.expires < now) {
    deviceCodes_.erase(it);
    return refuse("expired_token", "the device code has expired");
  }
  // The first poll is never early; a later one is early when less than interval minus kPollSlack
  // has passed, e.g. with a 5 s interval a poll after 4.95 s is accepted, while one after 4.8 s
  // gets slow_down and a 10 s interval.
  const bool early = device.lastPoll != std::chrono::steady_clock::time_point{} &&
                     now - device.lastPoll < device.interval - kPollSlack;
  // Every poll, early or not, restarts the wait.
  device.lastPoll = now;
  if (early) {
    device.interval += kSlowDownStep;
    return refuse("slow_down", "polled before the interval was over");
  }
  // Approval, and the subject with it, comes from verifyDevice.
  if (!device.approved) return refuse("authorization_pending", "the user has not signed in yet");
  // The grant is moved out and the code erased, so a device code yields tokens once.
  Grant grant = std::move(device.grant);
  deviceCodes_.erase(it);
  return grant;
}

nlohmann::json IdentityProvider::issue(const Grant& grant) {
  int64_t now = unixNow();
  // A negative accessTokenTTL from the admin knob gives an exp before iat.
  int64_t exp = now + settings_.accessTokenTTL;
  nlohmann::json access = {{"iss", issuer_},
                           {"sub", grant.subject.sub},
                           {"aud", settings_.clientID},
                           {"client_id", grant.client.empty() ? settings_.clientID : grant.client},
                           {"iat", now},
                           {"exp", exp},
                           {"jti", randomToken()},
                           {"sid", grant.family},
                           {"scope", joinScopes(grant.scopes)}};
  if (!grant.subject.email.empty()) access["email"] = grant.subject.email;
  // The access token is signed with the same key that /keys publishes.
  std::string accessToken = key_.sign(access);

  nlohmann::json answer = {{"access_token", accessToken},
                           {"token_type", "Bearer"},
                           {"expires_in", settings_.accessTokenTTL}};
  // An ID token is added only for grants that are not accessOnly and include openid.
  if (!grant.accessOnly && hasScope(grant.scopes, "openid")) {
    // at_hash is the base64url of the left half of the access token's SHA-256, 16 of its 32 bytes.
    std::string digest = sha256(accessToken);
    // With accessTokenTTL -60, the access token's exp is now - 60 while the ID token's is now +
    // 300.
    nlohmann::json id = {{"iss", issuer_},
                         {"aud", settings_.clientID},
                         {"sub", grant.subject.sub},
                         {"iat", now},
                         // Short-lived (or born-expired) access tokens for tests still
                         // come with an ID token that a client accepts.
                         {"exp", std::max<int64_t>(exp, now + 300)},
                         {"at_hash", util::base64URLEncode(digest.substr(0, digest.size() / 2))}};
    if (!grant.subject.email.empty()) {
      id["email"] = grant.subject.email;
      id["email_verified"] = true;
    }
    if (!grant.nonce.empty()) id["nonce"] = grant.nonce;
    answer["id_token"] = key_.sign(id);
  }
  // The refresh token maps to a copy of the grant, which token takes up again on refresh; the
  // no-refresh-token knob suppresses it.
  if (!grant.accessOnly && hasScope(grant.scopes, "offline_access") && !noRefreshToken_) {
    std::string refresh = randomToken();
    refreshTokens_[refresh] = grant;
    answer["refresh_token"] = refresh;
  }
  return answer;
}

void IdentityProvider::revokeFamily(const std::string& family) {
  // Marks the family so that revoked rejects its access tokens, and erases its live refresh tokens
  // so none can be used again.
  revokedFamilies_.insert(family);
  std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second.family == family; });
}

void IdentityProvider::admin(const std::string& what, const httplib::Request& req,
                             httplib::Response& res) {
  // Every knob, the reading ones included, answers 403 unless the request comes from loopback.
  if (!isLoopback(req.remote_addr)) {
    res.status = 403;
    return;
  }
  if (what == "service-account") {
    if (req.method != "POST") {
      res.status = 405;
      return;
    }
    // Handled before the lock because registerServiceAccount takes mutex_ itself.
    return registerServiceAccount(req, res);
  }
  std::lock_guard lock(mutex_);
  // health does nothing and falls through to the ok answer.
  if (what == "health") {
  } else if (what == "stats") {
    // stats answers GET and POST alike; the remaining knobs need POST.
    res.set_content(nlohmann::json{{"tokenGrants", tokenGrants_}}.dump(), "application/json");
    return;
  } else if (req.method != "POST") {
    res.status = 405;
    return;
  } else if (what == "device") {
    static const std::set<std::string> answers = {"slow_down", "access_denied", "expired_token"};
    const std::string next = req.get_param_value("next");
    const std::string seconds = req.get_param_value("interval");
    const std::string offered = req.get_param_value("offered");
    // next must be one of the three answers, offered 0 or 1, and interval one to four digits other
    // than "0"; an empty parameter leaves its setting as it is.
    if ((!next.empty() && !answers.contains(next)) ||
        (!offered.empty() && offered != "0" && offered != "1") ||
        (!seconds.empty() &&
         (seconds.size() > 4 || seconds.find_first_not_of("0123456789") != std::string::npos ||
          seconds == "0"))) {
      res.status = 400;
      res.set_content(
          "next must be slow_down, access_denied or expired_token; interval "
          "a whole number of seconds from 1; offered 0 or 1\n",
          "text/plain");
      return;
    }
    if (!next.empty()) nextDeviceAnswer_ = next;
    if (!seconds.empty()) deviceInterval_ = std::chrono::seconds(std::stoi(seconds));
    if (!offered.empty()) deviceOffered_ = offered == "1";
  } else if (what == "fail-next-token") {
    failNextToken_ = true;
  } else if (what == "revoke-refresh-tokens") {
    refreshTokens_.clear();
  } else if (what == "reuse-detection") {
    // Any value but "0", a missing one included, turns it on.
    reuseDetection_ = req.get_param_value("on") != "0";
  } else if (what == "no-refresh-token") {
    noRefreshToken_ = req.get_param_value("on") != "0";
  } else if (what == "access-token-ttl") {
    // A negative lifetime issues tokens that are expired from the start.
    std::string seconds = req.get_param_value("seconds");
    // An optional leading '-' and at most nine characters in all, so the value fits an int, e.g.
    // "-30" and "3600" pass while "1e3" fails.
    const size_t digits = seconds.starts_with('-') ? 1 : 0;
    if (seconds.size() == digits || seconds.size() > 9 ||
        seconds.find_first_not_of("0123456789", digits) != std::string::npos) {
      res.status = 400;
      res.set_content("seconds must be a whole number\n", "text/plain");
      return;
    }
    settings_.accessTokenTTL = std::stoi(seconds);
  } else if (what == "user") {
    std::string email = req.get_param_value("email");
    std::string sub = req.get_param_value("sub");
    // Exactly one of email and sub must be given; a sub is stored with the "sub:" prefix that
    // validUser accepts.
    if (email.empty() == sub.empty()) {
      res.status = 400;
      res.set_content("give either email or sub\n", "text/plain");
      return;
    }
    settings_.user = email.empty() ? "sub:" + sub : email;
  } else {
    res.status = 404;
    return;
  }
  res.set_content("ok\n", "text/plain");
}

// Registers a new key of a service account, an application or a machine user and answers
// its key file. Makes the key pair outside the lock: an RSA key takes a while.
void IdentityProvider::registerServiceAccount(const httplib::Request& req, httplib::Response& res) {
  auto bad = [&res](const std::string& why) {
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
  };
  // The key file's type: a service account's (the default), the identity service's own
  // for a machine user (named by user_id, not client_id) or for an application.
  const std::string type =
      req.has_param("type") ? req.get_param_value("type") : std::string("service_account");
  // Three types are accepted; "serviceaccount" is the machine-user type, whose id comes from
  // user_id.
  if (type != "service_account" && type != "serviceaccount" && type != "application")
    return bad("type must be service_account, serviceaccount or application");
  const bool machineUser = type == "serviceaccount";
  const std::string idName = machineUser ? "user_id" : "client_id";
  const std::string id = req.get_param_value(idName);
  if (id.empty() || id.size() > 128 ||
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789._@-") != std::string::npos)
    return bad(idName + " must be 1 to 128 letters, digits, '.', '_', '@' or '-'");
  // A service client may not take the public client's id, since token treats that id as the public
  // client.
  if (!machineUser && id == settings_.clientID) return bad("client_id is the public client's");
  // The identity service writes PKCS#1; this program's own files hold PKCS#8.
  const std::string pem = req.has_param("pem")        ? req.get_param_value("pem")
                          : type == "service_account" ? "pkcs8"
                                                      : "pkcs1";
  // pkcs1 asks keyFile for the traditional private-key encoding.
  if (pem != "pkcs1" && pem != "pkcs8") return bad("pem must be pkcs1 or pkcs8");
  // alg defaults to RS256; algNamed gives nothing for an unknown name.
  const auto alg = algNamed(req.has_param("alg") ? req.get_param_value("alg") : "RS256");
  if (!alg) return bad("alg must be RS256 or ES256");
  const std::string user = req.get_param_value("user");
  if (req.has_param("user") && !validUser(user)) return bad("user must be an e-mail or sub:ID");
  const std::string path = req.get_param_value("path");
  if (req.has_param("path") && !path.starts_with('/')) return bad("path must be absolute");

  auto key = SigningKey::generate(*alg);
  // The key used for checks is built from the new key's public JWK; a failure of either step
  // answers 500.
  auto registered = key ? VerifyingKey::fromJWK(key->jwk()) : std::unexpected(key.error());
  if (!registered) {
    res.status = 500;
    res.set_content(registered.error().message + "\n", "text/plain");
    return;
  }
  const std::string document = keyFile(type, id, *key, pem == "pkcs1").dump();
  if (!path.empty()) {
    // An existing file keeps its mode when replaced; the key must not be readable by others.
    struct stat st {};
    // An existing regular file is narrowed to 0600 before the atomic write replaces it.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) chmod(path.c_str(), 0600);
    if (auto written = util::writeFileAtomic(path, document + "\n", 0600); !written)
      return bad(written.error().message);
  }
  {
    std::lock_guard lock(mutex_);
    // Each registration adds a key under its kid, creating the account on first use, and sets the
    // account's user, falling back to the configured signed-in user.
    ServiceAccount& account = (machineUser ? machineUsers_ : serviceAccounts_)[id];
    account.user = user.empty() ? settings_.user : user;
    account.keys.insert_or_assign(registered->kid(), *registered);
  }
  noStore(res);
  res.set_content(document, "application/json");
}

}  // namespace emulator
