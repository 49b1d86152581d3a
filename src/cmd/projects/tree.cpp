/*
 * Builds the organizations, projects and init commands under the root. Each leaf pairs its run
 * function with `full`, and a `needs::` requirement where it has one. Leaves that list get an
 * output flag, and every `--org-id` flag completes from `organizationIDs`. Usage examples are
 * attached last, to each group, keyed by the subcommand's path below that group.
 */
#include "cmd/projects/tree.h"

namespace cmd {

void addProjectCommands(cli::Command& root) {
  // Three aliases, so `orgs` and `org` reach the same group.
  auto& organizations = addGroup(root, "organizations", "Manage organizations", {"orgs", "org"});
  addOutputFlag(addLeaf(organizations, "list", "List all organizations",
                        full(runOrganizationsList, needs::account)));

  auto& projects = addGroup(root, "projects", "Manage projects", {"proj"});
  auto& list =
      addLeaf(projects, "list", "List all projects", full(runProjectsList, needs::account));
  // `StringP` returns the flag it adds, and `completeFlag` wires that flag to the organization ID
  // name source for shell completion.
  completeFlag(list.Flags().StringP("org-id", "", "", "Filter projects to a single organization"),
               organizationIDs);
  addOutputFlag(list);
  // `select` takes the same organization filter as `list` but prints no listing, so it gets no
  // output flag.
  completeFlag(addLeaf(projects, "select", "Select the default project from a list",
                       full(runProjectsSelect, needs::account))
                   .Flags()
                   .StringP("org-id", "", "", "Filter projects to a single organization"),
               organizationIDs);
  auto& members = addGroup(projects, "members", "Manage project members");
  // Unlike the other leaves here, this one requires a project rather than just an account, since
  // the members belong to one project.
  addOutputFlag(addLeaf(members, "list", "List all members of a project",
                        full(runProjectMembersList, needs::project)));

  // `init` is the only leaf without a `needs` requirement, because it is what signs in and chooses
  // the project in the first place.
  auto& init =
      addLeaf(root, "init", "Initialize veskctl with login and default project", full(runInit));
  addSignInFlags(init);
  addYesFlag(init);
  setExamples(organizations,
              {{"list", "# Organizations you belong to\nrizevev organizations list"}});
  // The key `members list` is a path of two words, because the examples hang on `projects` while
  // the leaf sits one group further down.
  setExamples(projects,
              {
                  {"list",
                   "# Every project you can use; the default one is marked\n"
                   "rizevev projects list\n\n"
                   "# The projects of one organization\n"
                   "rizevev projects list --org-id org-01hzy3k5m8q2w4e6r8t0y2u4i6"},
                  {"select", "# Choose the default project from a list\nrizevev projects select"},
                  {"members list",
                   "# Members of the default project, or of another one\n"
                   "rizevev projects members list\n"
                   "rizevev projects members list -p proj-01hzy3k5m8q2w4e6r8t0y2u4i6"},
              });
  setExamples(root, {{"init",
                      "# First run: sign in, then choose organization and default project\n"
                      "rizevev init\n\n"
                      "# The same on a machine without a browser\n"
                      "rizevev init --no-browser\n\n"
                      "# Or with a code entered on any device\n"
                      "rizevev init --device"}});
}

}  // namespace cmd
