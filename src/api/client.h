// The platform API client: one connection, one stub per service, the caller's access
// token sent as a bearer token on every call.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_interceptor.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"
#include "vesk/api/v1/kubernetes_clusters_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_access_keys_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_buckets_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_users_service.grpc.pb.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"
#include "vesk/api/v1/users_service.grpc.pb.h"

namespace client {

// What a connection is created with.
struct dialSettings {
  std::shared_ptr<grpc::ChannelCredentials> creds;
  grpc::ChannelArguments args;
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> interceptors;
  // Set by an option that cannot be applied; New then fails with it.
  std::optional<util::Error> err;
};

using DialOption = std::function<void(dialSettings&)>;

struct options {
  std::string addr;
  std::shared_ptr<grpc::ChannelCredentials> creds;
  std::vector<DialOption> dialOpts;
};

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

// TLS as the platform expects it: the system's trusted authorities, or those of the
// file named by SSL_CERT_FILE; server name from the address; TLS 1.2 or newer; h2.
util::Result<std::shared_ptr<grpc::ChannelCredentials>> defaultTLSCredentials();

struct KubernetesClient {
  std::unique_ptr<vesk::api::v1::KubernetesClusterService::Stub> Clusters;
};

struct ObjectStorageClient {
  std::unique_ptr<vesk::api::v1::ObjectStorageUserService::Stub> Users;
  std::unique_ptr<vesk::api::v1::ObjectStorageAccessKeyService::Stub> AccessKeys;
  std::unique_ptr<vesk::api::v1::ObjectStorageBucketService::Stub> Buckets;
};

class Client {
 public:
  explicit Client(std::shared_ptr<grpc::Channel> conn);

  std::unique_ptr<vesk::api::v1::OrganizationService::Stub> Organizations;
  std::unique_ptr<vesk::api::v1::ProjectService::Stub> Projects;
  std::unique_ptr<vesk::api::v1::UserService::Stub> Users;
  KubernetesClient Kubernetes;
  ObjectStorageClient Storage;
  std::unique_ptr<vesk::api::v1::DnsService::Stub> DNS;

  // Drops the stubs and the connection; they are unusable afterwards.
  util::Result<void> Close();

 private:
  std::shared_ptr<grpc::Channel> conn;
};

// Creates the connection without contacting the service: name resolution and the TLS
// handshake happen on the first call, whose status reports their failure.
util::Result<std::unique_ptr<Client>> New(const std::vector<Option>& opts);

}  // namespace client
