#include "cmd/projects/tree.h"

namespace cmd {

void addProjectCommands(cli::Command& root) {
  auto& organizations = addGroup(root, "organizations", "Manage organizations", {"orgs", "org"});
  addOutputFlag(addLeaf(organizations, "list", "List all organizations",
                        full(runOrganizationsList, needs::account)));

  auto& projects = addGroup(root, "projects", "Manage projects", {"proj"});
  auto& list =
      addLeaf(projects, "list", "List all projects", full(runProjectsList, needs::account));
  completeFlag(list.Flags().StringP("org-id", "", "", "Filter projects to a single organization"),
               organizationIDs);
  addOutputFlag(list);
  completeFlag(addLeaf(projects, "select", "Select the default project from a list",
                       full(runProjectsSelect, needs::account))
                   .Flags()
                   .StringP("org-id", "", "", "Filter projects to a single organization"),
               organizationIDs);
  auto& members = addGroup(projects, "members", "Manage project members");
  addOutputFlag(addLeaf(members, "list", "List all members of a project",
                        full(runProjectMembersList, needs::project)));

  auto& init =
      addLeaf(root, "init", "Initialize veskctl with login and default project", full(runInit));
  addNoBrowserFlag(init);
  addYesFlag(init);
}

}  // namespace cmd
