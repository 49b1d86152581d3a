// Zone and record-set names for completion. Nothing here prompts; a failure
// gives no names.
#include "cmd/names.h"

#include <algorithm>

#include "cmd/dns/api.h"
#include "cmd/dns/dns.h"
#include "cmd/dns/tree.h"

namespace cmd {

namespace {

std::expected<std::vector<v1::DnsZone>, util::Error> zonesOf(Context& ctx,
                                                             const std::string& projectID) {
  v1::ListZonesRequest request;
  request.set_project_id(projectID);
  auto listed = apiCall(ctx, request);
  if (!listed) return std::unexpected(listed.error());
  return std::vector<v1::DnsZone>(listed->zones().begin(), listed->zones().end());
}

}  // namespace

NameList zoneNames(Context& ctx, const std::string&) {
  return namesInProject(ctx, zonesOf, &v1::DnsZone::name);
}

// Record names start with the labels below the zone, so every zone may hold
// names that begin with what is typed, unless it already ends in a zone here.
NameList recordSetNames(Context& ctx, const std::string& typed) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto zones = zonesOf(ctx, projectID);
  if (!zones) return {};
  if (auto own = zoneNameForRecord(typed); own && *own) {
    auto zone = std::find_if(zones->begin(), zones->end(),
                             [&](const v1::DnsZone& z) { return z.name() == **own; });
    if (zone != zones->end()) zones = std::vector<v1::DnsZone>{*zone};
  }
  NameList names;
  for (const auto& zone : *zones) {
    v1::ListRecordSetsRequest request;
    request.set_project_id(projectID);
    request.set_zone_id(zone.id());
    auto listed = apiCall(ctx, request);
    if (!listed) return {};
    names = collect(listed->record_sets(), &v1::DnsRecordSet::name, std::move(names));
  }
  return names;
}

}  // namespace cmd
