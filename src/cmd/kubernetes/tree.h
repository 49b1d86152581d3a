// The cluster commands' run functions and name source (clusters.cpp), for
// the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE RunSignature runClustersList, runClustersDescribe, runClustersKubeconfig;

RIZEVEV_LINKED_ELSEWHERE NameSignature clusterNames;

}  // namespace cmd
