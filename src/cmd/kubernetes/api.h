// The KubernetesClusterService methods the cluster commands and name completion
// call, each through grpcCall (kubernetes_api.cpp).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "util/error.h"
#include "vesk/api/v1/kubernetes_clusters_service.pb.h"

namespace cmd {

// The clusters of a project, every page.
std::expected<std::vector<vesk::api::v1::KubernetesCluster>, util::Error> listClusters(
    Context& ctx, const std::string& projectID);

util::Result<vesk::api::v1::GetKubernetesClusterByNameResponse> apiCall(
    Context& ctx, const vesk::api::v1::GetKubernetesClusterByNameRequest& request);
util::Result<vesk::api::v1::GetKubeconfigResponse> apiCall(
    Context& ctx, const vesk::api::v1::GetKubeconfigRequest& request);

}  // namespace cmd
