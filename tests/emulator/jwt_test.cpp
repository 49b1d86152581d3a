#include "jwt.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace emulator
