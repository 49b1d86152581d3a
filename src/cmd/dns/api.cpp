// The DnsService methods the DNS commands and name completion call.
#include "cmd/dns/api.h"

#include "cmd/rpc.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"

namespace cmd {

namespace {

v1::DnsService::Stub& dns(client::Client& api) { return *api.DNS; }

// Zone files travel whole and the service parses or writes all of one in the call: a zone of
// 200 000 record sets takes well over the 30 seconds that suffice for every other call.
constexpr std::chrono::seconds kZoneFileTimeout{120};

}  // namespace

util::Result<v1::GetZoneByNameResponse> apiCall(Context& ctx,
                                                const v1::GetZoneByNameRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::GetZoneByName, request);
}

util::Result<v1::ListZonesResponse> apiCall(Context& ctx, const v1::ListZonesRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::ListZones, request);
}

util::Result<v1::CreateZoneResponse> apiCall(Context& ctx, const v1::CreateZoneRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::CreateZone, request);
}

util::Result<v1::UpdateZoneResponse> apiCall(Context& ctx, const v1::UpdateZoneRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::UpdateZone, request);
}

util::Result<v1::DeleteZoneResponse> apiCall(Context& ctx, const v1::DeleteZoneRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::DeleteZone, request);
}

util::Result<v1::VerifyZoneResponse> apiCall(Context& ctx, const v1::VerifyZoneRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::VerifyZone, request);
}

util::Result<v1::ListRecordSetsResponse> apiCall(Context& ctx,
                                                 const v1::ListRecordSetsRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::ListRecordSets, request);
}

util::Result<v1::GetRecordSetResponse> apiCall(Context& ctx,
                                               const v1::GetRecordSetRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::GetRecordSet, request);
}

util::Result<v1::CreateRecordSetResponse> apiCall(Context& ctx,
                                                  const v1::CreateRecordSetRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::CreateRecordSet, request);
}

util::Result<v1::UpdateRecordSetResponse> apiCall(Context& ctx,
                                                  const v1::UpdateRecordSetRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::UpdateRecordSet, request);
}

util::Result<v1::DeleteRecordSetResponse> apiCall(Context& ctx,
                                                  const v1::DeleteRecordSetRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::DeleteRecordSet, request);
}

util::Result<v1::ImportZoneResponse> apiCall(Context& ctx, const v1::ImportZoneRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::ImportZone, request, kZoneFileTimeout);
}

util::Result<v1::ExportZoneResponse> apiCall(Context& ctx, const v1::ExportZoneRequest& request) {
  return unaryCall(ctx, dns, &v1::DnsService::Stub::ExportZone, request, kZoneFileTimeout);
}

}  // namespace cmd
