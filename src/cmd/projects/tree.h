// The project, organization and init commands' run functions and name
// source (projects.cpp, init.cpp), for the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE Result runOrganizationsList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runProjectsList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runProjectsSelect(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runProjectMembersList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runInit(Context& ctx, const Args& args);

RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> organizationIDs(Context& ctx,
                                                                  const std::string& typed);

}  // namespace cmd
