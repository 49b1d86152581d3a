/*
 * Parses the failure-injection list and builds the API services. The constructor fills one Core
 * shared by every family, opens the request log, and then has each family append its services,
 * which registerWith hands to the builder. Impl keeps the Core and the services alive together.
 */
#include "services.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>

#include "service_call.h"

namespace emulator {

std::expected<std::map<std::string, InjectedFailure>, std::string> parseFailRequests(
    const std::string& list) {
  // A name's index is its grpc::StatusCode value, from OK at 0 to Unauthenticated at 16, so this
  // order must not change.
  static const char* const kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  std::map<std::string, InjectedFailure> failing;
  std::stringstream entries(list);
  // Empty entries, from ",," or a trailing comma, are skipped.
  for (std::string entry; std::getline(entries, entry, ',');) {
    if (entry.empty()) continue;
    int times = -1;
    // The count is read after the last colon. For example, "X=NotFound:2" gives times 2 and leaves
    // "X=NotFound".
    if (const size_t colon = entry.rfind(':'); colon != std::string::npos) {
      const char* end = entry.data() + entry.size();
      auto [stop, error] = std::from_chars(entry.data() + colon + 1, end, times);
      // Leading signs, trailing text and 0 are all refused.
      if (error != std::errc() || stop != end || times < 1)
        return std::unexpected("bad count " + entry.substr(colon + 1));
      entry.erase(colon);
    }
    const size_t eq = entry.find('=');
    grpc::StatusCode code = grpc::StatusCode::UNAVAILABLE;
    if (eq != std::string::npos) {
      const std::string name = entry.substr(eq + 1);
      // The search starts after "OK", so "=OK" is refused as an unknown code.
      auto known = std::find(std::begin(kNames) + 1, std::end(kNames), name);
      if (known == std::end(kNames)) return std::unexpected("unknown status code " + name);
      code = static_cast<grpc::StatusCode>(known - std::begin(kNames));
    }
    // Without "=", eq is npos and the whole entry is the type name. A later entry for the same
    // type overwrites an earlier one.
    failing[entry.substr(0, eq)] = {code, times};
  }
  return failing;
}

struct ApiServices::Impl {
  Core core;
  Services services;
};

ApiServices::ApiServices(Store& store, const IdentityProvider& idp, int pageSize,
                         const TestAids& aids)
    : impl_(new Impl{Core{store, idp, pageSize, nullptr, {}}, {}}) {
  Core& core = impl_->core;
  // Opened in append mode, so requests are added to whatever the file already holds.
  if (!aids.requestLog.empty())
    core.requestLog =
        std::make_unique<std::ofstream>(aids.requestLog, std::ios::app | std::ios::binary);
  // The options have checked the list.
  core.failing = parseFailRequests(aids.failRequests).value_or(decltype(core.failing){});
  addDirectoryServices(core, impl_->services);
  addKubernetesServices(core, impl_->services);
  addObjectStorageServices(core, impl_->services);
  addDnsServices(core, impl_->services);
}

ApiServices::~ApiServices() = default;

void ApiServices::registerWith(grpc::ServerBuilder& builder) {
  for (const auto& service : impl_->services) builder.RegisterService(service.get());
}

}  // namespace emulator
