/*
 * Checks run against system programs: exactly the given environment, working directory and input
 * reach the child along with its exit code, a mebibyte streams through cat both ways, a timeout
 * kills the child, and the child has no controlling terminal.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using testsupport::run;
using testsupport::RunOptions;

TEST(Run, PassesExactlyTheGivenEnvironmentDirectoryAndInput) {
  std::string dir = testsupport::makeTempDir();
  auto r = run("/bin/sh", {.args = {"-c", "echo \"$ONLY|$HOME\"; pwd; cat >&2; exit 3"},
                           .env = {{"ONLY", "one"}},
                           .stdinData = "typed\n",
                           .cwd = dir});
  EXPECT_EQ(r.status, 3);
  // $HOME prints empty because ONLY is the whole environment; canonical resolves any symlink in
  // the temporary path to match what pwd prints.
  EXPECT_EQ(r.out, "one|\n" + std::filesystem::canonical(dir).string() + "\n");
  EXPECT_EQ(r.err, "typed\n");
  std::filesystem::remove_all(dir);
}

TEST(Run, StreamsMoreThanAPipeHoldsBothWays) {
  std::string big(1 << 20, 'x');
  // 1 MiB is more than a pipe buffers, so input and output must be interleaved or both sides would
  // block.
  auto r = run("/bin/cat", {.stdinData = big});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(Run, KillsAChildThatOutlivesItsTimeout) {
  auto r = run("/bin/sleep", {.args = {"60"}, .timeoutSeconds = 1});
  // 137: SIGKILL (9) plus 128.
  EXPECT_EQ(r.status, 128 + 9);
}

TEST(Run, ChildHasNoControllingTerminal) {
  // Opening /dev/tty fails in a process without a controlling terminal, so the shell exits
  // nonzero.
  auto r = run("/bin/sh", {.args = {"-c", "exec 3</dev/tty"}});
  EXPECT_NE(r.status, 0);
}

}  // namespace
