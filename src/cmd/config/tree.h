// The configuration commands' run functions (config.cpp), for the tree
// (tree.cpp): every program runs them, the front among them.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE RunSignature runConfigGetProject, runConfigSetProject,
    runConfigUnsetProject;

}  // namespace cmd
