/*
 * Tests cli::Command end to end by running argument lists through the shared demo tree. Each run
 * checks what lands on the output and error streams and which command was reached. Every run
 * builds a fresh tree and captures both streams, so no flag values or output carry over from one
 * case to the next. The tables cover where flags may appear, how errors are ordered against the
 * pre-run hook, unknown-command suggestions, help and version output, and a runnable root. The
 * last test reads flag values back through the accessors.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "demo_tree.h"

namespace {

// Holds everything one Execute call leaves behind. The reached command's path, usage and help are
// captured so that tests can compare output against them instead of repeating them.
struct Result {
  std::string out;
  std::string err;
  std::optional<std::string> error;
  std::string executed;  // path of the command found
  std::string usage;     // its usage text
  std::string help;      // its help text
};

// Dereferences outcome.executed without a check, so it relies on Execute naming a reached command
// even when the call fails.
Result run(const std::vector<std::string>& args) {
  auto root = clitest::newDemoTree();
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  auto outcome = root->Execute(args);
  return {out.str(),
          err.str(),
          outcome.error,
          outcome.executed->CommandPath(),
          outcome.executed->UsageString(),
          outcome.executed->HelpString()};
}

TEST(Execute, RunsTheHandlerWithFlagsAnywhere) {
  // The rows show flags accepted before, between and after the command words, and the zone and z
  // aliases resolving to the canonical zones path. They also show -- turning -weird into an
  // argument, and values for both required flags letting keys list run.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-v", "dns", "zone", "create", "--ttl=300", "example.com", "-f"},
       "pre-run create verbose=1 account=\nrun app dns zones create [example.com]\n"
       "ttl=300 force=1 changed=1\n"},
      {{"dns", "-a", "acme", "z", "create", "x"},
       "pre-run create verbose=0 account=acme\nrun app dns zones create [x]\n"
       "ttl=3600 force=0 changed=0\n"},
      {{"dns", "zones", "create", "--", "-weird"},
       "pre-run create verbose=0 account=\nrun app dns zones create [-weird]\n"
       "ttl=3600 force=0 changed=0\n"},
      {{"--account", "acme", "dns", "zones", "list", "x", "--verbose", "y"},
       "pre-run list verbose=1 account=acme\nrun app dns zones list [x y]\n"},
      {{"dns", "records", "create", "www", "A", "192.0.2.1", "192.0.2.2"},
       "pre-run create verbose=0 account=\nrun app dns records create [www A 192.0.2.1 "
       "192.0.2.2]\n"},
      {{"keys", "list", "--bucket", "b", "-u", "7"},
       "pre-run list verbose=0 account=\nrun app keys list []\n"},
  };
  for (const auto& [args, want] : cases) {
    Result r = run(args);
    EXPECT_FALSE(r.error) << ::testing::PrintToString(args) << ": " << *r.error;
    // The pre-run hook writes to the error stream and handlers write to the output, so err + out
    // reads in call order.
    EXPECT_EQ(r.err + r.out, want);
    EXPECT_TRUE(r.err.starts_with("pre-run ")) << r.err;
  }
}

TEST(Execute, ErrorsPrintTheErrorThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string executed;
    bool preRun;  // argument errors come before the pre-run hook, required flags after it
  };
  // A flag unknown to the reached command fails even if another command defines it: --version
  // exists only on the root, and -t only on create.
  const std::vector<Case> cases = {
      {{"dns", "zones", "create"}, "accepts 1 arg(s), received 0", "app dns zones create", false},
      {{"dns", "zones", "create", "a", "b"},
       "accepts 1 arg(s), received 2",
       "app dns zones create",
       false},
      {{"dns", "records", "create", "www", "A"},
       "requires at least 3 arg(s), only received 2",
       "app dns records create",
       false},
      {{"dns", "--version"}, "unknown flag: --version", "app dns", false},
      {{"dns", "zones", "list", "-t", "5"},
       "unknown shorthand flag: 't' in -t",
       "app dns zones list",
       false},
      {{"dns", "zones", "create", "x", "-t", "abc"},
       "invalid argument \"abc\" for \"-t, --ttl\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax",
       "app dns zones create",
       false},
      {{"keys", "list"}, "required flag(s) \"bucket\", \"user-id\" not set", "app keys list", true},
      {{"keys", "list", "-u", "7"}, "required flag(s) \"bucket\" not set", "app keys list", true},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(r.error) << label;
    EXPECT_EQ(*r.error, c.error);
    EXPECT_EQ(r.executed, c.executed);
    // The error stream holds, in order, the pre-run line when the hook ran, the Error line, and
    // the reached command's full usage text followed by a blank line.
    EXPECT_EQ(r.err, std::string(c.preRun ? "pre-run list verbose=0 account=\n" : "") +
                         "Error: " + c.error + "\n" + r.usage + "\n")
        << label;
    EXPECT_EQ(r.out, "") << label;
  }
}

TEST(Execute, UnknownCommandUnderAnyGroup) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string executed;  // the group that rejects the word
  };
  // Suggestions come from the rejecting group's own subcommands. A misspelling (dsn), an
  // upper-case prefix (KE) and a prefix (co) each get one, but hlp gets none. Aliases and flag
  // values are passed over before the unknown word is found.
  const std::vector<Case> cases = {
      {{"foo"}, "unknown command \"foo\" for \"app\"", "app"},
      {{"dsn", "zones"},
       "unknown command \"dsn\" for \"app\"\n\nDid you mean this?\n\tdns\n",
       "app"},
      {{"-v", "KE", "list"},
       "unknown command \"KE\" for \"app\"\n\nDid you mean this?\n\tkeys\n",
       "app"},
      {{"-a", "acme", "co"},
       "unknown command \"co\" for \"app\"\n\nDid you mean this?\n\tcompletion\n",
       "app"},
      {{"hlp"}, "unknown command \"hlp\" for \"app\"", "app"},
      {{"dns", "foo"}, "unknown command \"foo\" for \"app dns\"", "app dns"},
      {{"dns", "zone", "lst", "x"},
       "unknown command \"lst\" for \"app dns zones\"\n\nDid you mean this?\n\tlist\n",
       "app dns zones"},
      {{"-v", "dns", "record", "create", "www"},
       "unknown command \"record\" for \"app dns\"\n\nDid you mean this?\n\trecords\n",
       "app dns"},
      {{"keys", "--bucket", "b", "lsit"},
       "unknown command \"lsit\" for \"app keys\"\n\nDid you mean this?\n\tlist\n",
       "app keys"},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(r.error) << label;
    EXPECT_EQ(*r.error, c.error);
    EXPECT_EQ(r.executed, c.executed);
    // Unknown commands end with a pointer to --help on the rejecting group instead of the usage
    // text.
    EXPECT_EQ(r.err, "Error: " + c.error + "\nRun '" + c.executed + " --help' for usage.\n");
    EXPECT_EQ(r.out, "") << label;
  }
}

TEST(Execute, HelpAndGroupsPrintHelpWithoutPreRun) {
  // Groups without a handler, and -h or --help, print help and skip the pre-run hook. Help wins
  // even over the extra argument that would fail create's ExactArgs(1), and -vh sets both flags in
  // one cluster. completion is reached although newDemoTree never adds it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "app"},
      {{"-v"}, "app"},
      {{"dns"}, "app dns"},
      {{"dns", "zones"}, "app dns zones"},
      {{"dns", "zones", "create", "--help"}, "app dns zones create"},
      {{"dns", "zones", "create", "a", "b", "-h"}, "app dns zones create"},
      {{"keys", "list", "-vh"}, "app keys list"},
      {{"completion"}, "app completion"},
  };
  for (const auto& [args, want] : cases) {
    Result r = run(args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_FALSE(r.error) << label;
    EXPECT_EQ(r.executed, want) << label;
    // Help goes to the output stream and matches the reached command's HelpString exactly.
    EXPECT_EQ(r.out, r.help) << label;
    EXPECT_EQ(r.err, "") << label;
  }
}

TEST(Execute, VersionOnlyOnTheRoot) {
  // --version is a root flag, and --version=true counts the same. The output follows
  // VersionTemplate, which the last part of the test replaces on a fresh tree.
  Result r = run({"--version"});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.out, "app 1.2.3\n");

  r = run({"-a", "x", "--version=true"});
  EXPECT_EQ(r.out, "app 1.2.3\n");

  auto root = clitest::newDemoTree();
  root->VersionTemplate = "{{.Name}} version {{.Version}}\n";
  std::ostringstream out;
  root->SetOut(out);
  root->Execute({"--version"});
  EXPECT_EQ(out.str(), "app version 1.2.3\n");
}

TEST(Execute, HelpCommand) {
  // The help command runs the pre-run hook, unlike --help, and prints the help of the command its
  // arguments name.
  Result r = run({"help", "dns", "zones"});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.executed, "app help");
  Result zones = run({"dns", "zones"});
  EXPECT_EQ(r.out, zones.help);
  EXPECT_EQ(r.err, "pre-run help verbose=0 account=\n");

  // Unknown topics are not an error. A message listing the words in backquotes goes to the error
  // stream, followed by the root usage.
  r = run({"help", "foo", "bar"});
  EXPECT_FALSE(r.error);
  Result root = run({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "pre-run help verbose=0 account=\nUnknown help topic [`foo` `bar`]\n" + root.usage);
}

TEST(Execute, RunnableRootTakesArguments) {
  // A root with a handler and no subcommands takes positional words. Flags may sit between them,
  // and -q is removed from the arguments the handler receives.
  cli::Command root("solo [file]", "a single command");
  root.Flags().BoolP("quiet", "q", false, "say less");
  std::vector<std::string> got;
  root.Run = [&](cli::Command&, const std::vector<std::string>& args) { got = args; };
  std::ostringstream out, err;
  root.SetOut(out);
  root.SetErr(err);
  EXPECT_FALSE(root.Execute({"a", "-q", "b"}).error);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.str() + err.str(), "");
  // The help flag is added to the root automatically, and descriptions start three spaces past the
  // widest flag column.
  EXPECT_EQ(root.UsageString(),
            "Usage:\n  solo [file] [flags]\n\nFlags:\n"
            "  -h, --help    help for solo\n"
            "  -q, --quiet   say less\n");
}

TEST(Command, FlagAccessors) {
  // Flags are read from the reached command after the run, so the values parsed there are visible.
  auto root = clitest::newDemoTree();
  std::ostringstream sink;
  root->SetOut(sink);
  auto outcome = root->Execute({"dns", "zones", "create", "x", "-a", "acme", "-t", "0x10"});
  ASSERT_FALSE(outcome.error);
  cli::Command& create = *outcome.executed;
  EXPECT_EQ(create.GetString("account"), "acme");
  // 0x10 is parsed as hexadecimal, giving 16.
  EXPECT_EQ(create.GetInt32("ttl"), 16);
  // account is a persistent flag of the root, yet it reads as changed through create.
  EXPECT_TRUE(create.Changed("account"));
  EXPECT_FALSE(create.Changed("verbose"));
  // Asking for a flag under the wrong type, or by a name that does not exist, throws
  // std::invalid_argument. Marking an unknown flag as required does the same.
  EXPECT_THROW(create.GetBool("ttl"), std::invalid_argument);
  EXPECT_THROW(create.GetString("nope"), std::invalid_argument);
  EXPECT_THROW(create.MarkFlagRequired("nope"), std::invalid_argument);
}

}  // namespace
