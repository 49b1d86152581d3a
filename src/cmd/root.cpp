/*
 * Builds the root command, registers every command family on it, and runs it against one
 * process-wide `State`. `Execute` stores the preferences and gRPC client in that state before
 * running. The root's persistent pre-run hook then turns on debug logging if asked and loads the
 * configuration from the preferences and the `--account` flag. Handlers read all three through
 * `state()`.
 */
#include "cmd/root.h"

#include <memory>

#include "cli/flag.h"
#include "logger/logger.h"
#include "update/update.h"

namespace cmd {

State& state() {
  // A function-local static, created on the first call and shared by every command in the run.
  static State s;
  return s;
}

cli::Command& addGroup(cli::Command& parent, const std::string& use, const std::string& shortText,
                       std::vector<std::string> aliases) {
  auto group = std::make_unique<cli::Command>(use, shortText);
  group->Aliases = std::move(aliases);
  // `AddCommand` takes ownership of the new command and returns a reference to it, so callers can
  // go on adding children and flags.
  return parent.AddCommand(std::move(group));
}

cli::Command& addCommand(cli::Command& parent, const std::string& use, const std::string& shortText,
                         cli::Handler run, cli::ArgRule rule, const std::string& longText) {
  auto command = std::make_unique<cli::Command>(use, shortText, longText);
  command->Run = std::move(run);
  command->Args = std::move(rule);
  return parent.AddCommand(std::move(command));
}

namespace {

// Debug logging first, so that loading the configuration can already log.
void persistentPreRun(cli::Command& command, const std::vector<std::string>&) {
  if (command.GetBool("verbose")) {
    logger::EnableDebug();
    Debug("Debug logging enabled");
  }
  // The account flag's value, possibly empty, is passed to `LoadConfig` together with the stored
  // preferences.
  config::CmdOptions options{command.GetString("account")};
  state().configuration = config::LoadConfig(state().preferences, options);
}

std::unique_ptr<cli::Command> newRootCmd() {
  auto root = std::make_unique<cli::Command>(
      "rizevev", "rizevev allows you to interact with resources in your vesk infrastructure");
  root->PersistentPreRun = persistentPreRun;

  addAuthCommands(*root);
  addConfigCommands(*root);
  addDNSCommands(*root);
  addKubernetesCommands(*root);
  addObjectStorageCommands(*root);
  addOrganizationCommands(*root);
  addProjectCommands(*root);

  // Persistent flags are inherited by every subcommand, which is why the pre-run hook can read
  // `verbose` and `account` whichever command ran.
  auto& flags = root->PersistentFlags();
  flags.StringP("account", "a", "", "account name to use");
  flags.StringP("project-id", "p", "", "project ID to use");
  flags.BoolP("verbose", "v", false, "enable debug logging");
  return root;
}

}  // namespace

int Execute(const std::string& version, const config::Preferences& preferences,
            const grpcclient::Client& grpcClient, const std::vector<std::string>& args) {
  auto root = newRootCmd();
  root->Version = version;
  root->VersionTemplate = "rizevev {{.Version}}\n";
  // Both are stored before the tree runs so that the pre-run hook and handlers find them.
  state().preferences = preferences;
  state().grpcClient = grpcClient;

  auto outcome = root->Execute(args);
  // The release step runs whether the command succeeded or not, and is told whether `--version`
  // was given.
  update::ReleaseStep(root->GetBool("version"), version);
  // Any error from the tree becomes exit status 1; success gives 0.
  return outcome.error ? 1 : 0;
}

}  // namespace cmd
