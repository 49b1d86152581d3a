// The cluster commands' run functions and name source (clusters.cpp), for
// the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE Result runClustersList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runClustersDescribe(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runClustersKubeconfig(Context& ctx, const Args& args);

RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> clusterNames(Context& ctx,
                                                               const std::string& typed);

}  // namespace cmd
