// The select list on a pseudo-terminal, and its numbered fallback without one.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testsupport::PtySession;
using testsupport::RunOptions;

// These are the local modes of a cooked terminal: line input, echo and signal keys. The tests
// below treat the terminal as restored only when all three are set.
constexpr tcflag_t kCookedFlags = ICANON | ECHO | ISIG;

bool restored(const PtySession& session) {
  return (session.attributes().c_lflag & kCookedFlags) == kCookedFlags;
}

// Builds the driver arguments in order: "select", the title, the initial index as text, then the
// items. The driver parses the index with std::stoi.
RunOptions selectArgs(int initial, std::vector<std::string> items) {
  RunOptions options{.args = {"select", "Select a project:", std::to_string(initial)}};
  options.args.insert(options.args.end(), items.begin(), items.end());
  return options;
}

// Each case's expected result traces its keys. An initial 7 past three items starts at 0. From 0,
// j, down-arrow and j stop at the last item, 2. From 2, k and both up-arrow forms stop at 0.
// Right-arrow and ctrl-left are ignored. Both \r and \n confirm.
TEST(Select, KeysMoveTheHighlightAndEnterConfirms) {
  const struct {
    const char* name;
    int initial;
    std::vector<std::string> keys;
    int rows;
    std::string result;
  } cases[] = {
      {"initial beyond the list starts at the first", 7, {"\r"}, 24, "result=0"},
      {"down keys stop at the last", 0, {"j", "\x1b[B", "j", "\n"}, 24, "result=2"},
      {"up keys stop at the first", 2, {"k", "\x1bOA", "\x1b[A", "\r"}, 24, "result=0"},
      {"unknown keys are ignored", 1, {"x", "\x1b[C", "\x1b[1;5D", "\r"}, 24, "result=1"},
  };
  for (const auto& c : cases) {
    PtySession session(PROMPT_DRIVER, selectArgs(c.initial, {"alpha", "beta", "gamma"}),
                       {.rows = c.rows});
    // Keys are written only after the title appears, so they reach the drawn list rather than
    // arriving before it.
    ASSERT_TRUE(session.waitFor("Select a project:")) << c.name << ": " << session.output();
    for (const auto& key : c.keys) session.write(key);
    auto r = session.wait();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_NE(session.output().find(c.result), std::string::npos)
        << c.name << ": " << session.output();
    EXPECT_TRUE(restored(session)) << c.name;
  }
}

// Ten items in five rows leave room for three. item-d must be absent at first. After five j
// presses the highlight sits on item-f, index 5, which is only visible if the list scrolled.
TEST(Select, RedrawsTheHighlightAndScrollsALongList) {
  std::vector<std::string> items;
  for (char c = 'a'; c <= 'j'; ++c) items.push_back(std::string("item-") + c);
  // Five rows: the title, three items and the line the cursor rests on.
  PtySession session(PROMPT_DRIVER, selectArgs(0, items), {.rows = 5});
  ASSERT_TRUE(session.waitFor("› item-a"));
  EXPECT_EQ(session.output().find("item-d"), std::string::npos);
  session.write("j");
  ASSERT_TRUE(session.waitFor("› item-b"));
  for (int i = 0; i < 4; ++i) session.write("j");
  ASSERT_TRUE(session.waitFor("› item-f")) << session.output();
  session.write("\r");
  EXPECT_EQ(session.wait().status, 0);
  EXPECT_NE(session.output().find("result=5"), std::string::npos);
}

// Each key aborts the list: q, a lone ESC, and Ctrl-C (byte 3). Ctrl-C arrives as a byte here and
// ends with status 0, not as a signal. The output must contain the show-cursor sequence, and the
// cooked modes must come back.
TEST(Select, AbortKeysReturnMinusOneAndRestoreTheTerminal) {
  for (const char* key : {"q", "\x1b", "\x03"}) {
    PtySession session(PROMPT_DRIVER, selectArgs(0, {"alpha", "beta"}), {});
    ASSERT_TRUE(session.waitFor("Select a project:"));
    EXPECT_FALSE(restored(session));  // raw while the list waits
    session.write(key);
    auto r = session.wait();
    EXPECT_EQ(r.status, 0) << int(key[0]);
    EXPECT_NE(session.output().find("result=-1"), std::string::npos) << session.output();
    EXPECT_NE(session.output().find("\x1b[?25h"), std::string::npos);
    EXPECT_TRUE(restored(session)) << int(key[0]);
  }
}

// A real signal must still restore the modes and show the cursor. The process then ends with the
// conventional status 128 plus the signal number, 130 for SIGINT and 143 for SIGTERM.
TEST(Select, SignalWhileWaitingRestoresTheTerminal) {
  for (int sig : {SIGINT, SIGTERM}) {
    PtySession session(PROMPT_DRIVER, selectArgs(0, {"alpha", "beta"}), {});
    ASSERT_TRUE(session.waitFor("Select a project:"));
    session.signal(sig);
    auto r = session.wait();
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_TRUE(restored(session)) << sig;
    EXPECT_NE(session.output().find("\x1b[?25h"), std::string::npos);
  }
}

TEST(Select, UsesTheControllingTerminalWhenStdinIsNotOne) {
  // Standard input is /dev/null and standard output a pipe: the list still
  // appears on the terminal; standard output has the empty line above it.
  PtySession session(PROMPT_DRIVER, selectArgs(0, {"alpha", "beta"}),
                     {.stdinOnPty = false, .stdoutOnPty = false});
  ASSERT_TRUE(session.waitFor("› alpha"));
  session.write("j\r");
  auto r = session.wait();
  EXPECT_EQ(r.status, 0);
  // The "j\r" keys pick index 1. The empty line printed before the list goes to the stdout pipe,
  // not to the terminal.
  EXPECT_EQ(r.out, "\nresult=1\n");
  EXPECT_TRUE(restored(session));
}

// With no terminal at all, select falls back to the numbered prompt on stderr and reads its answer
// from stdin. A reply of "2" gives index 1.
TEST(Select, WithoutAnyTerminalFallsBackToTheNumberedPrompt) {
  auto options = selectArgs(0, {"alpha", "beta"});
  options.stdinData = "2\n";
  auto r = testsupport::run(PROMPT_DRIVER, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nresult=1\n");
  EXPECT_EQ(r.err, "\n? Select a project:\n  [1] alpha\n  [2] beta\n\nEnter number: ");

  options.stdinData = std::nullopt;  // end of input: nothing chosen
  EXPECT_EQ(testsupport::run(PROMPT_DRIVER, options).out, "\nresult=-1\n");
}

// With no items, nothing is drawn on any stream. The driver returns -1 without the empty line that
// the other select runs put on stdout.
TEST(Select, EmptyListShowsNothing) {
  auto r = testsupport::run(PROMPT_DRIVER, selectArgs(0, {}));
  EXPECT_EQ(r.out, "result=-1\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
