// A small command tree shared by the framework's tests and the demo program
// that the completion test drives through a real shell.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace clitest {

// Handlers report on the command's output stream what they were called with.
inline void report(cli::Command& cmd, const std::vector<std::string>& args) {
  // Writing through OutOrStdout lets tests capture the line with SetOut. The printed path is the
  // canonical one, so an alias such as z still reports zones.
  std::ostream& out = cmd.OutOrStdout();
  out << "run " << cmd.CommandPath() << " [";
  // Arguments are separated by single spaces with no trailing space, and no arguments give [].
  for (size_t i = 0; i < args.size(); ++i) out << (i ? " " : "") << args[i];
  out << "]\n";
}

inline std::unique_ptr<cli::Command> newDemoTree() {
  auto root = std::make_unique<cli::Command>("app", "app manages things");
  root->Version = "1.2.3";
  // Only the root gets a version. {{.Version}} is filled from Version, giving app 1.2.3.
  root->VersionTemplate = "app {{.Version}}\n";
  // On the error stream, so that scripts printed on the output stay clean.
  root->PersistentPreRun = [](cli::Command& cmd, const std::vector<std::string>&) {
    // Reads the persistent flags from the command being run and prints its own name rather than
    // its path. This is how tests see which leaf ran, for example pre-run create.
    cmd.ErrOrStderr() << "pre-run " << cmd.Name() << " verbose=" << cmd.GetBool("verbose")
                      << " account=" << cmd.GetString("account") << "\n";
    return true;
  };

  auto& dns = root->AddCommand(std::make_unique<cli::Command>("dns", "Manage DNS"));
  auto& zones = dns.AddCommand(std::make_unique<cli::Command>("zones", "Manage zones"));
  zones.Aliases = {"zone", "z"};
  auto& list = zones.AddCommand(std::make_unique<cli::Command>("list", "List zones"));
  list.Run = report;
  auto& create = zones.AddCommand(
      std::make_unique<cli::Command>("create <name>", "Create a zone", "Create a zone.\n\n"));
  // Takes exactly one name. Zero or two names give accepts 1 arg(s), received N.
  create.Args = cli::ExactArgs(1);
  create.Flags().Int32P("ttl", "t", 3600, "default TTL");
  create.Flags().BoolP("force", "f", false, "skip the checks");
  // Choices limits --kind to the two listed values.
  create.Flags().StringP("kind", "", "primary", "zone kind").Choices = {"primary", "secondary"};
  create.Run = [](cli::Command& cmd, const std::vector<std::string>& args) {
    report(cmd, args);
    cmd.OutOrStdout() << "ttl=" << cmd.GetInt32("ttl") << " force=" << cmd.GetBool("force")
                      << " changed=" << cmd.Changed("ttl") << "\n";
  };
  auto& records = dns.AddCommand(std::make_unique<cli::Command>("records", "Manage record sets"));
  auto& recordCreate = records.AddCommand(
      std::make_unique<cli::Command>("create <name> <type> <value>...", "Create a record set"));
  recordCreate.Args = cli::MinimumNArgs(3);
  // Offers candidates for the positional being typed: zone names for the first, record types for
  // the second, and none after that.
  recordCreate.ValidArgsFunction = [](const cli::Command&, const std::vector<std::string>& args,
                                      const std::string&) -> std::vector<std::string> {
    if (args.empty()) return {"example.com", "example.org"};
    if (args.size() == 1) return {"A", "AAAA"};
    return {};
  };
  recordCreate.Run = report;

  auto& keys = root->AddCommand(std::make_unique<cli::Command>("keys", "Manage access keys"));
  auto& keyList = keys.AddCommand(std::make_unique<cli::Command>("list", "List access keys"));
  keyList.Flags().StringP("user-id", "u", "", "user ID");
  keyList.Flags().StringP("bucket", "", "", "bucket name");
  // user-id is marked required first, yet the missing-flags error lists bucket before user-id.
  keyList.MarkFlagRequired("user-id");
  keyList.MarkFlagRequired("bucket");
  keyList.Run = report;

  // Global flags come last, after the tree, as a program adds them.
  root->PersistentFlags().StringP("account", "a", "", "account name to use").Complete =
      [](const cli::Command&, const std::vector<std::string>&, const std::string&) {
        // Returns the same fixed pair of names whatever the command, arguments or typed prefix.
        return std::vector<std::string>{"alice", "bob"};
      };
  root->PersistentFlags().BoolP("verbose", "v", false, "enable debug logging");
  return root;
}

}  // namespace clitest
