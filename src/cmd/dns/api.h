// The DnsService methods the DNS commands and name completion call, each
// through grpcCall: apiCall(ctx, request) for every method listed.
#pragma once

#include "cmd/api_call.h"
#include "vesk/api/v1/dns_service.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

// clang-format off
#define RIZEVEV_DNS_METHODS(X) \
  X(GetZoneByName) \
  X(ListZones) \
  X(CreateZone) \
  X(UpdateZone) \
  X(DeleteZone) \
  X(VerifyZone) \
  X(ListRecordSets) \
  X(GetRecordSet) \
  X(CreateRecordSet) \
  X(UpdateRecordSet) \
  X(DeleteRecordSet) \
  X(AddRecordSetValue) \
  X(RemoveRecordSetValue) \
  X(ImportZone) \
  X(ExportZone)
// clang-format on
RIZEVEV_DNS_METHODS(RIZEVEV_DECLARE_API_CALL)

}  // namespace cmd
