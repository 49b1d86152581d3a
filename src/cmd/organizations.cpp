/*
 * Adds the organizations group, also reachable as orgs or org.
 */
#include "cmd/root.h"

namespace cmd {

void addOrganizationCommands(cli::Command& root) {
  addGroup(root, "organizations", "Manage organizations", {"orgs", "org"});
}

}  // namespace cmd
