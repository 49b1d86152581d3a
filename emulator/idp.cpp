#include "idp.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "util/base64.h"

namespace emulator {
namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);

std::vector<std::string> splitScopes(const std::string& scope) {
  std::vector<std::string> out;
  std::istringstream in(scope);
  for (std::string s; in >> s;) out.push_back(s);
  return out;
}

bool hasScope(const std::vector<std::string>& scopes, std::string_view s) {
  return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
}

std::string joinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

void noStore(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Pragma", "no-cache");
}

void oauthError(httplib::Response& res, int status, const std::string& error,
                const std::string& description) {
  noStore(res);
  res.status = status;
  res.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                  "application/json");
}

bool isLoopback(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// The client's callback listener is on loopback; any port, but exactly this form.
bool allowedRedirect(const std::string& uri) {
  static const std::regex form("http://localhost:[0-9]{1,5}/callback");
  return std::regex_match(uri, form);
}

}  // namespace

IdentityProvider::IdentityProvider(SigningKey key, IdpSettings settings, SubjectResolver resolver)
    : key_(std::move(key)), settings_(std::move(settings)), resolver_(std::move(resolver)) {}

void IdentityProvider::install(httplib::Server& server, std::string issuer) {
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
                   {"grant_types_supported", {"authorization_code", "refresh_token"}},
                   {"token_endpoint_auth_methods_supported", {"none"}},
                   {"code_challenge_methods_supported", {"S256"}},
                   {"claims_supported", {"iss", "sub", "aud", "exp", "iat", "email", "at_hash"}}};
               res.set_content(doc.dump(), "application/json");
             });
  server.Get("/keys", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"keys", {key_.jwk()}}}.dump(), "application/json");
  });
  server.Get("/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
  server.Post("/token", [this](const auto& req, auto& res) { token(req, res); });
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
    this->admin(req.path.substr(7), req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

bool IdentityProvider::revoked(const nlohmann::json& claims) const {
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
  if (req.get_param_value("response_type") != "code")
    return refuse("unsupported_response_type", "response_type must be code");
  if (!hasScope(scopes, "openid")) return refuse("invalid_scope", "scope must contain openid");
  std::string challenge = req.get_param_value("code_challenge");
  if (!challenge.empty() && req.get_param_value("code_challenge_method") != "S256")
    return refuse("invalid_request", "only S256 code challenges are supported");

  Grant grant;
  grant.family = randomToken();
  {
    std::lock_guard lock(mutex_);
    grant.subject = resolver_(settings_.user);
  }
  grant.scopes = scopes;
  grant.redirectURI = redirect;
  grant.codeChallenge = challenge;
  grant.nonce = req.get_param_value("nonce");
  grant.expires = std::chrono::steady_clock::now() + kCodeLifetime;
  std::string code = randomToken();
  {
    std::lock_guard lock(mutex_);
    codes_[code] = grant;
  }
  back("code=" + code);
}

void IdentityProvider::token(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mutex_);
  std::string grantType = req.get_param_value("grant_type");
  ++tokenGrants_[grantType];
  if (failNextToken_) {
    failNextToken_ = false;
    return oauthError(res, 400, "invalid_grant", "token request refused by the test knob");
  }
  if (req.get_param_value("client_id") != settings_.clientID)
    return oauthError(res, 401, "invalid_client", "unknown client_id");

  Grant grant;
  if (grantType == "authorization_code") {
    auto it = codes_.find(req.get_param_value("code"));
    if (it == codes_.end())
      return oauthError(res, 400, "invalid_grant", "authorization code is invalid or was used");
    grant = it->second;
    codes_.erase(it);  // single use, whatever the outcome
    if (grant.expires < std::chrono::steady_clock::now())
      return oauthError(res, 400, "invalid_grant", "authorization code expired");
    if (req.get_param_value("redirect_uri") != grant.redirectURI)
      return oauthError(res, 400, "invalid_grant", "redirect_uri does not match");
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
    if (req.has_param("scope")) {
      std::vector<std::string> asked = splitScopes(req.get_param_value("scope"));
      for (const auto& s : asked)
        if (!hasScope(grant.scopes, s))
          return oauthError(res, 400, "invalid_scope", "scope " + s + " was not granted");
      grant.scopes = asked;
    }
    grant.nonce.clear();
  } else {
    return oauthError(res, 400, "unsupported_grant_type",
                      "grant_type must be authorization_code or refresh_token");
  }
  noStore(res);
  res.set_content(issue(grant).dump(), "application/json");
}

nlohmann::json IdentityProvider::issue(const Grant& grant) {
  int64_t now = unixNow();
  int64_t exp = now + settings_.accessTokenTTL;
  nlohmann::json access = {{"iss", issuer_},
                           {"sub", grant.subject.sub},
                           {"aud", settings_.clientID},
                           {"client_id", settings_.clientID},
                           {"iat", now},
                           {"exp", exp},
                           {"jti", randomToken()},
                           {"sid", grant.family},
                           {"scope", joinScopes(grant.scopes)}};
  if (!grant.subject.email.empty()) access["email"] = grant.subject.email;
  std::string accessToken = key_.sign(access);

  nlohmann::json answer = {{"access_token", accessToken},
                           {"token_type", "Bearer"},
                           {"expires_in", settings_.accessTokenTTL}};
  if (hasScope(grant.scopes, "openid")) {
    std::string digest = sha256(accessToken);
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
  if (hasScope(grant.scopes, "offline_access") && !noRefreshToken_) {
    std::string refresh = randomToken();
    refreshTokens_[refresh] = grant;
    answer["refresh_token"] = refresh;
  }
  return answer;
}

void IdentityProvider::revokeFamily(const std::string& family) {
  revokedFamilies_.insert(family);
  std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second.family == family; });
}

void IdentityProvider::admin(const std::string& what, const httplib::Request& req,
                             httplib::Response& res) {
  if (!isLoopback(req.remote_addr)) {
    res.status = 403;
    return;
  }
  std::lock_guard lock(mutex_);
  if (what == "health") {
  } else if (what == "stats") {
    res.set_content(nlohmann::json{{"tokenGrants", tokenGrants_}}.dump(), "application/json");
    return;
  } else if (req.method != "POST") {
    res.status = 405;
    return;
  } else if (what == "fail-next-token") {
    failNextToken_ = true;
  } else if (what == "revoke-refresh-tokens") {
    refreshTokens_.clear();
  } else if (what == "reuse-detection") {
    reuseDetection_ = req.get_param_value("on") != "0";
  } else if (what == "no-refresh-token") {
    noRefreshToken_ = req.get_param_value("on") != "0";
  } else if (what == "access-token-ttl") {
    // A negative lifetime issues tokens that are expired from the start.
    std::string seconds = req.get_param_value("seconds");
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

}  // namespace emulator
