// The project, organization and init commands' run functions and name
// source (projects.cpp, init.cpp), for the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE RunSignature runOrganizationsList, runProjectsList, runProjectsSelect,
    runProjectMembersList, runInit;

RIZEVEV_LINKED_ELSEWHERE NameSignature organizationIDs;

}  // namespace cmd
