// What the DNS commands share: the call of one DnsService method, the zone lookup by
// name, the derivation of a record's zone and the display forms of values and name servers.
#pragma once

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "api/status.h"
#include "cmd/frame.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

template <class Request, class Response>
using DnsMethod = grpc::Status (v1::DnsService::Stub::*)(grpc::ClientContext*, const Request&,
                                                         Response*);

// One DnsService call through grpcCall. A request that cannot be encoded (a string
// that is not UTF-8) fails as the encoder refuses it, and is never sent.
template <class Request, class Response>
std::expected<Response, util::Error> dnsCall(Context& ctx, const Request& request,
                                             DnsMethod<Request, Response> method) {
  return grpcCall<Response>(
      ctx, [&](grpc::ClientContext& context, client::Client& api, Response& response) {
        if (auto encodable = api::MarshalCheck(request); !encodable.ok()) return encodable;
        return ((*api.DNS).*method)(&context, request, &response);
      });
}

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
