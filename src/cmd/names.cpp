// The names that complete arguments and flag values on Tab (see Names): one
// list per kind, fetched under the completion deadline. Nothing here prompts;
// a failure gives no names.
#include <algorithm>

#include "cmd/dns.h"
#include "cmd/frame.h"
#include "cmd/handlers.h"
#include "cmd/projects.h"
#include "vesk/api/v1/kubernetes_clusters_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_access_keys_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_buckets_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_users_service.grpc.pb.h"

namespace cmd {

namespace {

using NameList = std::vector<std::string>;

// The `field` of every item, each name once.
template <class Items, class Field>
NameList collect(const Items& items, Field field, NameList names = {}) {
  for (const auto& item : items) {
    std::string name = (item.*field)();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::expected<std::vector<v1::DnsZone>, util::Error> zonesOf(Context& ctx,
                                                             const std::string& projectID) {
  v1::ListZonesRequest request;
  request.set_project_id(projectID);
  auto listed = dnsCall(ctx, request, &v1::DnsService::Stub::ListZones);
  if (!listed) return std::unexpected(listed.error());
  return std::vector<v1::DnsZone>(listed->zones().begin(), listed->zones().end());
}

NameList zoneNames(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto zones = zonesOf(ctx, projectID);
  if (!zones) return {};
  return collect(*zones, &v1::DnsZone::name);
}

// Record names start with the labels below the zone, so every zone may hold
// names that begin with what is typed, unless it already ends in a zone here.
NameList recordSetNames(Context& ctx, const std::string& typed) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto zones = zonesOf(ctx, projectID);
  if (!zones) return {};
  if (auto own = zoneNameForRecord(typed)) {
    auto zone = std::find_if(zones->begin(), zones->end(),
                             [&](const v1::DnsZone& z) { return z.name() == *own; });
    if (zone != zones->end()) zones = std::vector<v1::DnsZone>{*zone};
  }
  NameList names;
  for (const auto& zone : *zones) {
    v1::ListRecordSetsRequest request;
    request.set_project_id(projectID);
    request.set_zone_id(zone.id());
    auto listed = dnsCall(ctx, request, &v1::DnsService::Stub::ListRecordSets);
    if (!listed) return {};
    names = collect(listed->record_sets(), &v1::DnsRecordSet::name, std::move(names));
  }
  return names;
}

NameList clusterNames(Context& ctx, const std::string&) {
  v1::ListKubernetesClustersRequest request;
  request.set_project_id(givenProjectID(ctx));
  if (request.project_id().empty()) return {};
  auto clusters = listAll<v1::ListKubernetesClustersRequest, v1::ListKubernetesClustersResponse,
                          v1::KubernetesCluster>(
      ctx, request,
      [](grpc::ClientContext& context, client::Client& api,
         const v1::ListKubernetesClustersRequest& req, v1::ListKubernetesClustersResponse& res) {
        return api.Kubernetes.Clusters->ListKubernetesClusters(&context, req, &res);
      },
      [](const v1::ListKubernetesClustersResponse& res) -> const auto& { return res.clusters(); });
  if (!clusters) return {};
  return collect(*clusters, &v1::KubernetesCluster::name);
}

NameList bucketIDs(Context& ctx, const std::string&) {
  v1::ListObjectStorageBucketsRequest request;
  request.set_project_id(givenProjectID(ctx));
  if (request.project_id().empty()) return {};
  auto listed = grpcCall<v1::ListObjectStorageBucketsResponse>(
      ctx, [&](grpc::ClientContext& context, client::Client& api,
               v1::ListObjectStorageBucketsResponse& res) {
        return api.Storage.Buckets->ListObjectStorageBuckets(&context, request, &res);
      });
  if (!listed) return {};
  return collect(listed->object_storage_buckets(), &v1::ObjectStorageBucket::id);
}

std::expected<std::vector<v1::ObjectStorageUser>, util::Error> storageUsersOf(
    Context& ctx, const std::string& projectID) {
  v1::ListObjectStorageUsersRequest request;
  request.set_project_id(projectID);
  return listAll<v1::ListObjectStorageUsersRequest, v1::ListObjectStorageUsersResponse,
                 v1::ObjectStorageUser>(
      ctx, request,
      [](grpc::ClientContext& context, client::Client& api,
         const v1::ListObjectStorageUsersRequest& req, v1::ListObjectStorageUsersResponse& res) {
        return api.Storage.Users->ListObjectStorageUsers(&context, req, &res);
      },
      [](const v1::ListObjectStorageUsersResponse& res) -> const auto& {
        return res.object_storage_users();
      });
}

NameList storageUserIDs(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto users = storageUsersOf(ctx, projectID);
  if (!users) return {};
  return collect(*users, &v1::ObjectStorageUser::id);
}

// Keys are listed per user: the keys of every user of the project.
template <const std::string& (v1::ObjectStorageAccessKey::*field)() const>
NameList accessKeys(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto users = storageUsersOf(ctx, projectID);
  if (!users) return {};
  NameList names;
  for (const auto& user : *users) {
    v1::ListObjectStorageAccessKeysRequest request;
    request.set_project_id(projectID);
    request.set_object_storage_user_id(user.id());
    auto listed = grpcCall<v1::ListObjectStorageAccessKeysResponse>(
        ctx, [&](grpc::ClientContext& context, client::Client& api,
                 v1::ListObjectStorageAccessKeysResponse& res) {
          return api.Storage.AccessKeys->ListObjectStorageAccessKeys(&context, request, &res);
        });
    if (!listed) return {};
    names = collect(listed->object_storage_access_keys(), field, std::move(names));
  }
  return names;
}

NameList projectIDs(Context& ctx, const std::string&) {
  auto projects = listProjects(ctx, "");
  if (!projects) return {};
  return collect(*projects, &v1::Project::id);
}

NameList organizationIDs(Context& ctx, const std::string&) {
  auto organizations = listOrganizations(ctx);
  if (!organizations) return {};
  return collect(*organizations, &v1::Organization::id);
}

}  // namespace

void addPlatformNames(NameSources& names) {
  names[Names::Zones] = zoneNames;
  names[Names::RecordSets] = recordSetNames;
  names[Names::Clusters] = clusterNames;
  names[Names::Buckets] = bucketIDs;
  names[Names::StorageUsers] = storageUserIDs;
  names[Names::AccessKeys] = accessKeys<&v1::ObjectStorageAccessKey::id>;
  names[Names::AccessKeyS3IDs] = accessKeys<&v1::ObjectStorageAccessKey::access_key_id>;
  names[Names::Projects] = projectIDs;
  names[Names::Organizations] = organizationIDs;
}

}  // namespace cmd
