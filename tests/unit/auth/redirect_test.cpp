#include "auth/redirect.h"

#include <gtest/gtest.h>

namespace {

const std::string kRedirect = "http://localhost:9999/callback";
const std::string kState = "s7aTe-_x";

TEST(PastedAddress, AcceptedOnlyAsTheCallbacksOwnAddressWithThisLoginsState) {
  struct Case {
    std::string pasted;
    std::string code;  // empty: refused with `reason`
    std::string reason;
  } cases[] = {
      {"http://localhost:9999/callback?code=abc&state=" + kState, "abc", ""},
      // Surrounding blanks of a paste, a line end, other spellings of the same place.
      {" \thttp://127.0.0.1:9999/callback?state=" + kState + "&code=abc#frag\r\n", "abc", ""},
      {"HTTP://LocalHost:9999/callback?code=a%2Bb+c&state=" + kState, "a+b c", ""},
      {"http://[::1]:9999/callback?code=abc&state=" + kState, "abc", ""},

      {"abc", "", "That is not an address starting with http://localhost:9999/callback."},
      {"https://localhost:9999/callback?code=abc&state=" + kState, "",
       "That is not an address starting with http://localhost:9999/callback."},
      {"http://evil.example:9999/callback?code=abc&state=" + kState, "",
       "The address is for host evil.example, not localhost."},
      {"http://localhost:9999@evil.example/callback?code=abc&state=" + kState, "",
       "The address is for host localhost:9999@evil.example, not localhost."},
      {"http://localhost.evil.example:9999/callback?code=abc&state=" + kState, "",
       "The address is for host localhost.evil.example, not localhost."},
      {"http://localhost:8080/callback?code=abc&state=" + kState, "",
       "The address is for port 8080, not 9999."},
      {"http://localhost/callback?code=abc&state=" + kState, "",
       "The address is for port (none), not 9999."},
      {"http://localhost:9999/login?code=abc&state=" + kState, "",
       "The address has the path /login, not /callback."},
      {"http://localhost:9999/callback?code=abc&state=forged", "",
       "The address is from another sign-in: its state does not match."},
      {"http://localhost:9999/callback?code=abc", "",
       "The address is from another sign-in: its state does not match."},
      {"http://localhost:9999/callback?error=access_denied&state=forged", "",
       "The address is from another sign-in: its state does not match."},
      {"http://localhost:9999/callback?error=access_denied&error_description=no+thanks&state=" +
           kState,
       "", "The provider refused the sign-in: access_denied: no thanks"},
      {"http://localhost:9999/callback?state=" + kState, "", "The address carries no code."},
      {"http://localhost:9999/callback?code=&state=" + kState, "", "The address carries no code."},
      // What the user sees of an address is shown inert.
      {"http://evil\x1b[2J:9999/callback", "", "The address is for host evil^[[2j, not localhost."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    auto code = auth::checkPastedAddress(c.pasted, kRedirect, "9999", kState);
    if (c.code.empty()) {
      ASSERT_FALSE(code.has_value()) << *code;
      EXPECT_EQ(code.error(), c.reason);
    } else {
      ASSERT_TRUE(code.has_value()) << code.error();
      EXPECT_EQ(*code, c.code);
    }
  }
}

}  // namespace
