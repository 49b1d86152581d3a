#include "cmd/config/tree.h"

namespace cmd {

void addConfigCommands(cli::Command& root) {
  auto& configCmd = addGroup(root, "config", "Manage veskctl configuration");
  addLeaf(addGroup(configCmd, "get", "Get a configuration value"), "project",
          "Get the default project", front(runConfigGetProject));
  completeArgs(
      addLeaf(addGroup(configCmd, "set", "Set a configuration value"), "project <project-id>",
              "Set the default project", front(runConfigSetProject), cli::ExactArgs(1)),
      {projectIDs});
  addLeaf(addGroup(configCmd, "unset", "Unset a configuration value"), "project",
          "Unset the default project", front(runConfigUnsetProject));
}

}  // namespace cmd
