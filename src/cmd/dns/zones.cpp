// Zones: list, create, delete, the delegation check, deletion protection and DNSSEC.
#include <ostream>

#include "cli/command.h"
#include "cmd/dns/api.h"
#include "cmd/dns/dns.h"
#include "cmd/dns/tree.h"
#include "cmd/output.h"
#include "util/text.h"
#include "visual/table.h"
#include "visual/visual.h"

namespace cmd {

namespace {

// Renders a flag for the table cells as the word yes or no.
const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

// Lists the zones of the project in effect; only the project ID of the resolved target is used.
// With JSON output the zones are printed as a list and no table is drawn.
Result runZonesList(Context& ctx, const std::vector<std::string>&) {
  auto target = resolveZone(ctx, nullptr);
  if (!target) return std::unexpected(target.error());
  v1::ListZonesRequest request;
  request.set_project_id(target->projectID);
  auto listed = apiCall(ctx, request);
  if (!listed) return fatal("Error fetching zones", listed.error());
  if (jsonOutput(ctx.command)) return printJSONList(ctx, listed->zones());
  std::vector<visual::Row> rows;
  rows.reserve(static_cast<size_t>(listed->zones_size()));
  for (const auto& zone : listed->zones()) {
    // The six cells must stay in the order of the header names passed to renderTable. Verified
    // depends only on whether verified_at is present, and DNSSEC reads yes only when the dnssec
    // message is present and enabled.
    rows.push_back({zone.id(), zone.name(), statusString(zone.status()),
                    yesNo(zone.has_verified_at()), yesNo(zone.deletion_protected()),
                    yesNo(zone.has_dnssec() && zone.dnssec().enabled())});
  }
  visual::renderTable(ctx.term, {"ID", "Name", "Status", "Verified", "Protected", "DNSSEC"}, rows);
  return {};
}

// Creates a zone named by the first argument, sent as typed. The success line is printed before
// the JSON check, so it appears in both output modes; the delegation guidance follows only without
// JSON.
Result runZonesCreate(Context& ctx, const std::vector<std::string>& args) {
  auto target = resolveZone(ctx, nullptr);
  if (!target) return std::unexpected(target.error());
  v1::CreateZoneRequest request;
  request.set_project_id(target->projectID);
  request.set_name(args[0]);
  // Always sent, so that the default protects the zone whatever the service's default is.
  request.set_deletion_protected(ctx.command.GetBool("deletion-protection"));
  auto created = apiCall(ctx, request);
  if (!created) return fatal("Error creating zone", created.error());
  const v1::DnsZone& zone = created->zone();
  visual::PrintSuccess(ctx.term, "Zone " + util::safeText(zone.name()) + " created (" +
                                     util::safeText(zone.id()) + ").");
  // The name servers to delegate to are in the document.
  if (jsonOutput(ctx.command)) return printJSON(ctx, zone);
  ctx.term.out << '\n' << std::flush;
  visual::PrintInfo(ctx.term,
                    "Apex NS/SOA are already live on vesk. Point your registrar "
                    "nameservers to:");
  // With no name servers returned, the heading above is still printed, with nothing under it.
  if (!zone.nameservers().empty()) printNSLines(ctx.term.out, zone.nameservers());
  ctx.term.out << '\n' << std::flush;
  visual::PrintInfo(ctx.term,
                    "You can edit records now; they publish to DNS once vesk observes "
                    "the delegation (veskctl dns zones verify).");
  return {};
}

// Deletes the zone named by the first argument. fatal keeps the service's status code, so a
// deletion refused with FailedPrecondition can get the unprotect hint from nextStep.
Result runZonesDelete(Context& ctx, const std::vector<std::string>& args) {
  auto request = zoneRequest<v1::DeleteZoneRequest>(ctx, args[0]);
  if (!request) return std::unexpected(request.error());
  if (auto deleted = apiCall(ctx, *request); !deleted) {
    return fatal("Error deleting zone", deleted.error());
  }
  visual::PrintSuccess(ctx.term, "Zone deleted successfully.");
  return {};
}

// Asks the service to check the delegation and reports the result. An unverified zone is only a
// warning: the function still returns success, so the run ends with status 0.
Result runZonesVerify(Context& ctx, const std::vector<std::string>& args) {
  auto request = zoneRequest<v1::VerifyZoneRequest>(ctx, args[0]);
  if (!request) return std::unexpected(request.error());
  auto verified = apiCall(ctx, *request);
  if (!verified) return fatal("Error verifying zone", verified.error());
  const v1::DnsZone& zone = verified->zone();
  const std::string name = util::safeText(zone.name());
  if (zone.has_verified_at()) {
    visual::PrintSuccess(ctx.term, "Zone " + name + " is verified.");
    printNSLines(ctx.term.out, zone.nameservers());
    ctx.term.out << std::flush;
    return {};
  }
  visual::PrintWarning(ctx.term, "Zone " + name + " is not verified.");
  ctx.term.out << visual::WarningStyle.Render(ctx.term.color, "Current nameservers:") << '\n';
  // The observed name servers come first, then the ones the zone expects, so the two lists can be
  // compared.
  printNSLines(ctx.term.out, zone.observed_nameservers());
  ctx.term.out << std::flush;
  visual::PrintInfo(ctx.term, "Point your domain's registrar nameservers to:");
  printNSLines(ctx.term.out, zone.nameservers());
  ctx.term.out << std::flush;
  return {};
}

namespace {

// Exactly one of the zone's settings is sent; the absent one stays as it is.
std::expected<v1::DnsZone, Failure> updateZone(
    Context& ctx, const std::vector<std::string>& args,
    const std::function<void(v1::UpdateZoneRequest&)>& set) {
  // The request is resolved from the first argument before set runs, so set only adds the one
  // changed field. If resolution fails, that failure is returned and set is never called.
  auto request = zoneRequest<v1::UpdateZoneRequest>(ctx, args[0]);
  if (!request) return std::unexpected(request.error());
  set(*request);
  auto updated = apiCall(ctx, *request);
  if (!updated) return fatal("Error updating zone", updated.error());
  return updated->zone();
}

// Turns deletion protection on or off and prints which one; the returned zone itself is not shown.
Result setDeletionProtection(Context& ctx, const std::vector<std::string>& args, bool protect) {
  auto zone =
      updateZone(ctx, args, [&](v1::UpdateZoneRequest& r) { r.set_deletion_protected(protect); });
  if (!zone) return std::unexpected(zone.error());
  visual::PrintSuccess(
      ctx.term, protect ? "Zone protected from deletion." : "Zone deletion protection removed.");
  return {};
}

Result setDNSSEC(Context& ctx, const std::vector<std::string>& args, bool enable) {
  auto zone =
      updateZone(ctx, args, [&](v1::UpdateZoneRequest& r) { r.set_dnssec_enabled(enable); });
  if (!zone) return std::unexpected(zone.error());
  if (!enable) {
    visual::PrintSuccess(ctx.term, "DNSSEC disabled on zone.");
    return {};
  }
  visual::PrintSuccess(ctx.term, "DNSSEC enabled on zone.");
  // DS records are listed only when the service returned a dnssec message holding at least one;
  // otherwise only the success line appears.
  if (zone->has_dnssec() && !zone->dnssec().ds().empty()) {
    ctx.term.out << '\n' << std::flush;
    visual::PrintInfo(ctx.term, "Publish these DS records at your registrar:");
    for (const auto& ds : zone->dnssec().ds()) ctx.term.out << "  " << util::safeText(ds) << '\n';
    ctx.term.out << std::flush;
  }
  return {};
}

}  // namespace

// The four zone setting commands differ only in the setting changed and the value passed down.
Result runZonesProtect(Context& ctx, const std::vector<std::string>& args) {
  return setDeletionProtection(ctx, args, true);
}
Result runZonesUnprotect(Context& ctx, const std::vector<std::string>& args) {
  return setDeletionProtection(ctx, args, false);
}
Result runZonesEnableDNSSEC(Context& ctx, const std::vector<std::string>& args) {
  return setDNSSEC(ctx, args, true);
}
Result runZonesDisableDNSSEC(Context& ctx, const std::vector<std::string>& args) {
  return setDNSSEC(ctx, args, false);
}

}  // namespace cmd
