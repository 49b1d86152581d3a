// The KubernetesClusterService methods the cluster commands and name completion
// call, each through grpcCall (api.cpp): apiCall(ctx, request) for every method listed.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/api_call.h"
#include "vesk/api/v1/kubernetes_clusters_service.pb.h"

namespace cmd {

// The clusters of a project, every page.
std::expected<std::vector<vesk::api::v1::KubernetesCluster>, util::Error> listClusters(
    Context& ctx, const std::string& projectID);

#define RIZEVEV_CLUSTER_METHODS(X) X(GetKubernetesClusterByName, read) X(GetKubeconfig, read)
RIZEVEV_CLUSTER_METHODS(RIZEVEV_DECLARE_API_CALL)

}  // namespace cmd
