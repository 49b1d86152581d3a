/*
 * Builds the `config` group with get, set and unset subgroups, each holding one `project` leaf
 * that the front runs. Only `set project` takes an argument, exactly one, completed from
 * projectIDs. Examples are keyed by the path below `config`.
 */
#include "cmd/config/tree.h"

namespace cmd {

void addConfigCommands(cli::Command& root) {
  auto& configCmd = addGroup(root, "config", "Manage veskctl configuration");
  addLeaf(addGroup(configCmd, "get", "Get a configuration value"), "project",
          "Get the default project", front(runConfigGetProject));
  // cli::ExactArgs(1) guarantees that runConfigSetProject can read args[0].
  completeArgs(
      addLeaf(addGroup(configCmd, "set", "Set a configuration value"), "project <project-id>",
              "Set the default project", front(runConfigSetProject), cli::ExactArgs(1)),
      {projectIDs});
  addLeaf(addGroup(configCmd, "unset", "Unset a configuration value"), "project",
          "Unset the default project", front(runConfigUnsetProject));
  // Each key is the leaf's path below `config`, such as "set project".
  setExamples(configCmd,
              {
                  {"get project", "# Show the default project\nrizevev config get project"},
                  {"set project",
                   "# Make a project the default (not checked against the platform)\n"
                   "rizevev config set project proj-01hzy3k5m8q2w4e6r8t0y2u4i6\n\n"
                   "# Choose it from a list instead\n"
                   "rizevev projects select"},
                  {"unset project",
                   "# Forget the default project; the next project-scoped command asks\n"
                   "rizevev config unset project"},
              });
}

}  // namespace cmd
