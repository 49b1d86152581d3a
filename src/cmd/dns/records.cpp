// Record sets, addressed by full name and type; the zone is derived from the name unless
// --zone names it.
#include <grpcpp/support/status_code_enum.h>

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

// "www.example.com A": a record set the service returned, as the messages name it.
std::string setName(const v1::DnsRecordSet& set) {
  return util::safeText(set.name()) + " " + util::safeText(set.type());
}

// One record set as `get` shows it: a table of one row, or the set as JSON.
Result showRecordSet(Context& ctx, const v1::DnsRecordSet& set) {
  if (jsonOutput(ctx.command)) return printJSON(ctx, set);
  visual::renderTable(ctx.term, kRecordSetHeaders, {recordSetRow(set)});
  return {};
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

// The zone that holds the record `name`: --zone exactly as typed, which must hold the name
// (for zones below the registrable domain and reverse zones), else the registrable domain.
std::expected<std::string, Failure> recordZoneName(Context& ctx, const std::string& name) {
  const std::string given = ctx.command.GetString("zone");
  if (!given.empty()) {
    if (!withinZone(name, given))
      return fatal(util::goQuote(name) + " is not within the zone " + util::goQuote(given));
    return given;
  }
  auto zoneName = zoneNameForRecord(name);
  if (!zoneName) return fatal("Public Suffix List", zoneName.error());
  if (!*zoneName) return fatal(util::goQuote(name) + " is not within a registrable domain");
  return **zoneName;
}

// The common steps: account, project, the zone of the name, then its identifier.
std::expected<RecordSetRef, Failure> resolveRecordSet(Context& ctx,
                                                      const std::vector<std::string>& args) {
  auto target = resolveZone(ctx, nullptr);
  if (!target) return std::unexpected(target.error());
  auto zoneName = recordZoneName(ctx, args[0]);
  if (!zoneName) return std::unexpected(zoneName.error());
  auto zoneID = zoneIDByName(ctx, target->projectID, *zoneName);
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
  visual::PrintSuccess(ctx.term, "Record set " + setName(created->record_set()) + " created.");
  if (jsonOutput(ctx.command)) return printJSON(ctx, created->record_set());
  return {};
}

Result runRecordsUpdate(Context& ctx, const std::vector<std::string>& args) {
  auto request = writeRequest<v1::UpdateRecordSetRequest>(ctx, args);
  if (!request) return std::unexpected(request.error());
  auto updated = apiCall(ctx, *request);
  if (!updated) return fatal("Error updating record set", updated.error());
  visual::PrintSuccess(ctx.term, "Record set " + setName(updated->record_set()) + " updated.");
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
  return showRecordSet(ctx, got->record_set());
}

// One value at a time, for scripts that share a record set (ACME hooks): the service adds or
// removes it in one step, and one that is already there, or already gone, changes nothing, so a
// script may run twice.
Result runRecordsAddValue(Context& ctx, const std::vector<std::string>& args) {
  auto ref = resolveRecordSet(ctx, args);
  if (!ref) return std::unexpected(ref.error());
  auto request = ref->request<v1::AddRecordSetValueRequest>();
  request.set_ttl(ctx.command.GetInt32("ttl"));
  request.mutable_value()->set_content(args[2]);
  auto added = apiCall(ctx, request);
  if (added) {
    visual::PrintSuccess(ctx.term,
                         "Value added to record set " + setName(added->record_set()) + ".");
    return showRecordSet(ctx, added->record_set());
  }
  if (added.error().rpcCode != static_cast<int>(grpc::StatusCode::ALREADY_EXISTS))
    return fatal("Error adding value", added.error());
  auto got = apiCall(ctx, ref->request<v1::GetRecordSetRequest>());
  if (!got) return fatal("Error fetching record set", got.error());
  visual::PrintInfo(ctx.term, "Record set " + setName(got->record_set()) +
                                  " already holds this value; nothing changed.");
  return showRecordSet(ctx, got->record_set());
}

Result runRecordsRemoveValue(Context& ctx, const std::vector<std::string>& args) {
  auto ref = resolveRecordSet(ctx, args);
  if (!ref) return std::unexpected(ref.error());
  auto request = ref->request<v1::RemoveRecordSetValueRequest>();
  request.set_content(args[2]);
  auto removed = apiCall(ctx, request);
  if (removed) {
    const v1::DnsRecordSet& set = removed->record_set();
    visual::PrintSuccess(ctx.term, set.records().empty()
                                       ? "Value removed; record set " + setName(set) +
                                             " had no other value and is deleted."
                                       : "Value removed from record set " + setName(set) + ".");
    return showRecordSet(ctx, set);
  }
  constexpr int kNotFound = static_cast<int>(grpc::StatusCode::NOT_FOUND);
  if (removed.error().rpcCode != kNotFound) return fatal("Error removing value", removed.error());
  // Either the set lacks the value or there is no such set.
  auto got = apiCall(ctx, ref->request<v1::GetRecordSetRequest>());
  if (got) {
    visual::PrintInfo(ctx.term, "Record set " + setName(got->record_set()) +
                                    " does not hold this value; nothing changed.");
    return showRecordSet(ctx, got->record_set());
  }
  if (got.error().rpcCode != kNotFound) return fatal("Error fetching record set", got.error());
  visual::PrintInfo(ctx.term, "No record set " + util::safeText(ref->name) + " " +
                                  util::safeText(ref->type) + "; nothing changed.");
  return {};
}

}  // namespace cmd
