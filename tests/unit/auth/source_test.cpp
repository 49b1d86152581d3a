/*
 * Tests auth::TokenSource, which is built from a config::Account and answers whether its token has
 * expired, which expiry to report, how it can be renewed and what to tell the user. Tokens are
 * built here as three-part JSON Web Tokens whose exp claim is set relative to the current clock,
 * so each case stays correct whenever it runs. Every test is a table of cases run in a loop, and
 * each failure is labelled with the case name. The renewal test first creates real files in a
 * scratch directory, because the outcome depends on whether the credential file still exists.
 */
#include "auth/source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/scratch.h"
#include "util/base64.h"
#include "util/text.h"

namespace {

using Kind = config::CredentialKind;
using auth::Renewal;

// Whole seconds since the Unix epoch. duration_cast truncates, so the value can trail the real
// time by less than a second.
long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Joins the base64url header, the base64url claims and a fixed third segment with dots. Only the
// claims vary between cases, and the third segment is the same constant throughout.
std::string jwt(const std::string& claims) {
  return util::base64URLEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
         util::base64URLEncode(claims) + ".c2ln";
}

// Gives claims with an exp of now plus the given seconds. For example, expiringIn(-60) gives a
// token whose exp is one minute in the past.
std::string expiringIn(long long seconds) {
  return jwt(R"({"sub":"u","exp":)" + std::to_string(nowSeconds() + seconds) + "}");
}

// The stored expiry is written in local RFC 3339 form, the form in which the account keeps the
// provider's expires_in.
std::string rfc3339In(long long seconds) {
  return util::formatRFC3339Local(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
}

TEST(TokenSource, OneValidityRuleWithAMarginBeforeTheExpiry) {
  // Cases are placed relative to the margin, so they hold for any value of kExpiryMargin. margin +
  // 60 ahead is clear of the margin, while margin / 2 ahead falls inside it and so counts as
  // expired.
  const long long margin = auth::kExpiryMargin.count();
  struct Case {
    const char* name;
    std::string token;
    std::string storedExpiry;
    Kind kind;
    std::optional<bool> expired;  // nullopt: the check fails
  } cases[] = {
      {"exp well ahead", expiringIn(margin + 60), "", Kind::Browser, false},
      {"exp inside the margin", expiringIn(margin / 2), "", Kind::Browser, true},
      {"exp passed, fraction dropped",
       jwt(R"({"exp":)" + std::to_string(nowSeconds() - 60) + ".75}"), "", Kind::Browser, true},
      {"no exp: the provider's expires_in decides", jwt(R"({"sub":"u"})"), rfc3339In(-5),
       Kind::KeyFile, true},
      {"no exp, expires_in ahead", jwt(R"({"sub":"u"})"), rfc3339In(3600), Kind::Browser, false},
      {"no expiry at all: used until rejected", jwt(R"({"sub":"u"})"), "", Kind::Browser, false},
      {"a stored zero time is unknown, not expired", expiringIn(3600), "0001-01-01T00:00:00Z",
       Kind::Browser, false},
      {"a stored expiry kubectl cannot read", expiringIn(3600), "tomorrow", Kind::Browser, true},
      {"a lost token file", "", "", Kind::KeyFile, true},
      {"exp that is no number", jwt(R"({"exp":"tomorrow"})"), "", Kind::Browser, std::nullopt},
      {"no JSON Web Token", "not-a-jwt", "", Kind::Browser, std::nullopt},
      {"claims that are no object", jwt("[1]"), "", Kind::Federated, std::nullopt},
      {"an opaque environment token", "opaque", "", Kind::Environment, false},
  };
  // The rows show how the rule is ordered. A readable exp wins over an empty or zero stored
  // expiry. With no exp, a stored expiry decides, and with neither the token is kept. An
  // unreadable stored expiry counts as expired even when exp is ahead. An opaque token is an error
  // for Browser but not for Environment.
  for (const auto& c : cases) {
    // Only the token, the stored expiry and the kind vary. The refresh token and the credential
    // path are left empty.
    const config::Account account{"u", c.token, "", c.storedExpiry, {c.kind, ""}};
    // expired() yields either a bool or an error that carries a message. The rows with nullopt
    // expect the error.
    auto expired = auth::TokenSource(account).expired();
    // When a value is expected, the case first asserts that no error occurred, printing its
    // message otherwise, and then compares the bool.
    if (c.expired) {
      ASSERT_TRUE(expired) << c.name << ": " << expired.error().message;
      EXPECT_EQ(*expired, *c.expired) << c.name;
    } else {
      EXPECT_FALSE(expired) << c.name;
    }
  }
}

TEST(TokenSource, TheExpiryKubectlReadsIsNeverTheZeroTime) {
  const std::string stored = "2026-07-03T14:05:09+02:00";
  // A readable stored expiry is returned verbatim, offset included, even though the token's own
  // exp differs.
  EXPECT_EQ(auth::TokenSource(config::Account{"u", expiringIn(60), "", stored}).expiry(), stored);
  const auto exp = nowSeconds() + 600;
  const std::string fromExp =
      util::formatRFC3339Local(std::chrono::system_clock::time_point(std::chrono::seconds(exp)));
  // An empty stored expiry and the zero time both count as none, so expiry() falls back to exp
  // formatted as formatRFC3339Local prints it.
  for (const char* none : {"", "0001-01-01T00:00:00Z"}) {
    const config::Account account{"u", jwt(R"({"exp":)" + std::to_string(exp) + "}"), "", none};
    EXPECT_EQ(auth::TokenSource(account).expiry(), fromExp) << none;
  }
  // With neither a stored expiry nor an exp claim, the reported expiry is empty.
  EXPECT_EQ(auth::TokenSource(config::Account{"u", jwt("{}"), "", ""}).expiry(), "");
}

// Each way in × what may have become of it: whether it renews without a person,
// and what it tells the user to do.
TEST(TokenSource, EachWayInSaysHowItRenewsAndHowToSignInAgain) {
  // Renewal looks at the credential file on disk, so the test creates real files: a key file, a
  // job token whose name holds a space, and a name holding control characters. It also uses one
  // path that is never created.
  testing_store::ScratchDir dir;
  const std::string key = dir / "key.json";
  const std::string job = dir / "job token";
  std::ofstream(key) << "{}";
  std::ofstream(job) << "x";
  const std::string gone = dir / "gone.json";
  // For this path the advice must show the control characters in caret form and wrap the whole
  // path in single quotes.
  const std::string hostile = dir / "evil\x1b]0;owned\x07.json";
  std::ofstream(hostile) << "{}";
  const std::string valid = expiringIn(3600), expired = expiringIn(-60);
  struct Case {
    const char* name;
    config::Account account;
    bool expired;
    // Rows get Unattended when there is a refresh token or an existing credential file. A missing
    // path or a directory drops to Person, and the environment kind is Never. Paths are
    // single-quoted only in the rows whose names hold a space or control characters.
    Renewal renewal;
    std::string advice;
  } cases[] = {
      {"browser, valid",
       {"u", valid, "r", "", {Kind::Browser}},
       false,
       Renewal::Unattended,
       "Please run 'veskctl auth login' to re-authenticate."},
      {"browser, expired, refresh token",
       {"u", expired, "r", "", {Kind::Browser}},
       true,
       Renewal::Unattended,
       "Please run 'veskctl auth login' to re-authenticate."},
      {"browser, expired, no refresh token",
       {"u", expired, "", "", {Kind::Browser}},
       true,
       Renewal::Person,
       "Please run 'veskctl auth login' to re-authenticate."},
      {"key file, expired",
       {"u", expired, "", "", {Kind::KeyFile, key}},
       true,
       Renewal::Unattended,
       "Please run 'veskctl auth login --key-file " + key + "' to re-authenticate."},
      {"key file, token file lost",
       {"u", "", "", "", {Kind::KeyFile, key}},
       true,
       Renewal::Unattended,
       "Please run 'veskctl auth login --key-file " + key + "' to re-authenticate."},
      {"key file gone",
       {"u", expired, "", "", {Kind::KeyFile, gone}},
       true,
       Renewal::Person,
       "Please run 'veskctl auth login --key-file " + gone + "' to re-authenticate."},
      {"key file that is a directory",
       {"u", expired, "", "", {Kind::KeyFile, dir.path()}},
       true,
       Renewal::Person,
       "Please run 'veskctl auth login --key-file " + dir.path() + "' to re-authenticate."},
      {"key file with a hostile name",
       {"u", valid, "", "", {Kind::KeyFile, hostile}},
       false,
       Renewal::Unattended,
       "Please run 'veskctl auth login --key-file '" + dir.path() +
           "/evil^[]0;owned^G.json'' to re-authenticate."},
      {"job token, expired",
       {"u", expired, "", "", {Kind::Federated, job}},
       true,
       Renewal::Unattended,
       "Please run 'veskctl auth login --federated-token-file '" + job + "'' to re-authenticate."},
      {"job token gone",
       {"u", expired, "", "", {Kind::Federated, gone}},
       true,
       Renewal::Person,
       "Please run 'veskctl auth login --federated-token-file " + gone + "' to re-authenticate."},
      {"environment token",
       {"u", expired, "", "", {Kind::Environment}},
       true,
       Renewal::Never,
       "Set a new token in RIZEVEV_ACCESS_TOKEN."},
  };
  for (const auto& c : cases) {
    const auth::TokenSource source(c.account);
    // value_or(!c.expired) turns an error into the opposite of the expected value, so any error
    // fails this check.
    EXPECT_EQ(source.expired().value_or(!c.expired), c.expired) << c.name;
    EXPECT_EQ(source.renewal(), c.renewal) << c.name;
    EXPECT_EQ(source.signInAdvice(), c.advice) << c.name;
    // neverRenewed() returns a non-empty text exactly when the renewal is Renewal::Never.
    EXPECT_EQ(source.neverRenewed().empty(), c.renewal != Renewal::Never) << c.name;
  }
}

}  // namespace
