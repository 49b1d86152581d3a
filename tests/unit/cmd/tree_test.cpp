// Every leaf of the tree is bound to a run function in the program that links
// every command, and names the program that runs it.
#include "cmd/tree.h"

#include <gtest/gtest.h>

#include <set>

namespace {

void expectBound(const cli::Command& command, std::set<std::string>& session) {
  for (const auto& child : command.Commands()) expectBound(*child, session);
  if (!command.Run) return;
  const auto* leaf = command.Run.target<cmd::Leaf>();
  ASSERT_NE(leaf, nullptr) << command.CommandPath();
  EXPECT_NE(leaf->run, nullptr) << command.CommandPath();
  if (leaf->program != cmd::Program::Session) return;
  session.insert(command.CommandPath());
  // The session program links the sign-in but not the project's set-up.
  EXPECT_NE(leaf->need, cmd::Need::Project) << command.CommandPath();
}

TEST(Tree, EveryLeafHasItsRunFunctionAndTheSessionProgramRunsSignInAndRenewal) {
  auto root = cmd::newRootCmd();
  std::set<std::string> session;
  expectBound(*root, session);
  EXPECT_EQ(session, (std::set<std::string>{"rizevev auth login", "rizevev auth logout",
                                            "rizevev auth get-token",
                                            "rizevev kubernetes get-token", "rizevev auth token"}));
}

// A platform command that forgot to declare its need for an account would send no
// token at all; `init` signs in by itself.
void expectAccountNeeded(const cli::Command& command, std::set<std::string>& without) {
  for (const auto& child : command.Commands()) expectAccountNeeded(*child, without);
  const auto* leaf = command.Run.target<cmd::Leaf>();
  if (leaf == nullptr || leaf->program != cmd::Program::Full) return;
  if (leaf->need == cmd::Need::Nothing) without.insert(command.CommandPath());
}

TEST(Tree, EveryPlatformCommandButInitNeedsAnAccount) {
  std::set<std::string> without;
  expectAccountNeeded(*cmd::newRootCmd(), without);
  EXPECT_EQ(without, std::set<std::string>{"rizevev init"});
}

// Help and the manual pages show each leaf's examples: at least one runs the leaf itself.
void expectExamples(const cli::Command& command) {
  for (const auto& child : command.Commands()) expectExamples(*child);
  if (!command.Run) return;
  const std::string run = "\n" + command.CommandPath();
  EXPECT_NE(("\n" + command.Example).find(run), std::string::npos) << command.CommandPath();
}

TEST(Tree, EveryLeafHasExamplesThatRunIt) { expectExamples(*cmd::newRootCmd()); }

}  // namespace
