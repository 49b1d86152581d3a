// The KubernetesClusterService methods the cluster commands and name completion call.
#include "cmd/kubernetes/api.h"

#include "cmd/rpc.h"
#include "vesk/api/v1/kubernetes_clusters_service.grpc.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

namespace {

// The selector that listAll and every generated call use to reach the cluster service stub on the
// shared client.
v1::KubernetesClusterService::Stub& clusters(client::Client& api) {
  return *api.Kubernetes.Clusters;
}

}  // namespace

std::expected<std::vector<v1::KubernetesCluster>, util::Error> listClusters(
    Context& ctx, const std::string& projectID) {
  v1::ListKubernetesClustersRequest request;
  request.set_project_id(projectID);
  // Only the project ID is set; listAll follows the pages and the lambda picks each response's
  // clusters, so the vector holds every page in order.
  return listAll(
      ctx, clusters, &v1::KubernetesClusterService::Stub::ListKubernetesClusters, request,
      [](const v1::ListKubernetesClustersResponse& res) -> const auto& { return res.clusters(); });
}

#define CLUSTER_CALL(M, kind) \
  RIZEVEV_DEFINE_API_CALL(clusters, v1::KubernetesClusterService, M, kind)
RIZEVEV_CLUSTER_METHODS(CLUSTER_CALL)

}  // namespace cmd
