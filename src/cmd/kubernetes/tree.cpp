/*
 * Builds the kubernetes command group: list, describe, get-token and kubeconfig. The list,
 * describe and kubeconfig leaves are bound through full() to their run functions in clusters.cpp
 * and registered with needs::project. describe and kubeconfig take exactly one cluster name,
 * completed on Tab from clusterNames; list and describe take the output flag for JSON, and
 * kubeconfig the yes flag for its merge question. The examples are keyed by leaf name.
 */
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
  // get-token is built by the auth family (cmd/auth/tree.h) and attached here as a child of the
  // kubernetes group.
  addGetTokenCommand(kubernetes);
  auto& kubeconfig = addLeaf(kubernetes, "kubeconfig <cluster-name>",
                             "Merge kubeconfig for a given cluster with your local kubeconfig",
                             full(runClustersKubeconfig, needs::project), cli::ExactArgs(1));
  addYesFlag(kubeconfig);
  completeArgs(kubeconfig, {clusterNames});
  // Each key names a leaf of this group, so the get-token entry describes a leaf built in
  // cmd/auth/tree.h.
  setExamples(
      kubernetes,
      {
          {"list", "# Clusters of the project in effect\nrizevev kubernetes list"},
          {"describe", "# Details of one cluster\nrizevev kubernetes describe prod"},
          {"get-token",
           "# kubectl runs this itself through the kubeconfig that 'kubeconfig' merges;\n"
           "# to see what it gets:\n"
           "rizevev kubernetes get-token"},
          {"kubeconfig",
           "# Merge the cluster's credentials into ~/.kube/config (asks first), then use kubectl\n"
           "rizevev kubernetes kubeconfig prod\n"
           "kubectl get nodes\n\n"
           "# Into another file, without the question\n"
           "KUBECONFIG=$HOME/.kube/prod.yaml rizevev kubernetes kubeconfig prod --yes"},
      });
}

}  // namespace cmd
