/*
 * Carries out the relying-party exchanges with an OpenID provider: discover fetches and checks the
 * discovery document into a Provider, authorizationURL and the PKCE helpers build the browser
 * step, and each grant function builds a form that tokenRequest posts to the token endpoint.
 * tokenRequest turns the JSON answer into a TokenResult, bounding token sizes and timing the
 * expiry from the moment the answer arrived. verified and verifiedIfPresent then fetch the
 * provider's keys, check the ID token and store its claims. Every request goes through
 * providerRequest, whose timeout timeLeft cuts down to what a Deadline leaves. accountUser and
 * sameSubject check that the claims of a refresh name the account already stored.
 */
#include "auth/oidc.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "auth/jose.h"
#include "config/cache.h"
#include "http/http.h"
#include "logger/logger.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/text.h"

namespace auth {
namespace {

using json = nlohmann::json;

// The upper bound on each provider request; timeLeft shortens it when a deadline is nearer.
constexpr std::chrono::seconds kProviderTimeout{30};

// Reason phrases for the statuses a provider is likely to answer with; any other status gets an
// empty string, so statusLine then shows the number alone.
std::string statusText(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string statusLine(long status) {
  std::string text = statusText(status);
  // For example, 404 gives "404 Not Found", while 418 gives just "418" with no trailing blank.
  return std::to_string(status) + (text.empty() ? "" : " " + text);
}

// One request to the provider: GET, or POST of a form when `form` is given. Plain http
// is allowed only to a loopback host (a local provider in development and tests).
// A GET follows redirects only within its origin; a POST to the token endpoint
// carries a code or a refresh token and follows none.
util::Result<http::Response> providerRequest(const std::string& url, const std::string& caFile,
                                             Deadline deadline,
                                             std::optional<std::string> form = std::nullopt) {
  const auto redirects = form ? http::Redirects::None : http::Redirects::SameOrigin;
  // timeLeft caps the 30-second limit by the deadline, so a deadline that has already passed gives
  // a zero timeout here.
  return http::send({url,
                     std::move(form),
                     {"Accept: application/json"},
                     timeLeft(deadline, kProviderTimeout),
                     true,
                     caFile,
                     redirects});
}

// Reads a string member. A missing key or a value of any other type (number, null, object) yields
// an empty string, so callers test for emptiness, not presence.
std::string member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Form encoding: unreserved characters stay, a blank becomes "+", and every other byte, including
// each byte of a multibyte UTF-8 character, becomes %XX in upper-case hex; "a b/c" gives
// "a+b%2Fc".
std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The cast keeps std::isalnum defined for bytes above 127 and keeps both kHex indexes below
    // within 0..15.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// Joins with single blanks and no leading blank: {"openid","email"} gives "openid email", and an
// empty list gives an empty string.
std::string joinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Fetches the JSON Web Key Set from jwks_uri on each call, with no caching here; only a 200 answer
// holding a JSON object is accepted.
util::Result<json> fetchKeys(const Provider& provider, Deadline deadline) {
  auto response = providerRequest(provider.jwksURI, provider.caFile, deadline);
  if (!response) return util::wrap("fetching keys oidc", response.error());
  if (response->status != 200) {
    return util::fail("fetching keys oidc: get keys failed: " + statusLine(response->status) + " " +
                      http::excerpt(response->body));
  }
  // With exceptions off, bad JSON parses to a discarded value, which the is_object test rejects.
  json keys = json::parse(response->body, nullptr, false);
  if (!keys.is_object()) return util::fail("oidc: failed to decode keys");
  return keys;
}

// A refusal of the provider's: its OAuth error and description when it gave them
// (the error code also in `errorCode`, when asked for), else the status and body.
util::Error providerRefusal(const http::Response& response, const json& body,
                            std::string* errorCode) {
  // A body counts as an OAuth error only when it is an object with a non-empty string "error"; the
  // error and its description are excerpted and quoted before they go into the message.
  if (body.is_object() && !member(body, "error").empty()) {
    if (errorCode) *errorCode = member(body, "error");
    std::string text = "oauth2: " + util::goQuote(http::excerpt(member(body, "error")));
    if (!member(body, "error_description").empty()) {
      text += " " + util::goQuote(http::excerpt(member(body, "error_description")));
    }
    return {text};
  }
  // The fallback when the body is not an OAuth error: the status line plus an excerpt of the raw
  // body.
  return {"oauth2: cannot fetch token: " + statusLine(response.status) +
          "\nResponse: " + http::excerpt(response.body)};
}

// A number of seconds in a provider's answer, given as a number or a string; 0 when
// absent or unreadable.
double secondsMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number()) return it->get<double>();
  // std::atof reads a leading number and gives 0 for text it cannot read: "3600" gives 3600,
  // "soon" gives 0.
  if (it->is_string()) return std::atof(it->get<std::string>().c_str());
  return 0;
}

util::Result<TokenResult> tokenRequest(const Provider& provider,
                                       std::vector<std::pair<std::string, std::string>> form,
                                       Deadline deadline, std::string* errorCode = nullptr) {
  auto response = providerRequest(provider.tokenEndpoint, provider.caFile, deadline,
                                  formEncode(std::move(form)));
  // Taken right after the answer and before parsing, so expires_in counts from when the provider
  // replied.
  auto answered = std::chrono::system_clock::now();
  if (!response) return util::wrap("oauth2", response.error());
  // Parsed before the status check because providerRefusal also needs the body of an error answer.
  json body = json::parse(response->body, nullptr, false);
  if (response->status < 200 || response->status > 299)
    return std::unexpected(providerRefusal(*response, body, errorCode));
  // The body is not quoted: it may hold tokens.
  if (!body.is_object()) return util::fail("oauth2: cannot parse token response");
  TokenResult tokens;
  tokens.accessToken = member(body, "access_token");
  if (tokens.accessToken.empty()) return util::fail("oauth2: server response missing access_token");
  tokens.refreshToken = member(body, "refresh_token");
  // What is accepted is what a token file has room for (reserved before the request).
  for (auto [name, token] : {std::pair{"access_token", &tokens.accessToken},
                             std::pair{"refresh_token", &tokens.refreshToken}}) {
    // Either token over config::kTokenLimit fails the whole answer, so nothing is returned that
    // could not later be stored.
    if (token->size() > config::kTokenLimit)
      return util::fail(std::string("oauth2: the ") + name + " is larger than " +
                        util::sizeText(config::kTokenLimit));
  }
  tokens.idToken = member(body, "id_token");
  // An expires_in of 3600 gives an expiry of answered + 3600 s; fractions are truncated, and 0,
  // negative, unreadable or huge values leave expiry unset.
  const double seconds = secondsMember(body, "expires_in");
  // Bounded so that a bogus value cannot overflow the time point.
  if (seconds > 0 && seconds < 1e10) {
    tokens.expiry = answered + std::chrono::seconds(static_cast<long long>(seconds));
  }
  return tokens;
}

// Checks the ID token against freshly fetched keys, the provider's issuer, the client id, the
// access token and the current time; only on success are the claims moved into tokens.
util::Result<void> verifyTokens(const Provider& provider, const AuthConfig& cfg,
                                TokenResult& tokens, Deadline deadline) {
  auto keys = fetchKeys(provider, deadline);
  if (!keys) return std::unexpected(keys.error());
  auto claims = verifyIDToken(
      tokens.idToken, *keys,
      {provider.issuer, cfg.ClientID, tokens.accessToken, std::chrono::system_clock::now()});
  if (!claims) return std::unexpected(claims.error());
  tokens.claims = std::move(*claims);
  return {};
}

// Grants that sign a person in: the answer must carry a valid ID token.
util::Result<TokenResult> verified(const Provider& provider, const AuthConfig& cfg,
                                   util::Result<TokenResult> tokens) {
  // A failed request passes through unchanged.
  if (!tokens) return tokens;
  if (tokens->idToken.empty()) return util::fail("id_token not present in token response");
  // The key fetch gets an empty deadline, so it runs under its own 30-second limit alone.
  if (auto checked = verifyTokens(provider, cfg, *tokens, {}); !checked)
    return std::unexpected(checked.error());
  return tokens;
}

// Grants where the ID token is optional: one in the answer is verified.
util::Result<TokenResult> verifiedIfPresent(const Provider& provider, const AuthConfig& cfg,
                                            util::Result<TokenResult> tokens, Deadline deadline) {
  // An error, or an answer without an ID token, is returned as is; only an ID token that is
  // present leads to the key fetch.
  if (!tokens || tokens->idToken.empty()) return tokens;
  if (auto verified = verifyTokens(provider, cfg, *tokens, deadline); !verified) {
    return std::unexpected(verified.error());
  }
  return tokens;
}

}  // namespace

// The scopes are fixed here rather than taken from settings; offline_access among them asks the
// provider for a refresh token.
AuthConfig NewAuthConfig(const util::Settings& settings) {
  return {
      .Issuer = settings.oidcIssuer,
      .ClientID = settings.oidcClientID,
      .RedirectURI = settings.oidcRedirectURI,
      .Port = settings.oidcPort,
      .Scopes = {"openid", "email", "profile", "offline_access"},
      .SuccessURL = settings.authSuccessURL,
      .CAFile = settings.caFile,
  };
}

// Without a deadline the result is the full limit; otherwise the time left, clamped to [0, limit].
// With a 30 s limit, 10 s left gives 10 s, 50 s left gives 30 s, and a deadline already past gives
// 0.
std::chrono::milliseconds timeLeft(Deadline deadline, std::chrono::milliseconds limit) {
  if (!deadline) return limit;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::system_clock::now());
  return std::clamp(left, std::chrono::milliseconds::zero(), limit);
}

util::Result<Provider> discover(const std::string& issuer, const std::string& caFile,
                                Deadline deadline) {
  std::string base = issuer;
  // One trailing slash is dropped, so "issuer/" and "issuer" fetch the same document; the issuer
  // check below still compares with the issuer as given.
  if (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/.well-known/openid-configuration";
  Debug("fetching OpenID configuration from " + url);
  auto response = providerRequest(url, caFile, deadline);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return util::fail(statusLine(response->status) + ": " + http::excerpt(response->body));
  }
  json document = json::parse(response->body, nullptr, false);
  if (!document.is_object()) return util::fail("oidc: failed to decode provider discovery object");
  Provider provider{member(document, "issuer"),
                    member(document, "authorization_endpoint"),
                    member(document, "token_endpoint"),
                    member(document, "jwks_uri"),
                    caFile,
                    member(document, "device_authorization_endpoint")};
  // The document's issuer must equal the configured one exactly, trailing slash included.
  if (provider.issuer != issuer) {
    return util::fail("oidc: issuer did not match the issuer returned by provider, expected " +
                      util::goQuote(issuer) + " got " + util::goQuote(provider.issuer));
  }
  // The device endpoint may be empty; the other three are required here.
  if (provider.authorizationEndpoint.empty() || provider.tokenEndpoint.empty() ||
      provider.jwksURI.empty()) {
    return util::fail(
        "oidc: discovery document lacks authorization_endpoint, token_endpoint or jwks_uri");
  }
  return provider;
}

util::Result<std::string> randomURLSafe() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success; any other result is reported, and the buffer is not
  // used.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return util::fail("random source failed");
  return util::base64URLEncode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

std::string pkceChallenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The SHA-256 of the verifier, base64url-encoded, is the S256 challenge that authorizationURL
  // sends; the token endpoint compares it with the code_verifier that exchangeCode posts.
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return util::base64URLEncode(std::string_view(reinterpret_cast<char*>(digest), length));
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> values) {
  // Sorting by key makes the output deterministic, and stable_sort keeps repeated keys in their
  // given order: {{"b","2"},{"a","1 x"}} encodes as "a=1+x&b=2".
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : values) {
    out += (out.empty() ? "" : "&") + queryEscape(key) + "=" + queryEscape(value);
  }
  return out;
}

std::string authorizationURL(const Provider& provider, const AuthConfig& cfg,
                             const std::string& state, const std::string& verifier) {
  std::string query = formEncode({{"client_id", cfg.ClientID},
                                  {"redirect_uri", cfg.RedirectURI},
                                  {"response_type", "code"},
                                  {"scope", joinScopes(cfg.Scopes)},
                                  {"state", state},
                                  {"prompt", "select_account"},
                                  {"code_challenge", pkceChallenge(verifier)},
                                  {"code_challenge_method", "S256"}});
  // An endpoint that already carries a query gets the parameters appended after "&".
  const char* separator = provider.authorizationEndpoint.find('?') == std::string::npos ? "?" : "&";
  return provider.authorizationEndpoint + separator + query;
}

// Must be given the verifier whose challenge went into authorizationURL; a missing or invalid ID
// token fails the sign-in.
util::Result<TokenResult> exchangeCode(const Provider& provider, const AuthConfig& cfg,
                                       const std::string& code, const std::string& verifier) {
  return verified(provider, cfg,
                  tokenRequest(provider,
                               {{"grant_type", "authorization_code"},
                                {"code", code},
                                {"redirect_uri", cfg.RedirectURI},
                                {"client_id", cfg.ClientID},
                                {"code_verifier", verifier}},
                               {}));
}

util::Result<DeviceAuthorization> requestDeviceCode(const Provider& provider,
                                                    const AuthConfig& cfg) {
  // No deadline is passed, so the usual 30-second limit applies.
  auto response =
      providerRequest(provider.deviceAuthorizationEndpoint, provider.caFile, {},
                      formEncode({{"client_id", cfg.ClientID}, {"scope", joinScopes(cfg.Scopes)}}));
  if (!response) return util::wrap("oauth2", response.error());
  json body = json::parse(response->body, nullptr, false);
  if (response->status < 200 || response->status > 299)
    return std::unexpected(providerRefusal(*response, body, nullptr));
  if (!body.is_object()) return util::fail("oauth2: cannot parse device authorization response");
  DeviceAuthorization device{member(body, "device_code"), member(body, "user_code"),
                             member(body, "verification_uri"),
                             member(body, "verification_uri_complete")};
  if (device.deviceCode.empty() || device.userCode.empty() || device.verificationURI.empty())
    return util::fail(
        "oauth2: device authorization response lacks device_code, user_code or "
        "verification_uri");
  // Bounded so that bogus values can neither overflow a time point nor poll in a loop.
  const double interval = secondsMember(body, "interval");
  // An interval outside [1, 3600) seconds keeps the default of 5 s; 2.7 gives 2 s.
  if (interval >= 1 && interval < 3600)
    device.interval = std::chrono::seconds(static_cast<long long>(interval));
  const double expiresIn = secondsMember(body, "expires_in");
  // Unlike interval, expires_in is required: a value that is absent, unreadable, 0, or 1e6 seconds
  // or more fails the request.
  if (expiresIn <= 0 || expiresIn >= 1e6)
    return util::fail("oauth2: device authorization response lacks a valid expires_in");
  device.expiresIn = std::chrono::seconds(static_cast<long long>(expiresIn));
  return device;
}

util::Result<TokenResult> deviceCodeGrant(const Provider& provider, const AuthConfig& cfg,
                                          const std::string& deviceCode, std::string& errorCode) {
  // Cleared first, so a code from an earlier poll never survives a transport failure or a success.
  errorCode.clear();
  return verified(provider, cfg,
                  tokenRequest(provider,
                               {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"device_code", deviceCode},
                                {"client_id", cfg.ClientID}},
                               {}, &errorCode));
}

util::Result<TokenResult> refreshGrant(const Provider& provider, const AuthConfig& cfg,
                                       const std::string& refreshToken, Deadline deadline) {
  // The form repeats the configured scopes along with the client id.
  auto tokens = tokenRequest(provider,
                             {{"grant_type", "refresh_token"},
                              {"refresh_token", refreshToken},
                              {"scope", joinScopes(cfg.Scopes)},
                              {"client_id", cfg.ClientID}},
                             deadline);
  return verifiedIfPresent(provider, cfg, std::move(tokens), deadline);
}

util::Result<TokenResult> clientCredentialsGrant(const Provider& provider, const AuthConfig& cfg,
                                                 const std::string& clientID,
                                                 const std::string& assertion, Deadline deadline) {
  // client_id here is the argument, not cfg.ClientID; cfg supplies the scopes and, when an ID
  // token is verified, the client id it is checked against.
  auto tokens = tokenRequest(
      provider,
      {{"grant_type", "client_credentials"},
       {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
       {"client_assertion", assertion},
       {"client_id", clientID},
       {"scope", joinScopes(cfg.Scopes)}},
      deadline);
  return verifiedIfPresent(provider, cfg, std::move(tokens), deadline);
}

util::Result<TokenResult> jwtBearerGrant(const Provider& provider, const AuthConfig& cfg,
                                         const std::string& assertion, Deadline deadline) {
  // The answer is returned unverified: its ID token is not checked, and the form carries no
  // client_id.
  return tokenRequest(provider,
                      {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                       {"assertion", assertion},
                       {"scope", joinScopes(cfg.Scopes)}},
                      deadline);
}

util::Result<TokenResult> tokenExchangeGrant(const Provider& provider, const AuthConfig& cfg,
                                             const std::string& subjectToken, Deadline deadline) {
  // Also unverified: any ID token in the answer is left unchecked, and the claims stay null.
  return tokenRequest(provider,
                      {{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                       {"subject_token", subjectToken},
                       {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
                       {"client_id", cfg.ClientID},
                       {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                       {"scope", joinScopes(cfg.Scopes)}},
                      deadline);
}

util::Result<std::string> accountUser(const nlohmann::json& claims) {
  // Both claims are length-checked even though only one becomes the name, so an oversized sub
  // fails even next to a usable email.
  for (const char* claim : {"email", "sub"}) {
    if (member(claims, claim).size() > kMaxIdentityClaim)
      return util::fail(std::string("oidc: id token claim \"") + claim + "\" is longer than " +
                        util::sizeText(kMaxIdentityClaim));
  }
  std::string user = member(claims, "email");
  // {"email":"","sub":"abc"} gives "abc"; with neither claim, an empty name is returned as a
  // success.
  return user.empty() ? member(claims, "sub") : user;
}

util::Result<void> sameSubject(const config::Account& account, const TokenResult& tokens) {
  // A refresh answer without an ID token has nothing to compare and passes.
  if (tokens.idToken.empty()) return {};
  auto user = accountUser(tokens.claims);
  if (!user) return std::unexpected(user.error());
  const std::string subject = account.Subject(), sub = member(tokens.claims, "sub");
  // The subject is compared only when the account yields one, but the stored name always is:
  // claims for another email fail even with the same sub.
  if (!subject.empty() && sub != subject)
    return util::fail("oidc: refreshed id token is for subject " + util::goQuote(sub) + ", not " +
                      util::goQuote(subject));
  if (*user != account.User)
    return util::fail("oidc: refreshed id token is for user " + util::goQuote(*user) + ", not " +
                      util::goQuote(account.User));
  return {};
}

std::string expiryText(const TokenResult& tokens) {
  // Empty when tokenRequest set no expiry.
  return tokens.expiry ? util::formatRFC3339Local(*tokens.expiry) : std::string();
}

}  // namespace auth
