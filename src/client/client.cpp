#include "client/client.h"

#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_interceptor.h>
#include <grpcpp/support/interceptor.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "buildinfo.h"
#include "client/status.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/text.h"

namespace client {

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

namespace {

// The largest message either way. Answers grow with the resources they list (a zone of
// 200 000 record sets lists in about 30 MiB), and zone files travel whole; gRPC's default of
// 4 MiB would make a large but valid zone unlistable.
constexpr int kMaxMessageBytes = 256 << 20;

// Installs per-call credentials as an interceptor: gRPC attaches call credentials only
// to secure channels, and the token must also reach a plaintext endpoint.
class perRPCCredentials : public grpc::experimental::Interceptor {
 public:
  explicit perRPCCredentials(std::shared_ptr<const bearerToken> creds) : creds_(std::move(creds)) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      for (const auto& [key, value] : creds_->GetRequestMetadata()) {
        methods->GetSendInitialMetadata()->emplace(key, value);
      }
    }
    methods->Proceed();
  }

 private:
  std::shared_ptr<const bearerToken> creds_;
};

class perRPCCredentialsFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit perRPCCredentialsFactory(std::shared_ptr<const bearerToken> creds)
      : creds_(std::move(creds)) {}

  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo*) override {
    return new perRPCCredentials(creds_);
  }

 private:
  std::shared_ptr<const bearerToken> creds_;
};

// gRPC reports failed handshakes and the like on standard error by itself; this
// program's standard error carries only its own messages, so they go to the debug log.
// Its header tracing (GRPC_TRACE) would show the bearer token: such lines are dropped.
void grpcLog(gpr_log_func_args* args) {
  std::string message = args->message;
  std::string lower = message;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (lower.find("authorization") != std::string::npos ||
      lower.find("bearer") != std::string::npos) {
    return;
  }
  Debug("grpc: " + message);
}

}  // namespace

std::multimap<std::string, std::string> bearerToken::GetRequestMetadata() const {
  return {{"authorization", "Bearer " + token_}};
}

bool bearerToken::sendable() const { return util::headerValue(token_); }

Option WithAddr(std::string addr) {
  return [addr = std::move(addr)](options& o) { o.addr = addr; };
}

Option WithTLS(std::shared_ptr<grpc::ChannelCredentials> creds) {
  return [creds = std::move(creds)](options& o) { o.creds = creds; };
}

Option WithInsecure() {
  return [](options& o) { o.creds = grpc::InsecureChannelCredentials(); };
}

Option WithToken(std::string token) {
  auto creds = std::make_shared<const bearerToken>(std::move(token));
  return [creds](options& o) {
    o.dialOpts.push_back([creds](dialSettings& d) {
      // gRPC aborts the process on a header value it cannot send (a damaged token file).
      if (!creds->sendable()) {
        d.err = util::Error{"invalid access token: not usable as a header value"};
        return;
      }
      d.interceptors.push_back(std::make_unique<perRPCCredentialsFactory>(creds));
    });
  };
}

util::Result<std::shared_ptr<grpc::ChannelCredentials>> defaultTLSCredentials(
    const std::string& caFile) {
  grpc::SslCredentialsOptions ssl;
  // Neither gRPC nor OpenSSL reads SSL_CERT_FILE on its own; empty roots mean the system store.
  auto pem = util::readCABundle(caFile);
  if (!pem) return std::unexpected(pem.error());
  ssl.pem_root_certs = **pem;
  return grpc::SslCredentials(ssl);
}

Client::Client(const std::shared_ptr<grpc::ChannelInterface>& conn)
    : Organizations(conn),
      Projects(conn),
      Users(conn),
      Kubernetes{Stub<vesk::api::v1::KubernetesClusterService>(conn)},
      Storage{Stub<vesk::api::v1::ObjectStorageUserService>(conn),
              Stub<vesk::api::v1::ObjectStorageAccessKeyService>(conn),
              Stub<vesk::api::v1::ObjectStorageBucketService>(conn)},
      DNS(conn) {}

util::Result<void> Client::Close() {
  // A gRPC channel has no close call: it shuts down when its last holder lets go.
  Organizations.reset();
  Projects.reset();
  Users.reset();
  Kubernetes.Clusters.reset();
  Storage.Users.reset();
  Storage.AccessKeys.reset();
  Storage.Buckets.reset();
  DNS.reset();
  return {};
}

util::Result<std::unique_ptr<Client>> New(const std::vector<Option>& opts) {
  static std::once_flag quietGRPC;
  std::call_once(quietGRPC, [] {
    gpr_set_log_function(grpcLog);
    client::RouteProtobufLog();
    // Deadlock detection is a debugging aid that the system's library keeps
    // on: it keeps a lock graph at every lock the RPC library takes.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    // The library stays up until the process ends: closing a connection then
    // shuts down only the connection, not the library's threads (which the end
    // of the process stops anyway).
    grpc_init();
  });

  options o{buildinfo::grpcBaseURL, nullptr, {}};
  for (const Option& opt : opts) opt(o);
  if (o.creds == nullptr) {
    // The library's own default: the system's trusted authorities.
    auto tls = defaultTLSCredentials("");
    if (!tls) return std::unexpected(tls.error());
    o.creds = *tls;
  }

  std::vector<DialOption> dialOpts = o.dialOpts;
  dialOpts.push_back([creds = o.creds](dialSettings& d) { d.creds = creds; });
  dialSettings d;
  d.args.SetMaxReceiveMessageSize(kMaxMessageBytes);
  d.args.SetMaxSendMessageSize(kMaxMessageBytes);
  for (const DialOption& opt : dialOpts) opt(d);

  if (d.err) return std::unexpected(*d.err);
  if (o.addr.empty()) return util::fail("empty target address");
  return std::make_unique<Client>(grpc::experimental::CreateCustomChannelWithInterceptors(
      o.addr, d.creds, d.args, std::move(d.interceptors)));
}

}  // namespace client
