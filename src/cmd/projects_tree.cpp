#include "cmd/tree.h"

namespace cmd {

void addOrganizationCommands(cli::Command& root) {
  addGroup(root, "organizations", "Manage organizations", {"orgs", "org"});
}

void addProjectCommands(cli::Command& root) {
  auto& projects = addGroup(root, "projects", "Manage projects", {"proj"});
  addGroup(projects, "members", "Manage project members");
}

void addInitCommand(cli::Command&) {}

}  // namespace cmd
