// The configuration commands' run functions (config.cpp), for the tree
// (tree.cpp): every program runs them, the front among them.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE Result runConfigGetProject(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runConfigSetProject(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runConfigUnsetProject(Context& ctx, const Args& args);

}  // namespace cmd
