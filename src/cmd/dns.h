// What the DNS commands share: the DnsService methods, the zone lookup by
// name, the derivation of a record's zone and the display forms of values and name servers.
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

// The DnsService methods the commands call, each through grpcCall (dns_api.cpp).
util::Result<v1::GetZoneByNameResponse> apiCall(Context& ctx,
                                                const v1::GetZoneByNameRequest& request);
util::Result<v1::ListZonesResponse> apiCall(Context& ctx, const v1::ListZonesRequest& request);
util::Result<v1::CreateZoneResponse> apiCall(Context& ctx, const v1::CreateZoneRequest& request);
util::Result<v1::UpdateZoneResponse> apiCall(Context& ctx, const v1::UpdateZoneRequest& request);
util::Result<v1::DeleteZoneResponse> apiCall(Context& ctx, const v1::DeleteZoneRequest& request);
util::Result<v1::VerifyZoneResponse> apiCall(Context& ctx, const v1::VerifyZoneRequest& request);
util::Result<v1::ListRecordSetsResponse> apiCall(Context& ctx,
                                                 const v1::ListRecordSetsRequest& request);
util::Result<v1::GetRecordSetResponse> apiCall(Context& ctx,
                                               const v1::GetRecordSetRequest& request);
util::Result<v1::CreateRecordSetResponse> apiCall(Context& ctx,
                                                  const v1::CreateRecordSetRequest& request);
util::Result<v1::UpdateRecordSetResponse> apiCall(Context& ctx,
                                                  const v1::UpdateRecordSetRequest& request);
util::Result<v1::DeleteRecordSetResponse> apiCall(Context& ctx,
                                                  const v1::DeleteRecordSetRequest& request);
util::Result<v1::ImportZoneResponse> apiCall(Context& ctx, const v1::ImportZoneRequest& request);
util::Result<v1::ExportZoneResponse> apiCall(Context& ctx, const v1::ExportZoneRequest& request);

// A DNS command's frame: a signed-in account, the project in effect and, for commands
// that name a zone (`zoneName` not null), the zone's identifier.
struct ZoneTarget {
  std::string projectID;
  std::string zoneID;
};
std::expected<ZoneTarget, Failure> resolveZone(Context& ctx, const std::string* zoneName);

// The identifier of the project's zone named exactly `name` (nothing is normalised).
std::expected<std::string, Failure> zoneIDByName(Context& ctx, const std::string& projectID,
                                                 const std::string& name);

// The zone a record name belongs to: its registrable domain by the Public Suffix List,
// after lower-casing and removing one trailing dot. None for names with empty labels
// and for public suffixes themselves.
std::optional<std::string> zoneNameForRecord(std::string_view recordName);

// Contents joined with ", ", disabled ones followed by " (disabled)".
std::string joinValues(const google::protobuf::RepeatedPtrField<v1::DnsRecordValue>& values);

// One line per host ("  ns1.example.net", one trailing dot removed), or "  (none)".
void printNSLines(std::ostream& out, const google::protobuf::RepeatedPtrField<std::string>& hosts);

// The import mode a --mode text names; the error text quotes the value as typed.
std::expected<v1::ImportMode, std::string> parseImportMode(const std::string& text);

void addDNSZoneHandlers(Handlers& handlers);
void addDNSRecordHandlers(Handlers& handlers);
void addDNSImportHandlers(Handlers& handlers);

}  // namespace cmd
