/*
 * Registers the organization, project and init commands with their names, help text and flags
 * only; `addLeaf` is given no run function here. The `--org-id` flags complete from
 * `Names::Organizations`.
 */
#include "cmd/tree.h"

namespace cmd {

void addOrganizationCommands(cli::Command& root) {
  auto& organizations = addGroup(root, "organizations", "Manage organizations", {"orgs", "org"});
  addOutputFlag(addLeaf(organizations, "list", "List all organizations"));
}

void addProjectCommands(cli::Command& root) {
  auto& projects = addGroup(root, "projects", "Manage projects", {"proj"});
  auto& list = addLeaf(projects, "list", "List all projects");
  completeFlag(list.Flags().StringP("org-id", "", "", "Filter projects to a single organization"),
               Names::Organizations);
  addOutputFlag(list);
  // The same organization filter as on `list`, with completion, but without an output flag.
  completeFlag(addLeaf(projects, "select", "Select the default project from a list")
                   .Flags()
                   .StringP("org-id", "", "", "Filter projects to a single organization"),
               Names::Organizations);
  auto& members = addGroup(projects, "members", "Manage project members");
  addOutputFlag(addLeaf(members, "list", "List all members of a project"));
}

void addInitCommand(cli::Command& root) {
  // The `init` leaf is added bare, with no sign-in or confirmation flags.
  addLeaf(root, "init", "Initialize veskctl with login and default project");
}

}  // namespace cmd
