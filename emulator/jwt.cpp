#include "jwt.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "util/base64.h"

namespace emulator {
namespace {

std::string bnBytes(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) return {};
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string randomToken() {
  unsigned char buf[32];
  RAND_bytes(buf, sizeof buf);
  return util::base64URLEncode(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

util::Result<SigningKey> SigningKey::generate() {
  EVP_PKEY* raw = EVP_RSA_gen(2048);
  if (raw == nullptr) return util::fail("failed to generate RSA key");
  SigningKey key;
  key.key_ = std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free);
  key.kid_ = util::base64URLEncode(sha256(bnBytes(raw, OSSL_PKEY_PARAM_RSA_N)).substr(0, 12));
  return key;
}

std::string SigningKey::sign(const nlohmann::json& claims) const {
  nlohmann::json header = {{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}};
  std::string input =
      util::base64URLEncode(header.dump()) + "." + util::base64URLEncode(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) == 1) {
    sig.resize(len);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  return input + "." + util::base64URLEncode(sig);
}

nlohmann::json SigningKey::jwk() const {
  return {{"kty", "RSA"},
          {"use", "sig"},
          {"alg", "RS256"},
          {"kid", kid_},
          {"n", util::base64URLEncode(bnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
          {"e", util::base64URLEncode(bnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
}

util::Result<nlohmann::json> SigningKey::verify(std::string_view token) const {
  size_t first = token.find('.');
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return util::fail("malformed token");
  auto header = util::base64URLDecode(token.substr(0, first));
  auto payload = util::base64URLDecode(token.substr(first + 1, second - first - 1));
  auto sig = util::base64URLDecode(token.substr(second + 1));
  if (!header || !payload || !sig) return util::fail("malformed token");
  auto h = nlohmann::json::parse(*header, nullptr, false);
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!h.is_object() || !claims.is_object()) return util::fail("malformed token");
  if (h.value("alg", "") != "RS256") return util::fail("unexpected signing algorithm");

  std::string_view input = token.substr(0, second);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return util::fail("invalid token signature");
  return claims;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

util::Result<nlohmann::json> checkAccessToken(const SigningKey& key, std::string_view token,
                                              std::string_view issuer, std::string_view audience,
                                              int64_t now) {
  auto claims = key.verify(token);
  if (!claims) return claims;
  const auto& c = *claims;
  if (!c.contains("iss") || c["iss"] != issuer) return util::fail("wrong token issuer");
  bool audOK =
      c.contains("aud") && (c["aud"].is_array() ? std::find(c["aud"].begin(), c["aud"].end(),
                                                            std::string(audience)) != c["aud"].end()
                                                : c["aud"] == audience);
  if (!audOK) return util::fail("wrong token audience");
  if (!c.contains("exp") || !c["exp"].is_number() || c["exp"].get<int64_t>() <= now)
    return util::fail("token expired");
  return claims;
}

}  // namespace emulator
