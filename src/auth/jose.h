// Verification of ID tokens: JWS compact signatures with keys from a JWK set
// (RS*, PS*, ES*) and the claim checks of OpenID Connect Core; signing of
// client assertions.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth {

struct IDTokenExpectations {
  std::string issuer;
  std::string clientID;
  // The access token issued with the ID token; checked against "at_hash" when the token has one.
  std::string accessToken;
  std::chrono::system_clock::time_point now;
};

// Verifies the signature with the matching key of `jwks` and the claims; returns the claims.
util::Result<nlohmann::json> verifyIDToken(std::string_view token, const nlohmann::json& jwks,
                                           const IDTokenExpectations& expect);

// A compact JWS of `claims` with header {"alg","kid","typ":"JWT"}, signed with
// the PEM key `privateKeyPEM` (PKCS#8, or PKCS#1 / SEC 1): RS256 for RSA (2048
// bits or more), ES256 (r||s) for P-256. Errors never quote the key.
util::Result<std::string> signJWT(std::string_view privateKeyPEM, const std::string& keyID,
                                  const nlohmann::json& claims);

}  // namespace auth
