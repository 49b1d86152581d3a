// RS256 JSON Web Tokens signed with a key generated at start, and their checks.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace emulator {
std::string sha256(std::string_view bytes);  // the raw digest
// Unguessable URL-safe text from the secure random source (codes, refresh tokens).
std::string randomToken();

class SigningKey {
 public:
  // A fresh RSA-2048 key pair.
  static util::Result<SigningKey> generate();

  const std::string& kid() const { return kid_; }
  // A compact JWS with the header {"alg":"RS256","kid":...,"typ":"JWT"}.
  std::string sign(const nlohmann::json& claims) const;
  // The public key as a JWK for the key set document.
  nlohmann::json jwk() const;
  // The claims of a token whose RS256 signature this key made; an error otherwise.
  util::Result<nlohmann::json> verify(std::string_view token) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::string kid_;
};

// Seconds since the epoch, the time the tokens' "iat" and "exp" count in.
int64_t unixNow();

// Checks a bearer token as the API does: signature, issuer, audience, and "exp" after `now`.
util::Result<nlohmann::json> checkAccessToken(const SigningKey& key, std::string_view token,
                                              std::string_view issuer, std::string_view audience,
                                              int64_t now);

}  // namespace emulator
