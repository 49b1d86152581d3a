#include "cmd/root.h"

namespace cmd {

void addProjectCommands(cli::Command& root) {
  auto& projects = addGroup(root, "projects", "Manage projects", {"proj"});
  addGroup(projects, "members", "Manage project members");
}

}  // namespace cmd
