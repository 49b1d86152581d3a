// The names that complete arguments and flag values on Tab (see Names): one
// list per kind, fetched under the completion deadline. Nothing here prompts;
// a failure gives no names.
#include <algorithm>

#include "cmd/dns.h"
#include "cmd/frame.h"
#include "cmd/handlers.h"
#include "cmd/kubernetes.h"
#include "cmd/projects.h"
#include "cmd/storage.h"

namespace cmd {

namespace {

using NameList = std::vector<std::string>;

// The `field` of every item, each name once.
template <class Items, class Field>
NameList collect(const Items& items, Field field, NameList names = {}) {
  // A linear search per name keeps first-seen order; names passed in are kept and extended, so
  // several lists merge without repeats.
  for (const auto& item : items) {
    // `field` is a member-function getter, for example &v1::DnsZone::name.
    std::string name = (item.*field)();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// One ListZones call; the zones of that single response are copied into a vector that
// recordSetNames may narrow.
std::expected<std::vector<v1::DnsZone>, util::Error> zonesOf(Context& ctx,
                                                             const std::string& projectID) {
  v1::ListZonesRequest request;
  request.set_project_id(projectID);
  auto listed = apiCall(ctx, request);
  if (!listed) return std::unexpected(listed.error());
  return std::vector<v1::DnsZone>(listed->zones().begin(), listed->zones().end());
}

NameList zoneNames(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  // Without a project there are no names; completion never prompts for one.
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
  // When the typed text names a zone that is in the list, only that zone is queried; a zone name
  // that is not in the list leaves every zone in place.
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
    // One ListRecordSets call per zone; any failing call discards everything gathered so far. With
    // three zones and a failure on the third, the result is empty.
    auto listed = apiCall(ctx, request);
    if (!listed) return {};
    // A record name found in two zones appears once, at its first position.
    names = collect(listed->record_sets(), &v1::DnsRecordSet::name, std::move(names));
  }
  return names;
}

NameList clusterNames(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto clusters = listClusters(ctx, projectID);
  if (!clusters) return {};
  return collect(*clusters, &v1::KubernetesCluster::name);
}

NameList bucketIDs(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto buckets = listBuckets(ctx, projectID);
  if (!buckets) return {};
  // Buckets complete by ID, not by name.
  return collect(*buckets, &v1::ObjectStorageBucket::id);
}

NameList storageUserIDs(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto users = listStorageUsers(ctx, projectID);
  if (!users) return {};
  return collect(*users, &v1::ObjectStorageUser::id);
}

// Keys are listed per user: the keys of every user of the project.
template <const std::string& (v1::ObjectStorageAccessKey::*field)() const>
NameList accessKeys(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto users = listStorageUsers(ctx, projectID);
  if (!users) return {};
  NameList names;
  for (const auto& user : *users) {
    // One listing per user, so a project with N users costs N+1 calls; a failure for any user
    // gives no keys at all.
    auto keys = listAccessKeys(ctx, projectID, user.id());
    if (!keys) return {};
    names = collect(*keys, field, std::move(names));
  }
  return names;
}

NameList projectIDs(Context& ctx, const std::string&) {
  // An empty organization ID lists projects across every organization, so this source needs no
  // project in effect.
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

// Fills one slot per Names kind; assigning the same kind again would replace the earlier source.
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
