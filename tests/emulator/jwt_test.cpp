#include "jwt.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "util/base64.h"

namespace emulator {
namespace {

class TokenCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SigningKey::generate();
    ASSERT_TRUE(k);
    key = *k;
  }
  nlohmann::json claims(int64_t exp) {
    return {{"iss", "http://127.0.0.1:1"}, {"aud", "123"}, {"sub", "9"}, {"exp", exp}};
  }
  SigningKey key;
};

TEST_F(TokenCheck, AcceptsOwnTokenAndRefusesEveryFault) {
  const int64_t now = 1000;
  ASSERT_TRUE(checkAccessToken(key, key.sign(claims(now + 60)), "http://127.0.0.1:1", "123", now));

  auto other = SigningKey::generate();
  ASSERT_TRUE(other);
  std::string good = key.sign(claims(now + 60));
  std::string tampered = good;
  tampered[good.find('.') + 5] ^= 1;
  auto wrongAud = claims(now + 60);
  wrongAud["aud"] = "456";
  auto noExp = claims(now);
  noExp.erase("exp");

  const std::pair<std::string, std::string> cases[] = {
      {other->sign(claims(now + 60)), "invalid token signature"},
      {tampered, "invalid token signature"},
      {key.sign(claims(now)), "token expired"},
      {key.sign(noExp), "token expired"},
      {key.sign(wrongAud), "wrong token audience"},
      {"not-a-token", "malformed token"},
      {"", "malformed token"},
  };
  for (const auto& [token, message] : cases) {
    auto r = checkAccessToken(key, token, "http://127.0.0.1:1", "123", now);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message, message);
  }
  auto wrongIss = checkAccessToken(key, good, "http://127.0.0.1:2", "123", now);
  ASSERT_FALSE(wrongIss);
  EXPECT_EQ(wrongIss.error().message, "wrong token issuer");
}

TEST_F(TokenCheck, KeySetPublishesTheVerifyingKey) {
  auto jwk = key.jwk();
  EXPECT_EQ(jwk["kid"], key.kid());
  EXPECT_EQ(jwk["kty"], "RSA");
  EXPECT_EQ(util::base64URLDecode(jwk["e"].get<std::string>()), std::string("\x01\x00\x01", 3));
  EXPECT_EQ(util::base64URLDecode(jwk["n"].get<std::string>())->size(), 256u);
}

// Both algorithms: a token signed by a key verifies with the key rebuilt from its JWK, and with
// no other; ES256 signatures are in JOSE form (R||S), not DER.
TEST(Jose, SignedTokensVerifyWithThePublishedKey) {
  for (auto [alg, sigBytes] : {std::pair{Alg::RS256, 256u}, std::pair{Alg::ES256, 64u}}) {
    SCOPED_TRACE(algName(alg));
    auto key = SigningKey::generate(alg);
    ASSERT_TRUE(key);
    auto published = VerifyingKey::fromJWK(key->jwk());
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(published->alg(), alg);
    EXPECT_EQ(published->kid(), key->kid());

    std::string token = key->withKid("k1").sign({{"sub", "9"}});
    auto jws = parseJws(token);
    ASSERT_TRUE(jws);
    EXPECT_EQ(jws->header, (nlohmann::json{{"alg", algName(alg)}, {"kid", "k1"}, {"typ", "JWT"}}));
    EXPECT_EQ(jws->signature.size(), sigBytes);
    auto claims = published->verify(token);
    ASSERT_TRUE(claims) << claims.error().message;
    EXPECT_EQ((*claims)["sub"], "9");

    auto other = SigningKey::generate(alg);
    std::string tampered = token;
    char& inSignature = tampered[token.size() - 10];
    inSignature = inSignature == 'A' ? 'B' : 'A';
    for (const auto& bad : {other->sign({{"sub", "9"}}), tampered}) {
      auto r = published->verify(bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "invalid token signature");
    }
    // The key of the other type refuses the algorithm before any signature check.
    auto otherType = SigningKey::generate(alg == Alg::RS256 ? Alg::ES256 : Alg::RS256);
    ASSERT_EQ(otherType->verify(token).error().message, "unexpected signing algorithm");

    // The private key survives its PEM form.
    auto pem = key->privateKeyPEM();
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
    auto loaded = SigningKey::fromPEM(pem, "k2");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->alg(), alg);
    EXPECT_TRUE(published->verify(loaded->sign({{"sub", "9"}})));
  }
  EXPECT_FALSE(SigningKey::fromPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n", "k"));
}

TEST(Jose, KeySetsRefuseKeysTheyCannotUse) {
  auto rsa = SigningKey::generate(Alg::RS256)->jwk();
  auto ec = SigningKey::generate(Alg::ES256)->jwk();
  auto set = [](std::vector<nlohmann::json> keys) { return nlohmann::json{{"keys", keys}}.dump(); };
  auto keys = parseJWKS(set({rsa, ec}));
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(keys->size(), 2u);
  EXPECT_EQ(keys->at(ec["kid"].get<std::string>()).alg(), Alg::ES256);

  auto with = [](nlohmann::json jwk, const char* name, nlohmann::json value) {
    jwk[name] = std::move(value);
    return jwk;
  };
  auto without = [](nlohmann::json jwk, const char* name) {
    jwk.erase(name);
    return jwk;
  };
  // y of another point: (x, y) is then not on the curve.
  auto offCurve = with(ec, "y", SigningKey::generate(Alg::ES256)->jwk()["y"]);
  auto shortRSA = rsa;
  {
    EVP_PKEY* small = EVP_RSA_gen(1024);
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(small, "n", &n);
    std::string bytes(static_cast<size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
    shortRSA["n"] = util::base64URLEncode(bytes);
    BN_free(n);
    EVP_PKEY_free(small);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "not a JWKS document"},
      {R"({"keys": {}})", "not a JWKS document"},
      {set({with(rsa, "kty", "oct")}), "unsupported key type (RSA or EC P-256)"},
      {set({with(ec, "crv", "P-384")}), "unsupported key type (RSA or EC P-256)"},
      {set({with(ec, "x", "AAAA")}), "invalid EC key"},
      {set({offCurve}), "invalid EC key"},
      {set({without(rsa, "n")}), "invalid RSA key"},
      {set({shortRSA}), "RSA key shorter than 2048 bits"},
      {set({with(ec, "alg", "RS256")}), "alg does not fit the key type"},
      {set({without(ec, "kid")}), "a key has no kid"},
      {set({rsa, with(ec, "kid", rsa["kid"])}),
       "two keys have the kid " + rsa["kid"].get<std::string>()},
  };
  for (const auto& [doc, want] : cases) {
    auto r = parseJWKS(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_TRUE(r.error().message.starts_with(want)) << r.error().message;
  }
}

TEST(Jose, MalformedTokensAndHeadersAreRefusedNotThrown) {
  auto key = SigningKey::generate(Alg::ES256);
  const std::string b64 = util::base64URLEncode(R"({"alg":5,"kid":[]})");
  const std::string claims = util::base64URLEncode("{}");
  for (const std::string& token :
       {std::string("a.b"), std::string("a.b.c.d"), "!." + claims + ".sig", b64 + ".bnVsbA.sig"})
    EXPECT_EQ(parseJws(token).error().message, "malformed token") << token;
  auto odd = parseJws(b64 + "." + claims + ".AAAA");
  ASSERT_TRUE(odd);
  EXPECT_EQ(stringMember(odd->header, "alg"), "");
  EXPECT_EQ(key->verify(*odd).error().message, "unexpected signing algorithm");
}

}  // namespace
}  // namespace emulator
