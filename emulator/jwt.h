// JSON Web Tokens (compact JWS, RS256 and ES256), JSON Web Keys and key sets, and the checks
// of the provider's own access tokens.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace emulator {
std::string sha256(std::string_view bytes);  // the raw digest
// Unguessable URL-safe text from the secure random source (codes, refresh tokens, jti).
std::string randomToken();

// The signature algorithms served: RS256 for RSA keys, ES256 for P-256 keys.
enum class Alg { RS256, ES256 };
const char* algName(Alg alg);
std::optional<Alg> algNamed(std::string_view name);

// A compact JWS split into its parts; nothing in it is trusted until a key verifies it.
struct Jws {
  nlohmann::json header;  // an object
  nlohmann::json claims;  // an object
  std::string signingInput;
  std::string signature;  // raw bytes; ES256 in JOSE form (R||S)
};
// Fails with "malformed token".
util::Result<Jws> parseJws(std::string_view token);

// A public key that checks signatures, from a key set or the public half of a SigningKey.
class VerifyingKey {
 public:
  // An RSA (2048 bits or more) or P-256 JWK; its "alg", when given, must fit the key.
  static util::Result<VerifyingKey> fromJWK(const nlohmann::json& jwk);

  Alg alg() const { return alg_; }
  const std::string& kid() const { return kid_; }
  // The public key as a JWK for a key set document.
  nlohmann::json jwk() const;
  // Whether the header names this key's algorithm ("unexpected signing algorithm") and the
  // signature is valid ("invalid token signature").
  util::Result<void> verify(const Jws& jws) const;
  // The claims of a token this key signed; an error otherwise.
  util::Result<nlohmann::json> verify(std::string_view token) const;

 protected:
  std::shared_ptr<EVP_PKEY> key_;
  Alg alg_ = Alg::RS256;
  std::string kid_;
};

// The keys of a JWKS document by "kid".
using KeySet = std::map<std::string, VerifyingKey, std::less<>>;
util::Result<KeySet> parseJWKS(std::string_view document);

class SigningKey : public VerifyingKey {
 public:
  // A fresh key pair: RSA-2048 for RS256, P-256 for ES256. Its kid derives from the public key.
  static util::Result<SigningKey> generate(Alg alg = Alg::RS256);
  // A PEM private key (RSA of 2048 bits or more, or P-256) under the given key id.
  static util::Result<SigningKey> fromPEM(std::string_view pem, std::string kid);

  // The same key under another key id.
  SigningKey withKid(std::string kid) const;
  // A compact JWS with the header {"alg":...,"kid":...,"typ":"JWT"}.
  std::string sign(const nlohmann::json& claims) const;
  // The private key in PEM: PKCS#8, or in its type's own form (PKCS#1 "RSA PRIVATE
  // KEY", SEC 1 "EC PRIVATE KEY") when `traditional`.
  std::string privateKeyPEM(bool traditional = false) const;
};

// The string member `name` of a JSON object; empty when it is absent or not a string.
std::string stringMember(const nlohmann::json& object, const char* name);

// Seconds since the epoch, the time the tokens' "iat" and "exp" count in.
int64_t unixNow();

// Whether a token's "aud" is `audience` or an array that contains it.
bool audienceHas(const nlohmann::json& claims, std::string_view audience);

// Checks a bearer token as the API does: signature, issuer, audience, and "exp" after `now`.
util::Result<nlohmann::json> checkAccessToken(const VerifyingKey& key, std::string_view token,
                                              std::string_view issuer, std::string_view audience,
                                              int64_t now);

}  // namespace emulator
