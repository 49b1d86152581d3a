/*
 * JWS verification and signing on OpenSSL. verifyIDToken splits a compact token, maps the header's
 * alg through kAlgorithms, picks one fitting key from the JWK set, builds a public key from its
 * members, checks the signature and then the OpenID Connect claims. signJWT goes the other way: it
 * loads an unencrypted PEM private key, chooses RS256 or ES256 from its type, signs header.payload
 * and converts ECDSA output to r||s. The single algorithm table supplies the digest, family and
 * curve sizes to both directions.
 */
#include "auth/jose.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "util/base64.h"
#include "util/text.h"

namespace auth {
namespace {

using json = nlohmann::json;

// RSA is PKCS#1 v1.5 padding, PSS is RSASSA-PSS; both take RSA keys. EC is ECDSA.
enum class Family { RSA, PSS, EC };

// One row per JWS algorithm name; digest is a function pointer, called each time a hash is needed.
struct Algorithm {
  std::string_view name;
  Family family;
  const EVP_MD* (*digest)();
  std::string_view crv;   // JWK curve name, EC only
  const char* group;      // OpenSSL group name, EC only
  // P-521 uses 66 because 521 bits round up to 66 bytes.
  size_t coordinateSize;  // bytes of r, s, x and y, EC only
};

// Only asymmetric algorithms: "none" and HMAC (whose secret would be the public key) are refused.
constexpr std::array<Algorithm, 9> kAlgorithms{{
    {"RS256", Family::RSA, EVP_sha256, "", nullptr, 0},
    {"RS384", Family::RSA, EVP_sha384, "", nullptr, 0},
    {"RS512", Family::RSA, EVP_sha512, "", nullptr, 0},
    {"PS256", Family::PSS, EVP_sha256, "", nullptr, 0},
    {"PS384", Family::PSS, EVP_sha384, "", nullptr, 0},
    {"PS512", Family::PSS, EVP_sha512, "", nullptr, 0},
    {"ES256", Family::EC, EVP_sha256, "P-256", "prime256v1", 32},
    {"ES384", Family::EC, EVP_sha384, "P-384", "secp384r1", 48},
    {"ES512", Family::EC, EVP_sha512, "P-521", "secp521r1", 66},
}};

// Deleters that let unique_ptr free each OpenSSL object on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Exact, case-sensitive match over the nine rows; any unlisted name, such as "none" or "HS256",
// yields nullptr.
const Algorithm* findAlgorithm(std::string_view name) {
  for (const auto& alg : kAlgorithms) {
    if (alg.name == name) return &alg;
  }
  return nullptr;
}

// A missing member or a non-string value reads as "", so for example "kid": 5 compares as an empty
// string.
std::string stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// EC keys must name the algorithm's curve; RS and PS algorithms both need kty "RSA". "use" and
// "alg" are optional, but when present they must agree; a non-string value reads as "" and fails.
bool keyFits(const json& key, const Algorithm& alg) {
  if (!key.is_object()) return false;
  std::string kty = stringMember(key, "kty");
  if (alg.family == Family::EC) {
    if (kty != "EC" || stringMember(key, "crv") != alg.crv) return false;
  } else if (kty != "RSA") {
    return false;
  }
  if (key.contains("use") && stringMember(key, "use") != "sig") return false;
  if (key.contains("alg") && stringMember(key, "alg") != alg.name) return false;
  return true;
}

util::Result<const json*> selectKey(const json& jwks, const Algorithm& alg, const json& header) {
  if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array()) {
    return util::fail("malformed key set");
  }
  std::vector<const json*> usable;
  for (const auto& key : jwks["keys"]) {
    if (keyFits(key, alg)) usable.push_back(&key);
  }
  // A non-string kid in the header reads as ""; with duplicate kids the first fitting key in set
  // order wins.
  if (header.contains("kid")) {
    std::string kid = stringMember(header, "kid");
    for (const json* key : usable) {
      if (key->contains("kid") && stringMember(*key, "kid") == kid) return key;
    }
    return util::fail("no usable key with kid " + util::goQuote(kid) + " for " +
                      std::string(alg.name));
  }
  // Without a kid, both zero and two or more fitting keys fail rather than trying several.
  if (usable.size() != 1) {
    return util::fail("token has no kid and the key set has " + std::to_string(usable.size()) +
                      " usable keys for " + std::string(alg.name));
  }
  return usable.front();
}

// JWK integers are unsigned big-endian bytes, which is how BN_bin2bn reads them; a missing,
// undecodable or empty member is rejected.
util::Result<Bn> bigNumber(const json& key, const char* member) {
  auto bytes = util::base64URLDecode(stringMember(key, member));
  if (!bytes || bytes->empty())
    return util::fail(std::string("key has no valid \"") + member + "\"");
  Bn bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()),
                  static_cast<int>(bytes->size()), nullptr));
  if (!bn) return util::fail("out of memory");
  return bn;
}

// Builds the parameter array, then a key holding only public parts; a failure at any step reports
// the key as invalid.
util::Result<Pkey> pkeyFromParams(const char* type, OSSL_PARAM_BLD* bld) {
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return util::fail("invalid " + std::string(type) + " key");
  }
  return Pkey(raw);
}

util::Result<Pkey> publicKey(const json& key, const Algorithm& alg) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) return util::fail("out of memory");
  if (alg.family != Family::EC) {
    auto n = bigNumber(key, "n");
    if (!n) return std::unexpected(n.error());
    auto e = bigNumber(key, "e");
    if (!e) return std::unexpected(e.error());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n->get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e->get());
    return pkeyFromParams("RSA", bld.get());
  }
  auto x = util::base64URLDecode(stringMember(key, "x"));
  auto y = util::base64URLDecode(stringMember(key, "y"));
  // Exact lengths are required: ES256 needs 32-byte x and y, so leading zero bytes must be kept in
  // each coordinate.
  if (!x || !y || x->size() != alg.coordinateSize || y->size() != alg.coordinateSize) {
    return util::fail("key has no valid \"x\" and \"y\"");
  }
  // The 0x04 prefix marks an uncompressed point: 1 + 32 + 32 = 65 bytes for P-256.
  std::string point = "\x04" + *x + *y;  // uncompressed point
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, alg.group, 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return pkeyFromParams("EC", bld.get());
}

// JWS carries ECDSA signatures as r||s; OpenSSL verifies DER.
std::optional<std::string> ecdsaToDER(std::string_view raw, size_t coordinateSize) {
  // An ES256 signature must be exactly 64 bytes: 32 for r, then 32 for s.
  if (raw.size() != 2 * coordinateSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(coordinateSize), nullptr);
  BIGNUM* s = BN_bin2bn(bytes + coordinateSize, static_cast<int>(coordinateSize), nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so the failure path frees
  // them itself.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // With der null, i2d_ECDSA_SIG allocates the buffer; it is copied out and released with
  // OPENSSL_free.
  int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

// For EC, signature is repointed at der, which lives until the function returns, past the verify
// call.
bool signatureValid(EVP_PKEY* key, const Algorithm& alg, std::string_view signingInput,
                    std::string_view signature) {
  std::string der;
  if (alg.family == Family::EC) {
    auto converted = ecdsaToDER(signature, alg.coordinateSize);
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to the digest context and is freed with it.
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, alg.digest(), nullptr, key) != 1) return false;
  // PSS salt length equals the digest length: 32 bytes for PS256, 64 for PS512.
  if (alg.family == Family::PSS &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return false;
  }
  // Only 1 counts as valid; 0 (mismatch) and negative values (errors) both reject.
  return EVP_DigestVerify(
             md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
}

// Parsing with exceptions off yields a discarded value for bad JSON, which is not an object, so
// bad JSON and non-object JSON get the same message.
util::Result<json> decodeSegment(std::string_view segment, const char* what) {
  auto bytes = util::base64URLDecode(segment);
  if (!bytes) return util::fail(std::string("oidc: malformed jwt: illegal base64 data in ") + what);
  json value = json::parse(*bytes, nullptr, false);
  if (!value.is_object()) {
    return util::fail(std::string("oidc: malformed jwt: ") + what + " is not a JSON object");
  }
  return value;
}

// A NumericDate claim, accepted only between the epoch and the year 9999 so that
// no value can overflow a conversion to a time point.
util::Result<double> numericDate(const json& claims, const char* name, const char* missing) {
  constexpr double kLatest = 253402300799;  // 9999-12-31T23:59:59Z
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number()) return util::fail(missing);
  double value = it->get<double>();
  // For example -1 and 253402300800 fail, while 0 passes.
  if (!(value >= 0 && value <= kLatest))
    return util::fail("oidc: malformed claim " + util::goQuote(name) + ": out of range");
  return value;
}

// Checks run in order issuer, audience, authorized party, subject, expiry, issue time, at_hash;
// the first failure is returned.
util::Result<void> checkClaims(const json& claims, const Algorithm& alg,
                               const IDTokenExpectations& expect) {
  std::string issuer = stringMember(claims, "iss");
  if (issuer != expect.issuer) {
    return util::fail("oidc: id token issued by a different provider, expected " +
                      util::goQuote(expect.issuer) + " got " + util::goQuote(issuer));
  }

  std::vector<std::string> audiences;
  auto aud = claims.find("aud");
  // aud may be one string or an array of strings; when it is missing or of another type the list
  // stays empty and the check below fails with "got []".
  if (aud != claims.end() && aud->is_string()) {
    audiences.push_back(aud->get<std::string>());
  } else if (aud != claims.end() && aud->is_array()) {
    for (const auto& a : *aud) {
      if (!a.is_string()) return util::fail("oidc: malformed claim \"aud\"");
      audiences.push_back(a.get<std::string>());
    }
  }
  bool found = false;
  std::string listed;
  for (const auto& a : audiences) {
    found = found || a == expect.clientID;
    listed += (listed.empty() ? "" : " ") + util::goQuote(a);
  }
  if (!found) {
    return util::fail("oidc: expected audience " + util::goQuote(expect.clientID) + " got [" +
                      listed + "]");
  }
  // azp must equal the client only when there are several audiences; with one it is not read.
  if (audiences.size() > 1 && stringMember(claims, "azp") != expect.clientID) {
    return util::fail("oidc: expected authorized party " + util::goQuote(expect.clientID) +
                      " got " + util::goQuote(stringMember(claims, "azp")));
  }

  if (stringMember(claims, "sub").empty()) return util::fail("oidc: id token has no subject");

  auto exp = numericDate(claims, "exp", "oidc: token has no expiry");
  if (!exp) return std::unexpected(exp.error());
  double now = std::chrono::duration<double>(expect.now.time_since_epoch()).count();
  // Expiry must be strictly later than now, with no leeway: an exp equal to now fails.
  if (!(*exp > now)) {
    // Rounded down to whole seconds only for the message.
    auto expiry = std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<long long>(std::floor(*exp))));
    return util::fail("oidc: token is expired (Token Expiry: " + util::formatRFC3339Local(expiry) +
                      ")");
  }
  // iat is only required to be present and in range; it is not compared with now.
  if (auto iat = numericDate(claims, "iat", "oidc: token has no issue time"); !iat)
    return std::unexpected(iat.error());

  if (claims.contains("at_hash")) {
    // at_hash is the left half of the access token's hash under the algorithm's digest: SHA-256
    // gives 32 bytes, of which the first 16 are base64url-encoded.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(expect.accessToken.data(), expect.accessToken.size(), digest, &length,
                   alg.digest(), nullptr) != 1) {
      return util::fail("oidc: could not hash the access token");
    }
    std::string expected =
        util::base64URLEncode(std::string_view(reinterpret_cast<char*>(digest), length / 2));
    if (stringMember(claims, "at_hash") != expected) {
      return util::fail("oidc: access token hash does not match value in ID token");
    }
  }
  return {};
}

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// The private key of `pem` and the algorithm it signs with: RSA of at least
// 2048 bits (RS256) or P-256 (ES256). Errors never quote the key.
util::Result<std::pair<Pkey, const Algorithm*>> signingKey(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // A passphrase prompt would wait for a person: an encrypted key is refused.
  Pkey key(bio ? PEM_read_bio_PrivateKey(
                     bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
               : nullptr);
  if (!key) return util::fail("not a PEM private key");
  // Every RSA key of 2048 bits or more signs with RS256; a 4096-bit key does too.
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
    if (EVP_PKEY_get_bits(key.get()) < 2048) return util::fail("RSA key shorter than 2048 bits");
    return std::pair{std::move(key), findAlgorithm("RS256")};
  }
  // Other EC curves, such as secp384r1, and other key types fall through to the failure below.
  char group[64] = {};
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC &&
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) == 1 &&
      std::string_view(group) == "prime256v1") {
    return std::pair{std::move(key), findAlgorithm("ES256")};
  }
  return util::fail("neither an RSA nor a P-256 key");
}

// JWS carries ECDSA signatures as r||s; OpenSSL signs DER.
std::optional<std::string> ecdsaFromDER(std::string_view der, size_t coordinateSize) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(
      d2i_ECDSA_SIG(nullptr, &bytes, static_cast<long>(der.size())));
  if (!sig) return std::nullopt;
  // BN_bn2binpad left-pads with zeros, so an r of 31 bytes still fills 32; it returns another
  // value when the number does not fit.
  std::string raw(2 * coordinateSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  const int size = static_cast<int>(coordinateSize);
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, size) != size ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + size, size) != size) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace

util::Result<std::string> signJWT(std::string_view privateKeyPEM, const std::string& keyID,
                                  const json& claims) {
  auto key = signingKey(privateKeyPEM);
  if (!key) return std::unexpected(key.error());
  const Algorithm& alg = *key->second;
  // nlohmann::json objects keep keys sorted, so the header serializes as alg, kid, typ.
  const json header = {{"alg", std::string(alg.name)}, {"kid", keyID}, {"typ", "JWT"}};
  const std::string signingInput =
      util::base64URLEncode(header.dump()) + "." + util::base64URLEncode(claims.dump());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  size_t length = 0;
  const auto* input = reinterpret_cast<const unsigned char*>(signingInput.data());
  // Two passes: the first call with a null buffer reports the maximum length, the second writes
  // the signature and sets the real length, which for ECDSA DER can be shorter, hence the resize.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, alg.digest(), nullptr, key->first.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &length, input, signingInput.size()) != 1) {
    return util::fail("signing failed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, input,
                     signingInput.size()) != 1) {
    return util::fail("signing failed");
  }
  signature.resize(length);
  // OpenSSL's DER output becomes fixed-width r||s, 64 bytes for ES256.
  if (alg.family == Family::EC) {
    auto raw = ecdsaFromDER(signature, alg.coordinateSize);
    if (!raw) return util::fail("signing failed");
    signature = std::move(*raw);
  }
  return signingInput + "." + util::base64URLEncode(signature);
}

util::Result<json> verifyIDToken(std::string_view token, const json& jwks,
                                 const IDTokenExpectations& expect) {
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" both fail here; an empty part fails later
  // when decoded.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return util::fail("oidc: malformed jwt: compact JWS format must have three parts");
  }
  auto header = decodeSegment(token.substr(0, first), "header");
  if (!header) return std::unexpected(header.error());
  std::string algName = stringMember(*header, "alg");
  // The header names the algorithm, but only table entries are accepted, so "none" and HMAC never
  // get this far.
  const Algorithm* alg = findAlgorithm(algName);
  if (!alg) return util::fail("oidc: unsupported signing algorithm " + util::goQuote(algName));

  auto signature = util::base64URLDecode(token.substr(second + 1));
  if (!signature) return util::fail("oidc: malformed jwt: illegal base64 data in signature");
  auto key = selectKey(jwks, *alg, *header);
  if (!key) return util::wrap("failed to verify signature", key.error());
  auto pkey = publicKey(**key, *alg);
  if (!pkey) return util::wrap("failed to verify signature", pkey.error());
  // The signing input is header.payload exactly as the bytes appear in the token, not re-encoded.
  if (!signatureValid(pkey->get(), *alg, token.substr(0, second), *signature)) {
    return util::fail("failed to verify signature: failed to verify id token signature");
  }

  // The payload is parsed only after the signature has been verified.
  auto claims = decodeSegment(token.substr(first + 1, second - first - 1), "payload");
  if (!claims) return std::unexpected(claims.error());
  if (auto checked = checkClaims(*claims, *alg, expect); !checked) {
    return std::unexpected(checked.error());
  }
  return claims;
}

}  // namespace auth
