/*
 * Builds the kubernetes group with the same leaves as tree.cpp, but the leaves get no run
 * function, completion uses Names::Clusters, and there is neither a yes flag nor examples.
 */
#include "cmd/tree.h"

namespace cmd {

void addKubernetesCommands(cli::Command& root) {
  auto& kubernetes = addGroup(root, "kubernetes", "Manage Kubernetes clusters");
  addOutputFlag(addLeaf(kubernetes, "list", "List all Kubernetes clusters"));
  auto& describe = addLeaf(kubernetes, "describe <cluster-name>",
                           "Describe a given Kubernetes cluster", cli::ExactArgs(1));
  addOutputFlag(describe);
  completeArgs(describe, {Names::Clusters});
  addGetTokenCommand(kubernetes);
  completeArgs(
      addLeaf(kubernetes, "kubeconfig <cluster-name>",
              "Merge kubeconfig for a given cluster with your local kubeconfig", cli::ExactArgs(1)),
      {Names::Clusters});
}

}  // namespace cmd
