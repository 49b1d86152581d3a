// The eight API services over the in-memory store, behind the bearer-token check.
#pragma once

#include <grpcpp/server_builder.h>

#include <memory>

#include "idp.h"
#include "store.h"

namespace emulator {

class ApiServices {
 public:
  // Tokens must be signed by `idp`'s key and name its issuer and client id.
  ApiServices(Store& store, const IdentityProvider& idp);
  ~ApiServices();
  // The services must outlive the server built from `builder`.
  void registerWith(grpc::ServerBuilder& builder);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
