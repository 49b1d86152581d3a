// Linked as the front program is, with the command tree's library alone: a leaf
// that the front runs must find its run function here, or the front would hand
// its own command over to another program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tree.h"

namespace {

struct Leaves {
  std::vector<std::string> front, elsewhere;
};

void collect(const cli::Command& command, Leaves& leaves) {
  for (const auto& child : command.Commands()) collect(*child, leaves);
  const auto* leaf = command.Run.target<cmd::Leaf>();
  if (leaf == nullptr) return;
  if (leaf->program == cmd::Program::Front) {
    leaves.front.push_back(command.CommandPath());
    EXPECT_NE(leaf->run, nullptr) << command.CommandPath() << " runs in the front, which lacks it";
  } else {
    leaves.elsewhere.push_back(command.CommandPath());
    // Proves the linking: another program's function is not here.
    EXPECT_EQ(leaf->run, nullptr) << command.CommandPath();
  }
}

TEST(FrontProgram, LinksTheRunFunctionOfEveryFrontLeafAndNoOther) {
  auto root = cmd::newRootCmd();
  Leaves leaves;
  collect(*root, leaves);
  EXPECT_FALSE(leaves.front.empty());
  EXPECT_FALSE(leaves.elsewhere.empty());
}

}  // namespace
