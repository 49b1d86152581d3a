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
std::chrono::seconds callTimeout(const v1::ImportZoneRequest&) { return kZoneFileTimeout; }
std::chrono::seconds callTimeout(const v1::ExportZoneRequest&) { return kZoneFileTimeout; }

}  // namespace

#define DNS_CALL(M, kind) RIZEVEV_DEFINE_API_CALL(dns, v1::DnsService, M, kind)
RIZEVEV_DNS_METHODS(DNS_CALL)

}  // namespace cmd
