// The command tree and the state one run of the program shares between its commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/grpcclient.h"
#include "cli/command.h"
#include "config/config.h"

namespace cmd {

// Command-layer state: set once at start-up or by the root pre-run hook.
struct State {
  config::Preferences preferences;
  grpcclient::Client grpcClient;
  // The configuration in effect; absent until the pre-run hook has loaded it.
  std::optional<config::Config> configuration;
};
State& state();

// Runs the command tree for `args` (without the program name), then the release
// step. Returns the process's exit status.
int Execute(const std::string& version, const config::Preferences& preferences,
            const grpcclient::Client& grpcClient, const std::vector<std::string>& args);

// Families add their commands to the root.
void addAuthCommands(cli::Command& root);
void addConfigCommands(cli::Command& root);
void addDNSCommands(cli::Command& root);
void addKubernetesCommands(cli::Command& root);
void addObjectStorageCommands(cli::Command& root);
void addOrganizationCommands(cli::Command& root);
void addProjectCommands(cli::Command& root);
// The kubectl credential command; it hangs under both `auth` and `kubernetes`.
void addGetTokenCommand(cli::Command& parent);

// A command with a handler, added to `parent`.
cli::Command& addCommand(cli::Command& parent, const std::string& use, const std::string& shortText,
                         cli::Handler run, cli::ArgRule rule = nullptr,
                         const std::string& longText = "");

// A command group: no handler of its own, so running it prints its help.
cli::Command& addGroup(cli::Command& parent, const std::string& use, const std::string& shortText,
                       std::vector<std::string> aliases = {});

}  // namespace cmd
