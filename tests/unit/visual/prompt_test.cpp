// Messages and prompts, run in a child process as the program would run them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/process.h"

namespace {

using testsupport::PtySession;
using testsupport::run;
using testsupport::RunOptions;

testsupport::RunResult driver(std::vector<std::string> args, std::optional<std::string> input) {
  return run(PROMPT_DRIVER, RunOptions{.args = std::move(args), .stdinData = std::move(input)});
}

// Each case drives "confirm" with one input. An empty line or any case of y or yes counts as yes,
// and blanks around the reply are ignored. Any other word, such as "yep", counts as no. A reply
// that reaches end of input before its newline counts as no, the same as no input at all.
TEST(PromptConfirmation, Replies) {
  const struct {
    std::optional<std::string> input;
    bool yes;
  } cases[] = {
      {"\n", true},   {"Y\n", true},   {"yes\n", true},  {"  YES \t\n", true},
      {"n\n", false}, {"no\n", false}, {"yep\n", false}, {std::nullopt, false},
      {"yes", false},  // end of input before the line ended
  };
  for (const auto& c : cases) {
    auto r = driver({"confirm", "Continue?"}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.yes ? "result=1\n" : "result=0\n") << c.input.value_or("<eof>");
    // Every case expects the same stderr: an empty line, then the prompt with its [Y/n] hint and
    // no trailing newline. Standard output carries only the driver's result line.
    EXPECT_EQ(r.err, "\n? Continue? [Y/n]: ");
  }
}

// Replies are one-based numbers turned into a zero-based index, so "2" gives 1 and "+3" gives 2.
// Blanks around the number and trailing text ("2abc") are accepted. Zero, 4, negatives, words,
// empty lines, an unterminated "2" and a value past the 64-bit range all give -1.
TEST(PromptSelection, Replies) {
  const struct {
    std::optional<std::string> input;
    int index;
  } cases[] = {
      {"2\n", 1},         {"  2 \n", 1}, {"2abc\n", 1},
      {"+3\n", 2},        {"0\n", -1},   {"4\n", -1},
      {"-1\n", -1},       {"abc\n", -1}, {"\n", -1},
      {std::nullopt, -1}, {"2", -1},     {"9223372036854775808\n", -1},  // beyond a 64-bit integer
  };
  for (const auto& c : cases) {
    auto r = driver({"selection", "Pick one", "a", "b", "c"}, c.input);
    EXPECT_EQ(r.out, "result=" + std::to_string(c.index) + "\n") << c.input.value_or("<eof>");
    // Options are listed on stderr in order, numbered from 1 in brackets. The "Enter number: "
    // prompt ends without a newline.
    EXPECT_EQ(r.err, "\n? Pick one\n  [1] a\n  [2] b\n  [3] c\n\nEnter number: ");
  }
}

// The symbol and a space precede the message, which is printed as given, so the newline inside the
// warning passes through. These actions leave result at 0, so stdout holds only "result=0".
TEST(StatusMessages, EmptyLineThenSymbolAndMessageOnStderr) {
  const struct {
    const char* action;
    const char* message;
    std::string expected;
  } cases[] = {
      {"info", "Signed in", "\nℹ Signed in\n"},
      {"success", "Zone created.", "\n✓ Zone created.\n"},
      {"warning", "line one\nline two", "\n⚠ line one\nline two\n"},
  };
  for (const auto& c : cases) {
    auto r = driver({c.action, c.message}, std::nullopt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "result=0\n");
  }
}

// The driver leaves "written before" in stdout's stdio buffer and then calls FatalError. The
// expected out is exactly that text, with no result line after it. The expected stderr is the
// empty line and the ✗ message, and the expected status is 1.
TEST(FatalError, FlushesOutputFirst) {
  auto r = driver({"fatal", "Error fetching zones: boom"}, std::nullopt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\n✗ Error fetching zones: boom\n");
  EXPECT_EQ(r.out, "written before");
}

// Colour reaches the output only when stdout is on the pty and TERM allows it. COLORTERM=truecolor
// gives 38;2 RGB escapes, and a light COLORFGBG switches to a different RGB. A plain
// xterm-256color gives palette index 78. NO_COLOR, TERM=dumb or a redirected stdout must leave no
// ESC byte anywhere in what the pty shows.
TEST(Colour, OnlyOnAColourTerminalOnStdout) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool stdoutOnPty;
    std::optional<std::string> expected;  // nullopt: no escape sequence at all
  } cases[] = {
      {"dark true colour",
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       true,
       "\x1b[38;2;74;222;128m✓\x1b[0m \x1b[38;2;74;222;128mdone\x1b[0m"},
      {"light",
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"COLORFGBG", "0;15"}},
       true,
       "\x1b[38;2;22;163;74m✓"},
      {"256 colours", {{"TERM", "xterm-256color"}}, true, "\x1b[38;5;78m✓"},
      {"NO_COLOR",
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}},
       true,
       std::nullopt},
      {"dumb", {{"TERM", "dumb"}}, true, std::nullopt},
      {"stdout redirected", {{"TERM", "xterm-256color"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The success action reads nothing, so stdin stays off the pty. Only stdout's place varies
    // between cases.
    PtySession::Options pty{.stdinOnPty = false, .stdoutOnPty = c.stdoutOnPty};
    PtySession session(PROMPT_DRIVER, RunOptions{.args = {"success", "done"}, .env = c.env}, pty);
    auto r = session.wait();
    EXPECT_EQ(r.status, 0) << c.name;
    std::string shown = session.output();
    EXPECT_NE(shown.find("done"), std::string::npos) << c.name;
    if (c.expected) {
      EXPECT_NE(shown.find(*c.expected), std::string::npos) << c.name << ": " << shown;
    } else {
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << c.name << ": " << shown;
    }
  }
}

}  // namespace
