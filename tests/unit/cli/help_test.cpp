/*
 * Checks the help text, usage, shell completion and completion scripts of the demo command tree by
 * executing it with argument lists and comparing what it writes. Most tests build a fresh tree
 * with clitest::newDemoTree and capture its output through the output helper, which sends both
 * streams into string buffers and fails the test on an error outcome. Completion is tested twice:
 * directly through the __complete argument, and end to end through a bash process that sources the
 * generated script and calls the built program. Hidden commands must stay out of help listings and
 * suggestions, yet still run when named.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "demo_tree.h"

namespace {

// The output of a successful run; the error stream only carries the pre-run trace.
std::string output(cli::Command& root, const std::vector<std::string>& args) {
  // Separate buffers keep anything written to the error stream out of the text that each test
  // compares.
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  auto outcome = root.Execute(args);
  // The streamed message is only evaluated when the check fails, so *outcome.error is read only
  // when an error is present.
  EXPECT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(err.str().empty() || err.str().starts_with("pre-run ")) << err.str();
  return out.str();
}

// Each call builds its own tree, so flags parsed in one call can't carry over into the next.
std::string output(const std::vector<std::string>& args) {
  auto root = clitest::newDemoTree();
  return output(*root, args);
}

// At the root there are only local flags and no Global Flags section, and the children, including
// the generated completion and help commands, appear in name order.
TEST(Help, RootGroup) {
  EXPECT_EQ(output({"--help"}),
            "app manages things\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  dns         Manage DNS\n"
            "  help        Help about any command\n"
            "  keys        Manage access keys\n"
            "\n"
            "Flags:\n"
            "  -a, --account string   account name to use\n"
            "  -h, --help             help for app\n"
            "  -v, --verbose          enable debug logging\n"
            "      --version          version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// Naming a group without a subcommand prints its help instead of failing. The Aliases line starts
// with the command's own name, and flags inherited from the root move to Global Flags; --version
// stays with the root.
TEST(Help, GroupWithAliases) {
  EXPECT_EQ(output({"dns", "zones"}),
            "Manage zones\n"
            "\n"
            "Usage:\n"
            "  app dns zones [command]\n"
            "\n"
            "Aliases:\n"
            "  zones, zone, z\n"
            "\n"
            "Available Commands:\n"
            "  create      Create a zone\n"
            "  list        List zones\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for zones\n"
            "\n"
            "Global Flags:\n"
            "  -a, --account string   account name to use\n"
            "  -v, --verbose          enable debug logging\n"
            "\n"
            "Use \"app dns zones [command] --help\" for more information about a command.\n");
}

// The short -h acts like --help. A runnable leaf shows its long text, puts its argument pattern
// before [flags], shows flag defaults in parentheses and has no closing "Use ... --help" line,
// because it has no subcommands.
TEST(Help, RunnableCommandWithLongText) {
  EXPECT_EQ(output({"dns", "zones", "create", "-h"}),
            "Create a zone.\n"
            "\n"
            "Usage:\n"
            "  app dns zones create <name> [flags]\n"
            "\n"
            "Flags:\n"
            "  -f, --force         skip the checks\n"
            "  -h, --help          help for create\n"
            "      --kind string   zone kind (default \"primary\")\n"
            "  -t, --ttl int32     default TTL (default 3600)\n"
            "\n"
            "Global Flags:\n"
            "  -a, --account string   account name to use\n"
            "  -v, --verbose          enable debug logging\n");
}

// Examples follow the usage line in help, and stay out of the usage after an error.
TEST(Help, ExamplesAfterTheUsageLine) {
  auto root = clitest::newDemoTree();
  // Following the first child three times must lead to dns zones list; if the tree is built in a
  // different order, another command gets the example.
  auto& list = *root->Commands()[0]->Commands()[0]->Commands()[0];
  // In help, each example line is indented by two spaces and blank lines stay empty.
  list.Example = "# Every zone\napp dns zones list\n\n# Fewer\napp dns zones list -v\n";
  EXPECT_EQ(output(*root, {"dns", "zones", "list", "--help"}),
            "List zones\n"
            "\n"
            "Usage:\n"
            "  app dns zones list [flags]\n"
            "\n"
            "Examples:\n"
            "  # Every zone\n"
            "  app dns zones list\n"
            "\n"
            "  # Fewer\n"
            "  app dns zones list -v\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for list\n"
            "\n"
            "Global Flags:\n"
            "  -a, --account string   account name to use\n"
            "  -v, --verbose          enable debug logging\n");
  // UsageString is the text printed after an error, and it must leave the examples out.
  EXPECT_EQ(list.UsageString().find("Examples:"), std::string::npos);
}

TEST(Help, HiddenCommandsAreNotListedOrSuggested) {
  auto root = clitest::newDemoTree();
  // AddCommand takes ownership of the new child and returns a reference to it, so the test can go
  // on setting its fields.
  auto& secret = root->AddCommand(std::make_unique<cli::Command>("dnx", "internal"));
  secret.Hidden = true;
  secret.Run = clitest::report;
  EXPECT_EQ(output(*root, {"--help"}).find("dnx"), std::string::npos);
  // A hidden command still runs when named; the expected line is what clitest::report writes for
  // the path app dnx and the argument a.
  EXPECT_EQ(output(*root, {"dnx", "a"}), "run app dnx [a]\n");

  // The outcome isn't checked, only the printed error. dnx and dns are each one letter away from
  // dnz, yet only the visible dns is suggested.
  std::ostringstream err;
  root->SetErr(err);
  root->Execute({"dnz"});
  EXPECT_EQ(err.str(),
            "Error: unknown command \"dnz\" for \"app\"\n\nDid you mean this?\n\tdns\n\n"
            "Run 'app --help' for usage.\n");
}

// The last word is the one being completed, and an empty word or no word at all lists every
// visible child. Leading flags such as -v are skipped, aliases such as zone resolve, flag values
// complete, and --account=b completes to the whole --account=bob. Completion must not trigger the
// pre-run hook, so here the error stream has to stay empty.
TEST(Completion, ListsCommandsOrFlagsWithoutPreRun) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"d"}, "dns\n"},
      {{""}, "completion\ndns\nhelp\nkeys\n"},
      {{}, "completion\ndns\nhelp\nkeys\n"},
      {{"-v", "dns", ""}, "records\nzones\n"},
      {{"dns", "zone", "c"}, "create\n"},
      {{"completion", ""}, "bash\nfish\nzsh\n"},
      {{"dns", "zones", "create", "--t"}, "--ttl\n"},
      {{"dns", "zones", "create", "-"},
       "--account\n-a\n--force\n-f\n--help\n-h\n--kind\n--ttl\n-t\n--verbose\n-v\n"},
      {{"--v"}, "--verbose\n--version\n"},
      {{"-a", ""}, "alice\nbob\n"},
      {{"--account=b"}, "--account=bob\n"},
      {{"dns", "records", "create", ""}, "example.com\nexample.org\n"},
      {{"dns", "records", "create", "-a", "x", "example.com", "A"}, "A\nAAAA\n"},
      {{"dns", "records", "create", "example.com", "A", "1.2.3.4", ""}, ""},
      {{"dns", "zones", "create", "x", "--kind", ""}, "primary\nsecondary\n"},
      {{"dns", "zones", "create", "--kind=s"}, "--kind=secondary\n"},
      {{"--account", "x", "k"}, "keys\n"},
      {{"dns", "zones", "list", ""}, ""},
      {{"dns", "zones", "x", ""}, ""},
      {{"foo", ""}, ""},
  };
  for (const auto& [words, want] : cases) {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), words.begin(), words.end());
    // A fresh tree for each case keeps each completion independent of the ones before it.
    auto root = clitest::newDemoTree();
    std::ostringstream out, err;
    root->SetOut(out);
    root->SetErr(err);
    EXPECT_FALSE(root->Execute(args).error);
    // Every expected answer ends with the same ":4" line, which is appended here instead of being
    // written out in each case.
    EXPECT_EQ(out.str(), want + ":4\n") << ::testing::PrintToString(words);
    EXPECT_EQ(err.str(), "");
  }
}

// Runs a bash script with an emptied environment whose PATH holds only the demo program's build
// directory and the system bin directories, and returns what it writes to stdout. Because the
// script is wrapped in single quotes, it must not contain a single quote itself.
std::string shell(const std::string& script) {
  const std::string command =
      "env -i PATH='" DEMO_APP_DIR ":/usr/bin:/bin' bash -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The exit status is ignored; a failing script shows up only as different output.
  pclose(pipe);
  return out;
}

// Each case sets COMP_WORDS and COMP_CWORD as bash does before calling a completion function, then
// prints COMPREPLY joined by spaces and the registered complete line, which must bind
// _app_complete to app. The last case completes the word at index 2 while words follow it, and
// only records and zones must come back.
TEST(Completion, BashScriptCompletesThroughTheProgram) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"COMP_WORDS=(app dn); COMP_CWORD=1", "dns"},
      {"COMP_WORDS=(app \"\"); COMP_CWORD=1", "completion dns help keys"},
      {"COMP_WORDS=(app); COMP_CWORD=1", "completion dns help keys"},
      {"COMP_WORDS=(app -v dns zones c); COMP_CWORD=4", "create"},
      {"COMP_WORDS=(app dns zones create --t); COMP_CWORD=4", "--ttl"},
      {"COMP_WORDS=(app dns \"\" create x); COMP_CWORD=2", "records zones"},
  };
  for (const auto& [words, want] : cases) {
    EXPECT_EQ(shell("source <(app completion bash); " + words +
                    "; _app_complete; echo \"${COMPREPLY[@]}\"; complete -p app"),
              want + "\ncomplete -F _app_complete app\n")
        << words;
  }
}

// The zsh and fish scripts must use the program's name when they register themselves and must call
// back into app __complete.
TEST(Completion, ScriptsNameTheProgram) {
  const std::string zsh = output({"completion", "zsh"});
  EXPECT_TRUE(zsh.starts_with("#compdef app\ncompdef _app app\n")) << zsh;
  EXPECT_NE(zsh.find("app __complete"), std::string::npos);
  const std::string fish = output({"completion", "fish"});
  EXPECT_NE(fish.find("complete -c app -f -a '(__app_complete)'"), std::string::npos) << fish;
  EXPECT_NE(fish.find("app __complete"), std::string::npos);
}

}  // namespace
