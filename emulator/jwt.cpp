/*
 * Signs and checks compact JWS tokens with RS256 or ES256 through OpenSSL's EVP interface.
 * SigningKey::sign builds the header, signs "header.payload" and turns ECDSA's DER signature into
 * JOSE R||S. Verification runs the other way: parseJws splits a token, verify requires the
 * header's alg to equal the key's, converts R||S back to DER and checks the signature. Keys come
 * from a JWK, a PEM or generation, and jwk() exports the public half. checkAccessToken adds
 * issuer, audience and expiry checks on top of verify.
 */
#include "jwt.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "util/base64.h"

namespace emulator {
namespace {

constexpr size_t kCoordinateBytes = 32;  // of a P-256 point, and of each half of a signature
constexpr int kMinRSABits = 2048;

// Returns the big-endian bytes of a BIGNUM parameter without leading zeros, which is the form a
// JWK's "n" and "e" take. Returns empty when the key lacks the parameter.
std::string bnBytes(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) return {};
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// The uncompressed point 04||x||y of an EC key.
std::string ecPoint(EVP_PKEY* key) {
  // Room for exactly the 65-byte uncompressed P-256 point; when the key's encoding does not fit,
  // the call fails and the result is empty.
  unsigned char buf[1 + 2 * kCoordinateBytes];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1)
    return {};
  return std::string(reinterpret_cast<char*>(buf), len);
}

std::string publicBytes(EVP_PKEY* key, Alg alg) {
  return alg == Alg::RS256 ? bnBytes(key, OSSL_PKEY_PARAM_RSA_N) : ecPoint(key);
}

// Keeps the first 12 bytes of the SHA-256 of the modulus or point. 12 bytes encode to exactly 16
// base64url characters, so the same public key always gets the same kid.
std::string defaultKid(EVP_PKEY* key, Alg alg) {
  return util::base64URLEncode(sha256(publicBytes(key, alg)).substr(0, 12));
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// ECDSA signatures: DER as the library makes them, R||S as JOSE sends them.
std::string derToJose(const std::string& der) {
  const unsigned char* p = bytes(der);
  // d2i advances p past what it reads. Bytes that are not a DER ECDSA signature give an empty
  // result.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return {};
  std::string out(2 * kCoordinateBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Each of R and S is left-padded to 32 bytes. A value with leading zero bytes would otherwise
  // come out shorter and shift S out of its fixed place.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), o, kCoordinateBytes);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), o + kCoordinateBytes, kCoordinateBytes);
  ECDSA_SIG_free(sig);
  return out;
}

std::string joseToDer(const std::string& jose) {
  // Any length but 64 gives an empty DER, which verify then rejects as an invalid signature.
  if (jose.size() != 2 * kCoordinateBytes) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // set0 hands both BIGNUMs to sig, so ECDSA_SIG_free releases them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(bytes(jose), kCoordinateBytes, nullptr),
                 BN_bin2bn(bytes(jose) + kCoordinateBytes, kCoordinateBytes, nullptr));
  unsigned char* der = nullptr;
  // With *der null, i2d allocates the buffer, which must be released with OPENSSL_free after
  // copying.
  int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// A public key from its parameters, as the JWK gives them.
std::shared_ptr<EVP_PKEY> publicKeyFrom(const char* type, OSSL_PARAM_BLD* bld) {
  std::shared_ptr<EVP_PKEY> out;
  // out stays empty unless every step succeeds, so callers test the pointer for failure; ctx and
  // params are freed on both paths.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1)
    out.reset(key, EVP_PKEY_free);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return out;
}

// An absent or non-string member gives nullopt, as does a value that does not decode as base64url.
std::optional<std::string> member(const nlohmann::json& jwk, const char* name) {
  auto it = jwk.find(name);
  if (it == jwk.end() || !it->is_string()) return std::nullopt;
  return util::base64URLDecode(it->get<std::string>());
}

}  // namespace

// Returns the 32 raw digest bytes, not hex.
std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes(data), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string randomToken() {
  unsigned char buf[32];
  // 32 bytes from the library's secure generator, that is 256 bits.
  RAND_bytes(buf, sizeof buf);
  return util::base64URLEncode(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

// Any value other than RS256 names ES256.
const char* algName(Alg alg) { return alg == Alg::RS256 ? "RS256" : "ES256"; }

std::optional<Alg> algNamed(std::string_view name) {
  if (name == "RS256") return Alg::RS256;
  if (name == "ES256") return Alg::ES256;
  return std::nullopt;
}

util::Result<Jws> parseJws(std::string_view token) {
  // Requires exactly two dots. For "a.b" the second find gives npos, and for "a.b.c.d" a third dot
  // is found; both count as malformed.
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return util::fail("malformed token");
  auto header = util::base64URLDecode(token.substr(0, first));
  auto payload = util::base64URLDecode(token.substr(first + 1, second - first - 1));
  auto sig = util::base64URLDecode(token.substr(second + 1));
  if (!header || !payload || !sig) return util::fail("malformed token");
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object and
  // fails below. The signing input is the text before the second dot, the exact bytes that were
  // signed.
  Jws jws{nlohmann::json::parse(*header, nullptr, false),
          nlohmann::json::parse(*payload, nullptr, false), std::string(token.substr(0, second)),
          *std::move(sig)};
  if (!jws.header.is_object() || !jws.claims.is_object()) return util::fail("malformed token");
  return jws;
}

util::Result<VerifyingKey> VerifyingKey::fromJWK(const nlohmann::json& jwk) {
  if (!jwk.is_object()) return util::fail("a key is not a JSON object");
  // A missing or non-string kty is empty and reaches the unsupported branch.
  const std::string kty = stringMember(jwk, "kty");
  VerifyingKey key;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The BIGNUMs and the point are declared outside the branches because the builder only
  // references them until publicKeyFrom converts it. They are freed after that; BN_free ignores
  // null.
  BIGNUM *n = nullptr, *e = nullptr;
  std::string point;
  if (kty == "RSA") {
    key.alg_ = Alg::RS256;
    auto nBytes = member(jwk, "n"), eBytes = member(jwk, "e");
    // A missing or undecodable n or e leaves key_ empty, which fails below as "invalid RSA key".
    if (nBytes && eBytes) {
      n = BN_bin2bn(bytes(*nBytes), static_cast<int>(nBytes->size()), nullptr);
      e = BN_bin2bn(bytes(*eBytes), static_cast<int>(eBytes->size()), nullptr);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
      key.key_ = publicKeyFrom("RSA", bld);
    }
  } else if (kty == "EC" && stringMember(jwk, "crv") == "P-256") {
    key.alg_ = Alg::ES256;
    auto x = member(jwk, "x"), y = member(jwk, "y");
    // Each coordinate must be exactly 32 bytes; anything else ends as "invalid EC key".
    if (x && y && x->size() == kCoordinateBytes && y->size() == kCoordinateBytes) {
      point = "\x04" + *x + *y;
      // prime256v1 is OpenSSL's name for the P-256 curve.
      OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
      key.key_ = publicKeyFrom("EC", bld);
    }
  } else {
    OSSL_PARAM_BLD_free(bld);
    return util::fail("unsupported key type (RSA or EC P-256)");
  }
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  if (!key.key_) return util::fail("invalid " + kty + " key");
  // The size is read from the built key, so a 1024-bit modulus parses fine and is only rejected
  // here.
  if (key.alg_ == Alg::RS256 && EVP_PKEY_get_bits(key.key_.get()) < kMinRSABits)
    return util::fail("RSA key shorter than 2048 bits");
  // The comparison is between JSON values, so a non-string "alg" never matches and fails.
  if (jwk.contains("alg") && jwk["alg"] != algName(key.alg_))
    return util::fail("alg does not fit the key type");
  // The kid may be empty here; parseJWKS is where an empty kid is refused.
  key.kid_ = stringMember(jwk, "kid");
  return key;
}

nlohmann::json VerifyingKey::jwk() const {
  nlohmann::json out = {{"use", "sig"}, {"alg", algName(alg_)}, {"kid", kid_}};
  if (alg_ == Alg::RS256) {
    out["kty"] = "RSA";
    out["n"] = util::base64URLEncode(bnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N));
    out["e"] = util::base64URLEncode(bnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E));
  } else {
    std::string point = ecPoint(key_.get());
    out["kty"] = "EC";
    out["crv"] = "P-256";
    // The x coordinate is bytes 1 to 32 after the 0x04 prefix, and y is the 32 bytes after it; an
    // empty point gives empty members.
    out["x"] = util::base64URLEncode(point.substr(1, kCoordinateBytes));
    out["y"] = util::base64URLEncode(point.substr(1 + kCoordinateBytes));
  }
  return out;
}

util::Result<void> VerifyingKey::verify(const Jws& jws) const {
  // A header naming "none" or the other algorithm fails here, before any signature work.
  if (stringMember(jws.header, "alg") != algName(alg_))
    return util::fail("unexpected signing algorithm");
  // A JOSE signature of the wrong length becomes empty and fails the !sig.empty() test.
  std::string sig = alg_ == Alg::ES256 ? joseToDer(jws.signature) : jws.signature;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = !sig.empty() &&
            EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
            EVP_DigestVerify(ctx, bytes(sig), sig.size(), bytes(jws.signingInput),
                             jws.signingInput.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return util::fail("invalid token signature");
  return {};
}

// The first error, whether from parsing or from verifying, is passed on; on success the claims are
// moved out of the parsed token.
util::Result<nlohmann::json> VerifyingKey::verify(std::string_view token) const {
  auto jws = parseJws(token);
  if (!jws) return std::unexpected(jws.error());
  if (auto ok = verify(*jws); !ok) return std::unexpected(ok.error());
  return std::move(jws->claims);
}

util::Result<KeySet> parseJWKS(std::string_view document) {
  auto doc = nlohmann::json::parse(document, nullptr, false);
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array())
    return util::fail("not a JWKS document (an object with a \"keys\" array)");
  KeySet keys;
  // One bad key, an empty kid or a repeated kid fails the whole set. emplace reports false when
  // the kid is already present.
  for (const auto& jwk : doc["keys"]) {
    auto key = VerifyingKey::fromJWK(jwk);
    if (!key) return std::unexpected(key.error());
    if (key->kid().empty()) return util::fail("a key has no kid");
    if (!keys.emplace(key->kid(), *key).second)
      return util::fail("two keys have the kid " + key->kid());
  }
  return keys;
}

util::Result<SigningKey> SigningKey::generate(Alg alg) {
  // 2048 bits meets kMinRSABits, so a generated key also passes fromJWK's size check.
  EVP_PKEY* raw = alg == Alg::RS256 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (raw == nullptr) return util::fail(std::string("failed to generate ") + algName(alg) + " key");
  SigningKey key;
  key.key_ = std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free);
  key.alg_ = alg;
  key.kid_ = defaultKid(raw, alg);
  return key;
}

util::Result<SigningKey> SigningKey::fromPEM(std::string_view pem, std::string kid) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (raw == nullptr) return util::fail("not a PEM private key");
  SigningKey key;
  key.key_ = std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free);
  key.kid_ = std::move(kid);
  // An RSA key under 2048 bits falls to the else branch and fails there, because it is not EC.
  if (EVP_PKEY_is_a(raw, "RSA") && EVP_PKEY_get_bits(raw) >= kMinRSABits) {
    key.alg_ = Alg::RS256;
  } else {
    // A group name longer than the buffer makes the query fail, and the key is rejected.
    char group[32] = "";
    size_t len = 0;
    if (!EVP_PKEY_is_a(raw, "EC") ||
        EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &len) != 1 ||
        std::string_view(group) != "prime256v1")
      return util::fail("the key is neither RSA of 2048 bits or more nor EC P-256");
    key.alg_ = Alg::ES256;
  }
  return key;
}

SigningKey SigningKey::withKid(std::string kid) const {
  // The copy shares the same EVP_PKEY through the shared_ptr; only the kid differs.
  SigningKey copy = *this;
  copy.kid_ = std::move(kid);
  return copy;
}

std::string SigningKey::sign(const nlohmann::json& claims) const {
  nlohmann::json header = {{"alg", algName(alg_)}, {"kid", kid_}, {"typ", "JWT"}};
  std::string input =
      util::base64URLEncode(header.dump()) + "." + util::base64URLEncode(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  // The first DigestSign has no buffer and returns a maximum length. The second writes the
  // signature and sets the real length; DER ECDSA signatures vary, for example 70 to 72 bytes. If
  // setup fails, sig stays empty.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, bytes(input), input.size()) == 1) {
    sig.resize(len);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(input),
                   input.size());
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  // The DER signature becomes the 64-byte R||S form that JOSE sends.
  if (alg_ == Alg::ES256) sig = derToJose(sig);
  return input + "." + util::base64URLEncode(sig);
}

std::string SigningKey::privateKeyPEM(bool traditional) const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (traditional) {
    PEM_write_bio_PrivateKey_traditional(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  // The data pointer points into the BIO's own memory, so it is copied into pem before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string stringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool audienceHas(const nlohmann::json& claims, std::string_view audience) {
  auto aud = claims.find("aud");
  if (aud == claims.end()) return false;
  const std::string want(audience);
  // For an array, any element equal to the audience string is enough. Otherwise the value must
  // equal it exactly, so a number never matches.
  if (aud->is_array()) return std::find(aud->begin(), aud->end(), want) != aud->end();
  return *aud == want;
}

util::Result<nlohmann::json> checkAccessToken(const VerifyingKey& key, std::string_view token,
                                              std::string_view issuer, std::string_view audience,
                                              int64_t now) {
  auto claims = key.verify(token);
  if (!claims) return claims;
  const auto& c = *claims;
  // An absent or non-string "iss" fails, as does any text that differs from issuer.
  if (!c.contains("iss") || c["iss"] != issuer) return util::fail("wrong token issuer");
  if (!audienceHas(c, audience)) return util::fail("wrong token audience");
  // "exp" must be a number strictly after now. With now 1000, an exp of 1000 counts as expired,
  // and a missing exp gives the same error.
  if (!c.contains("exp") || !c["exp"].is_number() ||
      c["exp"].get<double>() <= static_cast<double>(now))
    return util::fail("token expired");
  return claims;
}

}  // namespace emulator
