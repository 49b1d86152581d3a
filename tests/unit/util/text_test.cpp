/*
 * Tests the text helpers against fixed inputs: Go-style and JSON quoting, JSON error cleanup,
 * local time formatting, RFC 3339 parsing, escaping of untrusted text for terminals and zone
 * files, terminal column width, and base64url.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/scratch.h"
#include "util/base64.h"

namespace {

TEST(GoQuote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"héllo 世界 😀", "\"héllo 世界 😀\""},
      {"\xff", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},          // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // surrogate
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use
  };
  for (const auto& c : cases) EXPECT_EQ(util::goQuote(c.in), c.want) << c.in;
}

TEST(JsonQuote, EscapesLikeGoEncodingJSON) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"proj-1", R"("proj-1")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"q\"b\\\n\r\t\b\f", R"("q\"b\\\n\r\t\b\f")"},
      {std::string("\x01\0", 2), R"("\u0001\u0000")"},
      {"\x7f é 世", "\"\x7f é 世\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff", R"("a\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::jsonQuote(c.in), c.want) << c.in;
}

// Only a leading bracketed tag and the space after it are removed; text without a tag is returned
// unchanged.
TEST(JsonErrorText, DropsTheLibraryTag) {
  EXPECT_EQ(util::jsonErrorText("[json.exception.parse_error.101] parse error at line 1"),
            "parse error at line 1");
  EXPECT_EQ(util::jsonErrorText("other"), "other");
}

TEST(TimeFormats, UseTheLocalOffset) {
  // 2026-07-03T12:05:09Z
  auto t = std::chrono::system_clock::from_time_t(1783080309);
  struct Case {
    const char *tz, *rfc3339, *dateTime;
  } cases[] = {
      {"UTC0", "2026-07-03T12:05:09Z", "2026/07/03 12:05:09"},
      {"<+02>-2", "2026-07-03T14:05:09+02:00", "2026/07/03 14:05:09"},
      {"<-0330>3:30", "2026-07-03T08:35:09-03:30", "2026/07/03 08:35:09"},
  };
  for (const auto& c : cases) {
    testing_store::EnvVar tz("TZ", c.tz);
    // tzset makes the C library reread TZ after it changes; the POSIX form <+02>-2 means two hours
    // ahead of UTC because the sign is inverted.
    tzset();
    EXPECT_EQ(util::formatRFC3339Local(t), c.rfc3339) << c.tz;
    EXPECT_EQ(util::localDateTime(t), c.dateTime) << c.tz;
  }
  tzset();
}

TEST(ParseRFC3339, TakesWhatKubectlParsesAtItsOffset) {
  // All three spellings name the same instant, and the .75 fraction is dropped to whole seconds.
  const auto t = std::chrono::sys_seconds(std::chrono::seconds(1783080309));
  for (const char* same :
       {"2026-07-03T12:05:09Z", "2026-07-03T14:05:09+02:00", "2026-07-03T08:35:09.75-03:30"}) {
    EXPECT_EQ(util::parseRFC3339(same), t) << same;
  }
  for (const char* good : {"2026-07-03T14:05:09+02:00", "2026-07-03T12:05:09Z",
                           "0001-01-01T00:00:00Z", "2024-02-29T23:59:59.123456789-03:30"}) {
    EXPECT_TRUE(util::parseRFC3339(good)) << good;
  }
  // Rejected: a missing time or offset, a space or lower-case t and z, out-of-range fields, a leap
  // day in 2025, an empty fraction, an offset without a colon, trailing text, and a one-digit
  // month.
  for (const char* bad :
       {"", "tomorrow", "2026-07-03", "2026-07-03T14:05:09", "2026-07-03 14:05:09Z",
        "2026-07-03t14:05:09z", "2026-13-03T14:05:09Z", "2025-02-29T00:00:00Z",
        "2026-07-03T24:00:00Z", "2026-07-03T14:60:09Z", "2026-07-03T14:05:09.Z",
        "2026-07-03T14:05:09+0200", "2026-07-03T14:05:09+02:00 ", "2026-7-03T14:05:09Z"}) {
    EXPECT_FALSE(util::parseRFC3339(bad)) << bad;
  }
}

TEST(SafeText, ControlsFromOutsideAreShownInert) {
  struct Case {
    std::string in;
    bool keepNewlines;
    std::string want;
  } cases[] = {
      {"example.com. 300 IN A 192.0.2.1", false, "example.com. 300 IN A 192.0.2.1"},
      {"grüße 日本 ✓", false, "grüße 日本 ✓"},
      // A title change, a screen clear, a bell, DEL.
      {"\x1b]0;owned\x07\x1b[2J\x7f", false, "^[]0;owned^G^[[2J^?"},
      {"a\tb\rc", false, "a^Ib^Mc"},
      // C1 controls by their code point; bytes that are not UTF-8 by their value.
      {"\u0085 \u009b31m", false, "\\x85 \\x9b31m"},
      {"\x9b\xff\xc3", false, "\\x9b\\xff\\xc3"},
      {"one\ntwo", false, "one^Jtwo"},
      {"one\ntwo\r\n", true, "one\ntwo^M\n"},
      // Bidirectional controls, which reorder what follows, and zero-width ones.
      {"abc\u202edcba", false, "abc\\u202edcba"},
      {"\u061c\u200e\u200f\u202a\u2066x\u2069", false,
       "\\u061c\\u200e\\u200f\\u202a\\u2066x\\u2069"},
      {"a\u200bb\u200dc\u2060d\ufeff", false, "a\\u200bb\\u200dc\\u2060d\\ufeff"},
      // Joiners and marks that are not controls stay.
      {"e\u0301 \u2010", false, "e\u0301 \u2010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(util::safeText(c.in, c.keepNewlines), c.want);
  }
}

// Each escaped byte becomes a backslash and three decimal digits, so ESC gives \027, CR \013 and
// DEL \127. Each byte of a flagged multi-byte character is escaped on its own, while tab, newline
// and printable UTF-8 stay.
TEST(SafeZoneText, ControlsBecomeZoneFileEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"www 300 IN TXT \"grüße\"\n\tA\t192.0.2.1\n", "www 300 IN TXT \"grüße\"\n\tA\t192.0.2.1\n"},
      {"a\x1b[2Jb\r\x7f", "a\\027[2Jb\\013\\127"},
      {"\u009b31m \xff", "\\194\\15531m \\255"},
      {"x\u202ey\u200bz", "x\\226\\128\\174y\\226\\128\\139z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(util::safeZoneText(c.in), c.want);
  }
}

// Wide scripts and emoji take two columns, a combining mark none, an invalid byte one, and ESC
// none.
TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string in;
    int want;
  } cases[] = {
      {"", 0},       {"abc", 3},     {"世界", 4}, {"e\xcc\x81", 1},  // e + combining acute
      {"✓ done", 6}, {"ℹ ⚠ ✗ ›", 7}, {"한국", 4}, {"😀", 2},         {"\xff", 1}, {"\x1b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(util::displayWidth(c.in), c.want) << c.in;
}

TEST(Base64URL, RoundTripAndStrictAlphabet) {
  for (std::string data : {"", "f", "fo", "foo", "\xff\xfe\xfd?>"}) {
    EXPECT_EQ(util::base64URLDecode(util::base64URLEncode(data)), data);
  }
  // Encoding uses - and _ in place of + and /, with no = padding; padded input, the standard
  // alphabet and a length of five are rejected.
  EXPECT_EQ(util::base64URLEncode("\xfb\xff"), "-_8");
  for (const char* bad : {"Zg==", "a+b/", "abcde"}) {
    EXPECT_FALSE(util::base64URLDecode(bad).has_value()) << bad;
  }
}

}  // namespace
