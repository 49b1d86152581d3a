// The relying-party side of OpenID Connect: discovery, the authorization URL,
// the authorization-code and refresh grants, and the grants of unattended
// sign-in (client credentials, JWT bearer, token exchange), all over libcurl.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "util/error.h"
#include "util/settings.h"

namespace auth {

struct AuthConfig {
  std::string Issuer;
  std::string ClientID;
  std::string RedirectURI;
  std::string Port;
  std::vector<std::string> Scopes;
  std::string SuccessURL;
  // The trusted CA bundle for the provider's https (SSL_CERT_FILE); empty: the system store.
  std::string CAFile{};
};

// The sign-in configuration of the settings.
AuthConfig NewAuthConfig(const util::Settings& settings);

// When an exchange with the identity provider must be over; without one, the
// store lock and each request have their usual limits.
using Deadline = std::optional<std::chrono::system_clock::time_point>;

struct Provider {
  std::string issuer;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string jwksURI;
  // The trusted CA bundle its endpoints are reached with; empty: the system store.
  std::string caFile{};
  // Where a device asks for a code to sign in on another device (RFC 8628); empty
  // when the provider offers none.
  std::string deviceAuthorizationEndpoint{};
};

struct TokenResult {
  std::string accessToken;
  std::string refreshToken;  // empty when the provider sent none
  std::string idToken;       // empty when the provider sent none (refresh only)
  std::optional<std::chrono::system_clock::time_point> expiry;
  nlohmann::json claims;  // the verified ID token's claims; null without ID token
};

// How long a step may take: `limit`, or less when `deadline` comes sooner (no
// time at all once it has passed).
std::chrono::milliseconds timeLeft(Deadline deadline, std::chrono::milliseconds limit);

// Fetches and checks the discovery document of `issuer`, trusting the CA bundle
// `caFile` (empty: the system store) for it and the provider's other endpoints.
util::Result<Provider> discover(const std::string& issuer, const std::string& caFile,
                                Deadline deadline = {});

// 32 bytes from the CSPRNG, base64url: login states and PKCE verifiers.
util::Result<std::string> randomURLSafe();
std::string pkceChallenge(const std::string& verifier);

// Form encoding with the keys sorted and blanks as "+".
std::string formEncode(std::vector<std::pair<std::string, std::string>> values);

std::string authorizationURL(const Provider& provider, const AuthConfig& cfg,
                             const std::string& state, const std::string& verifier);

// The authorization-code grant; the answer must carry a valid ID token.
util::Result<TokenResult> exchangeCode(const Provider& provider, const AuthConfig& cfg,
                                       const std::string& code, const std::string& verifier);
// What a device authorization endpoint answers (RFC 8628 3.2): the code the user
// enters elsewhere, where, and how often and how long the token endpoint may be asked.
struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  std::string verificationURIComplete;  // empty when the provider gave none
  std::chrono::seconds interval{5};
  std::chrono::seconds expiresIn{0};
};

// Asks the provider's device authorization endpoint for a code, for the client id
// and the configured scopes.
util::Result<DeviceAuthorization> requestDeviceCode(const Provider& provider,
                                                    const AuthConfig& cfg);

// One poll of the device-code grant: the tokens, with a valid ID token, once the user
// has approved. Otherwise an error; when the provider answered with an OAuth error,
// its code ("authorization_pending", "slow_down", "access_denied", "expired_token")
// is put in `errorCode`.
util::Result<TokenResult> deviceCodeGrant(const Provider& provider, const AuthConfig& cfg,
                                          const std::string& deviceCode, std::string& errorCode);

// The refresh grant; an ID token in the answer is verified, none is accepted.
util::Result<TokenResult> refreshGrant(const Provider& provider, const AuthConfig& cfg,
                                       const std::string& refreshToken, Deadline deadline = {});

// The client-credentials grant, the client authenticated by the private_key_jwt
// `assertion`; an ID token in the answer is verified, none is accepted.
util::Result<TokenResult> clientCredentialsGrant(const Provider& provider, const AuthConfig& cfg,
                                                 const std::string& clientID,
                                                 const std::string& assertion,
                                                 Deadline deadline = {});
// The JWT bearer grant: a machine user's signed `assertion` is the grant, with no
// client authentication. An ID token in the answer is not used: the key names the user.
util::Result<TokenResult> jwtBearerGrant(const Provider& provider, const AuthConfig& cfg,
                                         const std::string& assertion, Deadline deadline = {});
// The token exchange of a JWT from another issuer for the platform's access token.
util::Result<TokenResult> tokenExchangeGrant(const Provider& provider, const AuthConfig& cfg,
                                             const std::string& subjectToken,
                                             Deadline deadline = {});

// Longer identity claims are no real user name (an e-mail address ends at 254
// characters); stored as the account's name, they would bloat the configuration.
inline constexpr size_t kMaxIdentityClaim = 1024;

// The account name that verified ID-token claims give: "email", or "sub" when
// that is empty. Fails when either claim is longer than kMaxIdentityClaim.
util::Result<std::string> accountUser(const nlohmann::json& claims);

// OpenID Connect Core 12.2: the ID token of a refresh must be about the user
// that `account` signed in as: the subject its access token names (when it is
// a JSON Web Token that names one) and the name it is stored under. A refresh
// without ID token passes.
util::Result<void> sameSubject(const config::Account& account, const TokenResult& tokens);

// The access token's expiry as the provider gave it (expires_in), RFC 3339 local;
// empty when it gave none (the token's own "exp" then decides: auth/source.h).
std::string expiryText(const TokenResult& tokens);

}  // namespace auth
