// The DnsService methods the DNS commands and name completion call, each
// through grpcCall.
#pragma once

#include "cmd/context.h"
#include "util/error.h"
#include "vesk/api/v1/dns_service.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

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

}  // namespace cmd
