// The DnsService methods the DNS commands and name completion call, each
// through grpcCall: apiCall(ctx, request) for every method listed.
#pragma once

#include "cmd/api_call.h"
#include "vesk/api/v1/dns_service.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

// clang-format off
#define RIZEVEV_DNS_METHODS(X) \
  X(GetZoneByName, read) \
  X(ListZones, read) \
  X(CreateZone, write) \
  X(UpdateZone, write) \
  X(DeleteZone, write) \
  X(VerifyZone, read) \
  X(ListRecordSets, read) \
  X(GetRecordSet, read) \
  X(CreateRecordSet, write) \
  X(UpdateRecordSet, write) \
  X(DeleteRecordSet, write) \
  X(AddRecordSetValue, write) \
  X(RemoveRecordSetValue, write) \
  X(ImportZone, write) \
  X(ExportZone, read)
// clang-format on
RIZEVEV_DNS_METHODS(RIZEVEV_DECLARE_API_CALL)

}  // namespace cmd
