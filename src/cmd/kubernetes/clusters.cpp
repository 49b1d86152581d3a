// Clusters of the project in effect, and merging a cluster's kubeconfig into
// the local one.

#include "client/status.h"
#include "cmd/frame.h"
#include "cmd/kubernetes/api.h"
#include "cmd/kubernetes/tree.h"
#include "cmd/names.h"
#include "cmd/output.h"
#include "kube/kube.h"
#include "visual/style.h"
#include "visual/table.h"
#include "visual/visual.h"

namespace cmd {

namespace v1 = vesk::api::v1;

namespace {

// Clusters show the status value's own name ("RESOURCE_STATUS_READY").
std::string clusterStatus(v1::ResourceStatus status) { return client::EnumName(status); }

}  // namespace

// Lists the clusters of ctx.projectID, which tree.cpp makes available by registering this command
// with needs::project.
Result runClustersList(Context& ctx, const std::vector<std::string>&) {
  auto clusters = listClusters(ctx, ctx.projectID);
  if (!clusters) return fatal("Error fetching clusters", clusters.error());
  // With JSON output the whole list is printed, as [] when empty, and no table follows.
  if (jsonOutput(ctx.command)) return printJSONList(ctx, *clusters);

  std::vector<visual::Row> rows;
  // One row per cluster in API order: ID, name, and the status enum's own name.
  for (const auto& c : *clusters) rows.push_back({c.id(), c.name(), clusterStatus(c.status())});
  visual::renderTable(ctx.term, {"ID", "Name", "Status"}, rows);
  return {};
}

// args[0] is the cluster name; tree.cpp registers this command with ExactArgs(1), so exactly one
// argument is present.
Result runClustersDescribe(Context& ctx, const std::vector<std::string>& args) {
  v1::GetKubernetesClusterByNameRequest request;
  request.set_project_id(ctx.projectID);
  request.set_name(args[0]);
  auto found = apiCall(ctx, request);
  if (!found) return fatal("Error fetching cluster", found.error());
  // A successful answer without a cluster counts as a failure instead of printing empty fields.
  if (!found->has_cluster()) return fatal("Error fetching cluster: the answer holds no cluster");

  const v1::KubernetesCluster& c = found->cluster();
  if (jsonOutput(ctx.command)) return printJSON(ctx, c);
  visual::renderDetails(ctx.term, {{"ID", c.id()},
                                   {"Name", c.name()},
                                   {"Zone", c.zone_id()},
                                   {"Phase", clusterStatus(c.status())}});
  return {};
}

// The kubeconfig is fetched before the question is asked, so a failed fetch never prompts and
// never touches the local file.
Result runClustersKubeconfig(Context& ctx, const std::vector<std::string>& args) {
  v1::GetKubeconfigRequest request;
  request.set_project_id(ctx.projectID);
  request.set_name(args[0]);
  auto fetched = apiCall(ctx, request);
  if (!fetched) return fatal("Error fetching kubeconfig", fetched.error());

  const std::string path = kube::GetKubeconfigPath(ctx.settings);
  const visual::Style pathStyle{.foreground = visual::LightBlue};
  auto merge = confirmed(
      ctx, "Merge (overwrite) " + pathStyle.Render(ctx.term.color, util::safeText(path)) + "?");
  // confirmed gives an error, a yes or a no: an error ends the command, a no prints "Operation
  // cancelled" and still succeeds.
  if (!merge) return std::unexpected(merge.error());
  if (!*merge) {
    visual::PrintInfo(ctx.term, "Operation cancelled");
    return {};
  }
  // The merge is the only step that writes the local kubeconfig, and it runs only after a yes.
  if (auto merged = kube::MergeKubeconfig(ctx.settings, fetched->kubeconfig()); !merged) {
    return fatal("Failed to merge kubeconfig", merged.error());
  }
  visual::PrintSuccess(ctx.term, "Kubeconfig merged successfully!");
  return {};
}

// Completion source for describe and kubeconfig; the typed text is ignored, and without a project
// or on any failure namesInProject gives no names.
NameList clusterNames(Context& ctx, const std::string&) {
  return namesInProject(ctx, listClusters, &v1::KubernetesCluster::name);
}

}  // namespace cmd
