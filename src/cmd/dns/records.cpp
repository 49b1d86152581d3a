// Record sets, addressed by full name and type; the zone is derived from the name.
#include <cctype>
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

const visual::Row kRecordSetHeaders = {"Name", "Type", "TTL", "Values"};

visual::Row recordSetRow(const v1::DnsRecordSet& set) {
  return {set.name(), set.type(), std::to_string(set.ttl()), joinValues(set.records())};
}

// The fields every request about one record set carries.
struct RecordSetRef {
  std::string projectID, zoneID, name, type;

  template <class Request>
  Request request() const {
    Request r;
    r.set_project_id(projectID);
    r.set_zone_id(zoneID);
    r.set_name(name);
    r.set_type(type);
    return r;
  }
};

// The common steps: account, project, the zone derived from the name, then its identifier.
std::expected<RecordSetRef, Failure> resolveRecordSet(Context& ctx,
                                                      const std::vector<std::string>& args) {
  auto target = resolveZone(ctx, nullptr);
  if (!target) return std::unexpected(target.error());
  auto zoneName = zoneNameForRecord(args[0]);
  if (!zoneName) return fatal("Public Suffix List", zoneName.error());
  if (!*zoneName) return fatal(util::goQuote(args[0]) + " is not within a registrable domain");
  auto zoneID = zoneIDByName(ctx, target->projectID, **zoneName);
  if (!zoneID) return std::unexpected(zoneID.error());
  std::string type = args[1];
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return RecordSetRef{target->projectID, *zoneID, args[0], type};
}

// create and update send the same fields: the values given, all with one disabled state.
template <class Request>
std::expected<Request, Failure> writeRequest(Context& ctx, const std::vector<std::string>& args) {
  auto ref = resolveRecordSet(ctx, args);
  if (!ref) return std::unexpected(ref.error());
  auto request = ref->request<Request>();
  request.set_ttl(ctx.command.GetInt32("ttl"));
  const bool disabled = ctx.command.GetBool("disabled");
  for (size_t i = 2; i < args.size(); ++i) {
    auto* value = request.add_records();
    value->set_content(args[i]);
    value->set_disabled(disabled);
  }
  return request;
}

}  // namespace

Result runRecordsList(Context& ctx, const std::vector<std::string>& args) {
  auto request = zoneRequest<v1::ListRecordSetsRequest>(ctx, args[0]);
  if (!request) return std::unexpected(request.error());
  auto listed = apiCall(ctx, *request);
  if (!listed) return fatal("Error fetching record sets", listed.error());
  if (jsonOutput(ctx.command)) return printJSONList(ctx, listed->record_sets());
  std::vector<visual::Row> rows;
  rows.reserve(static_cast<size_t>(listed->record_sets_size()));
  for (const auto& set : listed->record_sets()) rows.push_back(recordSetRow(set));
  visual::renderTable(ctx.term, kRecordSetHeaders, rows);
  return {};
}

Result runRecordsCreate(Context& ctx, const std::vector<std::string>& args) {
  auto request = writeRequest<v1::CreateRecordSetRequest>(ctx, args);
  if (!request) return std::unexpected(request.error());
  auto created = apiCall(ctx, *request);
  if (!created) return fatal("Error creating record set", created.error());
  visual::PrintSuccess(ctx.term, "Record set " + util::safeText(created->record_set().name()) +
                                     " " + util::safeText(created->record_set().type()) +
                                     " created.");
  if (jsonOutput(ctx.command)) return printJSON(ctx, created->record_set());
  return {};
}

Result runRecordsUpdate(Context& ctx, const std::vector<std::string>& args) {
  auto request = writeRequest<v1::UpdateRecordSetRequest>(ctx, args);
  if (!request) return std::unexpected(request.error());
  auto updated = apiCall(ctx, *request);
  if (!updated) return fatal("Error updating record set", updated.error());
  visual::PrintSuccess(ctx.term, "Record set " + util::safeText(updated->record_set().name()) +
                                     " " + util::safeText(updated->record_set().type()) +
                                     " updated.");
  return {};
}

Result runRecordsDelete(Context& ctx, const std::vector<std::string>& args) {
  auto ref = resolveRecordSet(ctx, args);
  if (!ref) return std::unexpected(ref.error());
  auto deleted = apiCall(ctx, ref->request<v1::DeleteRecordSetRequest>());
  if (!deleted) return fatal("Error deleting record set", deleted.error());
  visual::PrintSuccess(ctx.term, "Record set deleted successfully.");
  return {};
}

Result runRecordsGet(Context& ctx, const std::vector<std::string>& args) {
  auto ref = resolveRecordSet(ctx, args);
  if (!ref) return std::unexpected(ref.error());
  auto got = apiCall(ctx, ref->request<v1::GetRecordSetRequest>());
  if (!got) return fatal("Error fetching record set", got.error());
  if (jsonOutput(ctx.command)) return printJSON(ctx, got->record_set());
  visual::renderTable(ctx.term, kRecordSetHeaders, {recordSetRow(got->record_set())});
  return {};
}

}  // namespace cmd
