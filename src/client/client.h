// The platform API client: one connection, one stub per service, the caller's access
// token sent as a bearer token on every call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace grpc {
class ChannelCredentials;
class ChannelInterface;
}  // namespace grpc

namespace vesk::api::v1 {
class DnsService;
class KubernetesClusterService;
class ObjectStorageAccessKeyService;
class ObjectStorageBucketService;
class ObjectStorageUserService;
class OrganizationService;
class ProjectService;
class UserService;
}  // namespace vesk::api::v1

namespace client {

// What a connection is created with; the options fill it in.
struct options;
using Option = std::function<void(options&)>;

Option WithAddr(std::string addr);
Option WithTLS(std::shared_ptr<grpc::ChannelCredentials> creds);
Option WithInsecure();
Option WithToken(std::string token);

// An access token as a per-call credential.
class bearerToken {
 public:
  explicit bearerToken(std::string token) : token_(std::move(token)) {}

  // One "authorization" entry: "Bearer ", then the token as given.
  std::multimap<std::string, std::string> GetRequestMetadata() const;

  // The token travels on plaintext connections too (local development, tests).
  bool RequireTransportSecurity() const { return false; }

  // Whether the header can carry the token: printable ASCII only.
  bool sendable() const;

 private:
  std::string token_;
};

// TLS as the platform expects it: the system's trusted authorities, or those of
// `caFile` (the file SSL_CERT_FILE names) when given; server name from the address;
// TLS 1.2 or newer; h2.
util::Result<std::shared_ptr<grpc::ChannelCredentials>> defaultTLSCredentials(
    const std::string& caFile);

// The stub of one service, made on first use. Only code that calls a service
// needs its generated header, so the client itself names the services by
// declaration alone.
template <class Service>
class Stub {
 public:
  explicit Stub(std::shared_ptr<grpc::ChannelInterface> conn) : conn_(std::move(conn)) {}

  auto* operator->() {
    if (!stub_) stub_ = std::shared_ptr<typename Service::Stub>(Service::NewStub(conn_));
    return static_cast<typename Service::Stub*>(stub_.get());
  }
  auto& operator*() { return *operator->(); }

  void reset() {
    stub_.reset();
    conn_.reset();
  }

 private:
  std::shared_ptr<grpc::ChannelInterface> conn_;
  std::shared_ptr<void> stub_;
};

struct KubernetesClient {
  Stub<vesk::api::v1::KubernetesClusterService> Clusters;
};

struct ObjectStorageClient {
  Stub<vesk::api::v1::ObjectStorageUserService> Users;
  Stub<vesk::api::v1::ObjectStorageAccessKeyService> AccessKeys;
  Stub<vesk::api::v1::ObjectStorageBucketService> Buckets;
};

class Client {
 public:
  explicit Client(const std::shared_ptr<grpc::ChannelInterface>& conn);

  Stub<vesk::api::v1::OrganizationService> Organizations;
  Stub<vesk::api::v1::ProjectService> Projects;
  Stub<vesk::api::v1::UserService> Users;
  KubernetesClient Kubernetes;
  ObjectStorageClient Storage;
  Stub<vesk::api::v1::DnsService> DNS;

  // Drops the stubs and the connection; they are unusable afterwards.
  util::Result<void> Close();
};

// Creates the connection without contacting the service: name resolution and the TLS
// handshake happen on the first call, whose status reports their failure.
util::Result<std::unique_ptr<Client>> New(const std::vector<Option>& opts);

}  // namespace client
