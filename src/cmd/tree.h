// The command tree: names, texts, argument rules and flags of every command,
// defined once. Run functions are bound to it by command path (see Handlers), so
// the tree can be built by a program that runs only some of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/context.h"

namespace cmd {

// The whole tree, global flags included; leaves are not yet bound to run functions.
std::unique_ptr<cli::Command> newRootCmd();

// A command that runs: its run function is bound by its path.
cli::Command& addLeaf(cli::Command& parent, const std::string& use, const std::string& shortText,
                      cli::ArgRule rule = nullptr, const std::string& longText = "");

// A command group: no run function, so running it prints its help.
cli::Command& addGroup(cli::Command& parent, const std::string& use, const std::string& shortText,
                       std::vector<std::string> aliases = {});

// `--output`/`-o` (table, the default, or json) on a command that prints API resources.
void addOutputFlag(cli::Command& command);

// Whether the command has --output and was asked for json.
bool jsonOutput(cli::Command& command);

// Where names of platform resources complete: the positional arguments of
// `command` (the kinds in order) or the value of `flag`. The mark is a
// NameCompletion, which Execute replaces: in the full program by the fetch of
// the names, in the front by handing the completion over to the full program.
void completeArgs(cli::Command& command, std::vector<Names> kinds);
void completeFlag(cli::Flag& flag, Names kind);

struct NameCompletion {
  std::vector<Names> kinds;  // a flag's: one
  // Unbound, it completes nothing.
  std::vector<std::string> operator()(const cli::Command&, const std::vector<std::string>&,
                                      const std::string&) const {
    return {};
  }
};

// "dns zones list" for `rizevev dns zones list`.
std::string handlerPath(const cli::Command& command);

// Families add their commands to the root.
void addAuthCommands(cli::Command& root);
void addConfigCommands(cli::Command& root);
void addDNSCommands(cli::Command& root);
void addKubernetesCommands(cli::Command& root);
void addObjectStorageCommands(cli::Command& root);
void addOrganizationCommands(cli::Command& root);
void addProjectCommands(cli::Command& root);
void addInitCommand(cli::Command& root);
// The kubectl credential command; it hangs under both `auth` and `kubernetes`.
void addGetTokenCommand(cli::Command& parent);

}  // namespace cmd
