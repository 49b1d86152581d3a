#include "services.h"

#include <charconv>
#include <sstream>

#include "service_call.h"

namespace emulator {

struct ApiServices::Impl {
  Core core;
  Services services;
};

ApiServices::ApiServices(Store& store, const IdentityProvider& idp, int pageSize,
                         const TestAids& aids)
    : impl_(new Impl{Core{store, idp, pageSize, nullptr, {}}, {}}) {
  Core& core = impl_->core;
  if (!aids.requestLog.empty())
    core.requestLog =
        std::make_unique<std::ofstream>(aids.requestLog, std::ios::app | std::ios::binary);
  std::stringstream types(aids.failRequests);
  for (std::string type; std::getline(types, type, ',');) {
    if (type.empty()) continue;
    // TYPE:N fails the first N requests of the type, TYPE all of them.
    int times = -1;
    if (auto colon = type.find(':'); colon != std::string::npos) {
      std::from_chars(type.data() + colon + 1, type.data() + type.size(), times);
      type.erase(colon);
    }
    core.failing[type] = times;
  }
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
