// The eight API services over the in-memory store, behind the bearer-token check.
#pragma once

#include <grpcpp/server_builder.h>

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "idp.h"
#include "store.h"

namespace emulator {

inline constexpr int kDefaultPageSize = 100;

// A request type's injected failure: its status code, and how many more requests of
// the type get it (-1: all).
struct InjectedFailure {
  grpc::StatusCode code;
  int times;
};

// The request types to fail, comma-separated: "vesk.api.v1.VerifyZoneRequest" is answered
// with Unavailable, "vesk.api.v1.ListZonesRequest=PermissionDenied" with the status code of
// that name, "vesk.api.v1.ListZonesRequest:1" only once. An error text for a code name it
// does not know or a count that is not a positive number.
std::expected<std::map<std::string, InjectedFailure>, std::string> parseFailRequests(
    const std::string& list);

class ApiServices {
 public:
  // Test aids: with a `requestLog` path, every request that passes the token check is
  // appended to it as one line ("vesk.api.v1.CreateZoneRequest project_id: ..."), so a
  // test sees exactly what a client sent, field presence included; requests whose type
  // is in `failRequests` (see parseFailRequests) are answered with an error status.
  struct TestAids {
    std::string requestLog;
    std::string failRequests;
  };
  // Tokens must be signed by `idp`'s key and name its issuer and client id. Lists that
  // page answer `pageSize` entries at a time unless a request asks for another size.
  ApiServices(Store& store, const IdentityProvider& idp, int pageSize = kDefaultPageSize,
              const TestAids& aids = {});
  ~ApiServices();
  // The services must outlive the server built from `builder`.
  void registerWith(grpc::ServerBuilder& builder);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
