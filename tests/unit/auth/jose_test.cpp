/*
 * Drives auth::verifyIDToken with tables of tokens and of key sets; each case must pass, or fail
 * with a message containing the expected fragment. Tokens are signed with the authtest helpers
 * from claims that match the issuer, client and access token given to the verifier, with one claim
 * changed per case by a merge patch. The keys are created once and shared. The set holds an RSA
 * and an EC key, while a stranger RSA key reuses the kid rsa1 without being in the set.
 */
#include "auth/jose.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

using authtest::json;

constexpr const char* kIssuer = "https://id.example";
constexpr const char* kClient = "cli";
constexpr const char* kAccess = "the-access-token";

struct Keys {
  authtest::TestKey rsa = authtest::rsaKey("rsa1");
  authtest::TestKey ec = authtest::ecKey("ec1");
  authtest::TestKey stranger = authtest::rsaKey("rsa1");  // same kid, not in the set
  json jwks = {{"keys", {rsa.jwk(), ec.jwk()}}};
};

// A function-local static, built on first use and then reused by every case.
const Keys& keys() {
  static const Keys k;
  return k;
}

// Matches kIssuer, kClient and kAccess, with exp ten minutes ahead.
json goodClaims() {
  return {{"iss", kIssuer},
          {"aud", kClient},
          {"sub", "u1"},
          {"exp", authtest::nowSeconds() + 600},
          {"iat", authtest::nowSeconds()},
          {"at_hash", authtest::atHash(kAccess)}};
}

// Applies a merge patch, so a null value drops a claim: with(goodClaims(), {{"sub", nullptr}}) has
// no sub.
json with(json claims, const json& patch) {
  claims.merge_patch(patch);
  return claims;
}

std::string rs256(const json& claims) {
  return authtest::signToken({{"alg", "RS256"}, {"kid", "rsa1"}}, claims, keys().rsa);
}

struct Case {
  const char* name;
  std::string token;
  const char* error;  // nullptr: accepted
};

TEST(VerifyIDToken, TableOfTokens) {
  const Keys& k = keys();
  std::string good = rs256(goodClaims());
  std::string otherPayload = authtest::b64(with(goodClaims(), {{"sub", "admin"}}).dump());
  // Keeps the header and signature of good and swaps only the payload, for one whose sub is admin.
  // find gives the first dot; rfind gives the last, and that slice includes the dot.
  std::string tampered =
      good.substr(0, good.find('.') + 1) + otherPayload + good.substr(good.rfind('.'));
  std::string esSigned =
      authtest::signToken({{"alg", "ES256"}, {"kid", "ec1"}}, goodClaims(), k.ec);

  // The no-kid token passes here, where only the RSA key fits RS256, yet fails in KeySetRules
  // against two RSA keys. A kid that names a key of the wrong type counts as no usable key.
  const Case cases[] = {
      {"rs256", good, nullptr},
      {"ps256", authtest::signToken({{"alg", "PS256"}, {"kid", "rsa1"}}, goodClaims(), k.rsa),
       nullptr},
      {"es256", esSigned, nullptr},
      {"no kid, one usable key", authtest::signToken({{"alg", "RS256"}}, goodClaims(), k.rsa),
       nullptr},
      {"several audiences with azp",
       rs256(with(goodClaims(), {{"aud", {"other", kClient}}, {"azp", kClient}})), nullptr},
      {"no at_hash", rs256(with(goodClaims(), {{"at_hash", nullptr}})), nullptr},
      {"alg none",
       authtest::b64(R"({"alg":"none"})") + "." + authtest::b64(goodClaims().dump()) + ".",
       "unsupported signing algorithm \"none\""},
      {"hs256 keyed with the public key",
       authtest::hmacToken({{"alg", "HS256"}, {"kid", "rsa1"}}, goodClaims(), k.rsa.publicPEM()),
       "unsupported signing algorithm \"HS256\""},
      {"unknown kid", authtest::signToken({{"alg", "RS256"}, {"kid", "nope"}}, goodClaims(), k.rsa),
       "no usable key with kid \"nope\""},
      {"alg does not fit the key",
       authtest::signToken({{"alg", "RS256"}, {"kid", "ec1"}}, goodClaims(), k.rsa),
       "no usable key with kid \"ec1\""},
      {"signed by another key",
       authtest::signToken({{"alg", "RS256"}, {"kid", "rsa1"}}, goodClaims(), k.stranger),
       "failed to verify id token signature"},
      {"tampered payload", tampered, "failed to verify id token signature"},
      {"ES256 signature in DER form",
       esSigned.substr(0, esSigned.rfind('.') + 1) + authtest::b64(std::string(70, '\x30')),
       "failed to verify id token signature"},
      {"expired", rs256(with(goodClaims(), {{"exp", authtest::nowSeconds() - 1}})),
       "token is expired"},
      {"no exp", rs256(with(goodClaims(), {{"exp", nullptr}})), "token has no expiry"},
      {"no iat", rs256(with(goodClaims(), {{"iat", nullptr}})), "token has no issue time"},
      // Out-of-range dates are refused before any conversion could overflow.
      {"exp far in the past", rs256(with(goodClaims(), {{"exp", -1e300}})),
       "oidc: malformed claim \"exp\": out of range"},
      {"exp far in the future", rs256(with(goodClaims(), {{"exp", 1e300}})),
       "oidc: malformed claim \"exp\": out of range"},
      {"iat far in the past", rs256(with(goodClaims(), {{"iat", -1e300}})),
       "oidc: malformed claim \"iat\": out of range"},
      {"no sub", rs256(with(goodClaims(), {{"sub", nullptr}})), "oidc: id token has no subject"},
      {"empty sub", rs256(with(goodClaims(), {{"sub", ""}})), "oidc: id token has no subject"},
      {"sub not a string", rs256(with(goodClaims(), {{"sub", 42}})),
       "oidc: id token has no subject"},
      {"wrong iss", rs256(with(goodClaims(), {{"iss", "https://evil.example"}})),
       "oidc: id token issued by a different provider, expected \"https://id.example\" got "
       "\"https://evil.example\""},
      {"wrong aud", rs256(with(goodClaims(), {{"aud", "someone-else"}})),
       "oidc: expected audience \"cli\" got [\"someone-else\"]"},
      {"several audiences without azp", rs256(with(goodClaims(), {{"aud", {"other", kClient}}})),
       "expected authorized party"},
      {"bad at_hash", rs256(with(goodClaims(), {{"at_hash", authtest::atHash("other")}})),
       "access token hash does not match"},
      {"two segments", "abc.def", "malformed jwt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the same issuer, client and access token that goodClaims was built with, plus the
    // current time.
    auto claims = auth::verifyIDToken(
        c.token, k.jwks, {kIssuer, kClient, kAccess, std::chrono::system_clock::now()});
    if (c.error == nullptr) {
      ASSERT_TRUE(claims.has_value()) << claims.error().message;
      EXPECT_EQ((*claims)["sub"], "u1");
    } else {
      ASSERT_FALSE(claims.has_value());
      // Errors are matched as substrings, so a fragment such as "expected authorized party" need
      // not be the whole message.
      EXPECT_NE(claims.error().message.find(c.error), std::string::npos) << claims.error().message;
    }
  }
}

// The same unkeyed RS256 token is refused under each set. An empty set, a key marked for
// encryption and a key bound to PS256 each leave no usable key. Two fitting keys without a kid
// give two usable keys, and a bare array is not a key set at all.
TEST(VerifyIDToken, KeySetRules) {
  const Keys& k = keys();
  std::string unkeyed = authtest::signToken({{"alg", "RS256"}}, goodClaims(), k.rsa);
  json rsaEnc = with(k.rsa.jwk(), {{"use", "enc"}});
  json rsaPS = with(k.rsa.jwk(), {{"alg", "PS256"}});
  const std::pair<json, const char*> sets[] = {
      {json{{"keys", json::array()}}, "0 usable keys"},
      {json{{"keys", {rsaEnc}}}, "0 usable keys"},  // encryption key
      {json{{"keys", {rsaPS}}}, "0 usable keys"},   // key bound to another alg
      {json{{"keys", {k.rsa.jwk(), with(k.rsa.jwk(), {{"kid", "b"}})}}}, "2 usable keys"},
      {json::array(), "malformed key set"},
  };
  for (const auto& [jwks, error] : sets) {
    SCOPED_TRACE(jwks.dump());
    auto claims = auth::verifyIDToken(
        unkeyed, jwks, {kIssuer, kClient, kAccess, std::chrono::system_clock::now()});
    ASSERT_FALSE(claims.has_value());
    EXPECT_NE(claims.error().message.find(error), std::string::npos) << claims.error().message;
  }
}

}  // namespace
