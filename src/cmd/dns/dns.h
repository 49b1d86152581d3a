// What the DNS commands share: the zone lookup by name, the derivation of a record's zone and the
// display forms of values and name servers.
#pragma once

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/frame.h"
#include "vesk/api/v1/dns_service.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

// A DNS command's frame: the project in effect (from Execute) and, for commands that
// name a zone (`zoneName` not null), the zone's identifier.
struct ZoneTarget {
  std::string projectID;
  std::string zoneID;
};
std::expected<ZoneTarget, Failure> resolveZone(Context& ctx, const std::string* zoneName);

// A request about the zone named `zoneName`: the project in effect and the zone's
// identifier (its `id`, or `zone_id` in a request about the zone's record sets).
template <class Request>
std::expected<Request, Failure> zoneRequest(Context& ctx, const std::string& zoneName) {
  auto target = resolveZone(ctx, &zoneName);
  if (!target) return std::unexpected(target.error());
  Request request;
  request.set_project_id(target->projectID);
  if constexpr (requires { request.set_zone_id(target->zoneID); }) {
    request.set_zone_id(target->zoneID);
  } else {
    request.set_id(target->zoneID);
  }
  return request;
}

// The identifier of the project's zone named exactly `name` (nothing is normalised).
std::expected<std::string, Failure> zoneIDByName(Context& ctx, const std::string& projectID,
                                                 const std::string& name);

// The zone a record name belongs to: its registrable domain by the Public Suffix List,
// after lower-casing and removing one trailing dot. None for names with empty labels
// and for public suffixes themselves. An error when the list's library cannot be loaded.
util::Result<std::optional<std::string>> zoneNameForRecord(std::string_view recordName);

// Whether the record `name` is the zone `zone` or below it, both compared as DNS compares
// names: ASCII letters in either case, one trailing dot or none.
bool withinZone(std::string_view name, std::string_view zone);

// Contents joined with ", ", disabled ones followed by " (disabled)".
std::string joinValues(const google::protobuf::RepeatedPtrField<v1::DnsRecordValue>& values);

// One line per host ("  ns1.example.net", one trailing dot removed), or "  (none)".
void printNSLines(std::ostream& out, const google::protobuf::RepeatedPtrField<std::string>& hosts);

// A protocol-buffer string must be UTF-8: writes each byte of zone text that is not part of
// well-formed UTF-8 as "\DDD", which a zone file reads as the same byte wherever it stands
// (a backslash that escaped the byte goes with it). The line of the first such byte, 0 when
// there is none.
size_t escapeNonUTF8(std::string& zoneText);

// The import mode a --mode text names; the error text quotes the value as typed.
std::expected<v1::ImportMode, std::string> parseImportMode(const std::string& text);

}  // namespace cmd
