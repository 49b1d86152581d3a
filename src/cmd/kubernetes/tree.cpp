#include "cmd/auth/tree.h"

#include "cmd/kubernetes/tree.h"

namespace cmd {

void addKubernetesCommands(cli::Command& root) {
  auto& kubernetes = addGroup(root, "kubernetes", "Manage Kubernetes clusters");
  addOutputFlag(addLeaf(kubernetes, "list", "List all Kubernetes clusters",
                        full(runClustersList, needs::project)));
  auto& describe =
      addLeaf(kubernetes, "describe <cluster-name>", "Describe a given Kubernetes cluster",
              full(runClustersDescribe, needs::project), cli::ExactArgs(1));
  addOutputFlag(describe);
  completeArgs(describe, {clusterNames});
  addGetTokenCommand(kubernetes);
  auto& kubeconfig = addLeaf(kubernetes, "kubeconfig <cluster-name>",
                             "Merge kubeconfig for a given cluster with your local kubeconfig",
                             full(runClustersKubeconfig, needs::project), cli::ExactArgs(1));
  addYesFlag(kubeconfig);
  completeArgs(kubeconfig, {clusterNames});
}

}  // namespace cmd
