// The clusters of a project, as the cluster commands and name completion fetch them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "util/error.h"
#include "vesk/api/v1/kubernetes_clusters.pb.h"

namespace cmd {

std::expected<std::vector<vesk::api::v1::KubernetesCluster>, util::Error> listClusters(
    Context& ctx, const std::string& projectID);

}  // namespace cmd
