// Kubernetes clusters: listed, looked up and handed out as kubeconfigs; they are not created here.
#include "service_call.h"
#include "vesk/api/v1/kubernetes_clusters_service.grpc.pb.h"

namespace emulator {

// The request rules, one overload per request record.

void validate(const v1::ListKubernetesClustersRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}
void validate(const v1::GetKubernetesClusterRequest& r, Violations& v) {
  v.check("id", r.id(), Rule::VkeID);
}
// The by-name lookup and the kubeconfig request share one rule set, project_id plus name; the
// constraint admits only those two record types.
template <class R>
requires std::same_as<R, v1::GetKubernetesClusterByNameRequest> ||
    std::same_as<R, v1::GetKubeconfigRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::ResourceName);
}

namespace {

class KubernetesClusterService final : public v1::KubernetesClusterService::Service {
 public:
  explicit KubernetesClusterService(Core& p) : p_(p) {}

  Status ListKubernetesClusters(ServerContext* ctx, const v1::ListKubernetesClustersRequest* req,
                                v1::ListKubernetesClustersResponse* res) override {
    // Collects this project's clusters from the store, then hands them to p_.page with the
    // request's page and a key built from the project id.
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      std::vector<v1::KubernetesCluster> all;
      for (const auto& c : p_.store.clusters)
        if (c.project_id() == req->project_id()) all.push_back(c);
      return p_.page(all, req->page(), "clusters/" + req->project_id(), *res->mutable_clusters(),
                     *res->mutable_page());
    });
  }
  Status GetKubernetesCluster(ServerContext* ctx, const v1::GetKubernetesClusterRequest* req,
                              v1::GetKubernetesClusterResponse* res) override {
    // serve rather than serveProject is used because the request carries no project id, so
    // visibility is checked per cluster through call.seesProject.
    return p_.serve(ctx, *req, [&](const Call& call) {
      // Only the id is given: a cluster of another project is as missing as an unknown one.
      auto* c = findIf(p_.store.clusters, [&](const v1::KubernetesCluster& each) {
        return each.id() == req->id() && call.seesProject(each.project_id());
      });
      if (c == nullptr) return notFound("cluster " + req->id());
      *res->mutable_cluster() = *c;
      return Status::OK;
    });
  }
  Status GetKubernetesClusterByName(ServerContext* ctx,
                                    const v1::GetKubernetesClusterByNameRequest* req,
                                    v1::GetKubernetesClusterByNameResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // The match uses both project and name, so clusters with the same name in different projects
      // stay apart.
      const v1::KubernetesCluster* c = byName(*req);
      if (c == nullptr) return notFound("cluster " + req->name());
      *res->mutable_cluster() = *c;
      return Status::OK;
    });
  }
  Status GetKubeconfig(ServerContext* ctx, const v1::GetKubeconfigRequest* req,
                       v1::GetKubeconfigResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      const v1::KubernetesCluster* c = byName(*req);
      if (c == nullptr) return notFound("cluster " + req->name());
      // The kubeconfig is looked up by the cluster's id, not its name.
      res->set_kubeconfig(p_.store.kubeconfigs[c->id()]);
      return Status::OK;
    });
  }

 private:
  // A template, because both by-name request types offer project_id() and name().
  template <class R>
  const v1::KubernetesCluster* byName(const R& req) {
    return findIf(p_.store.clusters, [&](const v1::KubernetesCluster& c) {
      return c.project_id() == req.project_id() && c.name() == req.name();
    });
  }
  // Holds a reference, so the Core must outlive this service.
  Core& p_;
};

}  // namespace

// Adds the one cluster service to the list the caller registers.
void addKubernetesServices(Core& core, Services& out) {
  out.push_back(std::make_unique<KubernetesClusterService>(core));
}

}  // namespace emulator
