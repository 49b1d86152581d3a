// Local settings: the default project, without contacting the platform.
#include <iostream>

#include "cli/command.h"
#include "cmd/frame.h"
#include "visual/visual.h"

namespace cmd {

namespace {

void runConfigGetProject(cli::Command&, const std::vector<std::string>&) {
  const auto& projectID = configuration().ProjectID;
  if (projectID.empty()) {
    visual::PrintInfo(
        "No default project configured. Set one with 'veskctl config set project <project-id>'.");
    return;
  }
  std::cout << projectID << '\n';
}

void runConfigSetProject(cli::Command&, const std::vector<std::string>& args) {
  if (auto saved = configuration().SetProjectID(args[0]); !saved) {
    visual::FatalError("Failed to set project: " + saved.error().message);
  }
  visual::PrintSuccess("Default project set to " + args[0]);
}

void runConfigUnsetProject(cli::Command&, const std::vector<std::string>&) {
  if (auto cleared = configuration().ClearProjectID(); !cleared) {
    visual::FatalError("Failed to unset project: " + cleared.error().message);
  }
  visual::PrintSuccess("Default project has been unset");
}

}  // namespace

void addConfigCommands(cli::Command& root) {
  auto& configCmd = addGroup(root, "config", "Manage veskctl configuration");
  addCommand(addGroup(configCmd, "get", "Get a configuration value"), "project",
             "Get the default project", runConfigGetProject);
  addCommand(addGroup(configCmd, "set", "Set a configuration value"), "project <project-id>",
             "Set the default project", runConfigSetProject, cli::ExactArgs(1));
  addCommand(addGroup(configCmd, "unset", "Unset a configuration value"), "project",
             "Unset the default project", runConfigUnsetProject);
}

}  // namespace cmd
