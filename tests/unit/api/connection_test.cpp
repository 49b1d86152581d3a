// The connection against a real gRPC server in this process: TLS with a CA made here
// and handed over as the endpoint's CA file, and plaintext.
#include <buildinfo.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "client/client.h"
#include "client/status.h"
#include "grpcclient/grpcclient.h"
#include "support/pki.h"
#include "support/ports.h"
#include "support/settings.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"

namespace {

namespace v1 = vesk::api::v1;

// Records the authorization headers of each call; ListZones waits until the caller gives up.
class dnsService final : public v1::DnsService::Service {
 public:
  // Keeps the authorization values of the latest call only, replacing the previous ones, so a
  // header sent twice shows as two entries.
  grpc::Status GetZone(grpc::ServerContext* ctx, const v1::GetZoneRequest* req,
                       v1::GetZoneResponse* resp) override {
    std::vector<std::string> seen;
    auto [first, last] = ctx->client_metadata().equal_range("authorization");
    // The metadata values refer into the call's buffers, so each is copied into a std::string.
    for (auto it = first; it != last; ++it) seen.emplace_back(it->second.data(), it->second.size());
    {
      // The lock separates the server's handler threads from the test thread reading through
      // authorization().
      std::lock_guard lock(mu_);
      authorization_ = seen;
    }
    // Echoes the requested id, which getZone checks.
    resp->mutable_zone()->set_id(req->id());
    return grpc::Status::OK;
  }

  grpc::Status ListZones(grpc::ServerContext* ctx, const v1::ListZonesRequest*,
                         v1::ListZonesResponse*) override {
    // Bounded, so that a broken deadline fails the test instead of hanging it.
    for (int i = 0; i < 3000 && !ctx->IsCancelled(); ++i) {
      // At most 3000 × 10 ms, 30 seconds, checking for cancellation every 10 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return grpc::Status::OK;
  }

  // Project "big": an answer past gRPC's default limit of 4 MiB; "bad": one that does not
  // decode (a string that is not UTF-8).
  grpc::Status ListRecordSets(grpc::ServerContext*, const v1::ListRecordSetsRequest* req,
                              v1::ListRecordSetsResponse* resp) override {
    const bool big = req->project_id() == "big";
    // 40000 sets with a 150-byte record each come to over 6 MB, past the 4 MiB default.
    for (int i = 0; i < (big ? 40000 : 1); ++i) {
      auto* set = resp->add_record_sets();
      set->set_name("host" + std::to_string(i) + ".example.com");
      set->set_type("TXT");
      set->add_records()->set_content(big ? std::string(150, 'x') : "\xff");
    }
    return grpc::Status::OK;
  }

  std::vector<std::string> authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> authorization_;
};

void writeFile(const std::filesystem::path& path, const std::string& data) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next line runs.
  std::ofstream(path) << data;
}

class Connection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites tmpl in place; dir_ then copies the path.
    char tmpl[] = "/tmp/rizevev-api-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // One CA for the whole suite; by default the server certificate names only DNS:localhost.
    pki_ = testsupport::makePKI();
    writeFile(dir_ / "ca.pem", pki_.ca.certPEM);
    // A second, unrelated CA: trusting it must not let the server through.
    writeFile(dir_ / "other-ca.pem", testsupport::makePKI().ca.certPEM);
    writeFile(dir_ / "not-pem.txt", "hello\n");

    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({pki_.server.keyPEM, pki_.server.certPEM});
    grpc::ServerBuilder builder;
    // Port 0 lets gRPC pick free ports; BuildAndStart writes the chosen ones into tlsPort_ and
    // plainPort_.
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &tlsPort_);
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &plainPort_);
    service_ = new dnsService;
    builder.RegisterService(service_);
    server_ = builder.BuildAndStart().release();
    ASSERT_NE(server_, nullptr);
  }

  static void TearDownTestSuite() {
    // Gives calls in flight, such as a ListZones still sleeping, up to five seconds before they
    // are cancelled.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    // The server goes first, as it may still call into the service until it is destroyed.
    delete server_;
    delete service_;
    std::filesystem::remove_all(dir_);
  }

  // One GetZone with a generous deadline; the server records its headers.
  static grpc::Status getZone(client::Client& c) {
    grpc::ClientContext ctx;
    // Twenty seconds, far beyond a working round trip, so only a transport failure ends the call
    // early.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    v1::GetZoneRequest req;
    req.set_id("dnszone-1");
    v1::GetZoneResponse resp;
    grpc::Status st = c.DNS->GetZone(&ctx, req, &resp);
    if (st.ok()) {
      EXPECT_EQ(resp.zone().id(), "dnszone-1");
    }
    return st;
  }

  static std::string localhost(int port) { return "localhost:" + std::to_string(port); }

  static inline std::filesystem::path dir_;
  static inline testsupport::TestPKI pki_;
  static inline int tlsPort_ = 0;
  static inline int plainPort_ = 0;
  static inline dnsService* service_ = nullptr;
  static inline grpc::Server* server_ = nullptr;
};

TEST_F(Connection, EveryCallCarriesExactlyOneBearerHeader) {
  const struct {
    bool useTLS;
    std::string token;
  } cases[] = {
      {true, "eyJhbGciOi.token-1"},
      {true, ""},
      {false, "eyJhbGciOi.token-2"},
      {false, ""},
  };
  // Each case connects afresh, and two calls on one connection show that the header is sent once
  // per call, not piled up.
  for (const auto& c : cases) {
    SCOPED_TRACE((c.useTLS ? "tls token=" : "plaintext token=") + c.token);
    grpcclient::Client settings{localhost(c.useTLS ? tlsPort_ : plainPort_), c.useTLS,
                                "API address", (dir_ / "ca.pem").string()};
    auto conn = settings.Connect(c.token);
    ASSERT_TRUE(conn) << conn.error().message;
    for (int call = 0; call < 2; ++call) {
      ASSERT_TRUE(getZone(**conn).ok());
      // Exactly one value even for an empty token: "Bearer " + "" gives "Bearer " with nothing
      // after it.
      EXPECT_EQ(service_->authorization(), std::vector<std::string>{"Bearer " + c.token});
    }
    // Close reports success for a connection that made calls.
    EXPECT_TRUE((*conn)->Close());
  }
}

TEST_F(Connection, EnvironmentPointsAtAPlaintextEndpoint) {
  // settingsWith builds settings from this map alone, so the test's real environment plays no
  // part.
  grpcclient::Client settings = grpcclient::FromSettings(testing_store::settingsWith(
      {{"RIZEVEV_API_URL", localhost(plainPort_)}, {"RIZEVEV_API_INSECURE", "1"}}));
  EXPECT_EQ(settings.addr, localhost(plainPort_));
  EXPECT_FALSE(settings.useTLS);
  auto conn = settings.Connect("tok");
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(getZone(**conn).ok());
  EXPECT_EQ(service_->authorization(), std::vector<std::string>{"Bearer tok"});
}

TEST_F(Connection, BuiltInSettingsStandWithoutEnvironment) {
  grpcclient::Client settings = grpcclient::FromSettings(
      testing_store::settingsWith({{"RIZEVEV_API_INSECURE", ""}, {"SSL_CERT_FILE", "/ca.pem"}}));
  EXPECT_EQ(settings.addr, buildinfo::grpcBaseURL);
  EXPECT_EQ(settings.useTLS, buildinfo::grpcTLS);
  EXPECT_EQ(settings.addrOrigin, "API address");
  EXPECT_EQ(settings.caFile, "/ca.pem");
}

TEST_F(Connection, NewWithoutTokenSendsNoAuthorization) {
  // No token option at all, so the server must record no authorization header, not even an empty
  // one.
  auto conn = client::New({client::WithAddr(localhost(plainPort_)), client::WithInsecure()});
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(getZone(**conn).ok());
  EXPECT_TRUE(service_->authorization().empty());
}

TEST_F(Connection, TransportFailuresSurfaceAsUnavailable) {
  // A port just freed, so a connection there is refused unless another process takes it meanwhile.
  const int closed = testsupport::freeLoopbackPort();
  const struct {
    const char* name;
    std::string addr;
    bool useTLS;
    std::string caFile;
  } cases[] = {
      {"nothing listens, plaintext", "127.0.0.1:" + std::to_string(closed), false, ""},
      {"nothing listens, tls", "127.0.0.1:" + std::to_string(closed), true, "ca.pem"},
      {"untrusted CA", localhost(tlsPort_), true, "other-ca.pem"},
      {"name not in certificate", "127.0.0.1:" + std::to_string(tlsPort_), true, "ca.pem"},
  };
  // Captures standard error across the loop so the check below can see whether gRPC printed
  // anything.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CA file names resolve against the suite's directory; an empty name means no CA file.
    const std::string caFile = c.caFile.empty() ? "" : (dir_ / c.caFile).string();
    // Creating the connection makes no contact: it succeeds for any reachable-looking target.
    auto conn = grpcclient::Client{c.addr, c.useTLS, "API address", caFile}.Connect("tok");
    ASSERT_TRUE(conn) << conn.error().message;
    grpc::Status st = getZone(**conn);
    // Each refusal or TLS rejection must come back from the call itself as UNAVAILABLE.
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE) << client::StatusText(st);
  }
  // gRPC's own diagnostics stay off standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Connection, CallHonoursTheCallersDeadline) {
  auto conn = grpcclient::Client{localhost(plainPort_), false}.Connect("tok");
  ASSERT_TRUE(conn);
  grpc::ClientContext ctx;
  // 300 ms against a handler that sleeps until cancelled, so only the client's own deadline can
  // end the call.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  v1::ListZonesResponse resp;
  grpc::Status st = (*conn)->DNS->ListZones(&ctx, v1::ListZonesRequest(), &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << client::StatusText(st);
}

TEST_F(Connection, LargeAnswersArriveAndUndecodableOnesFailInOneLine) {
  auto conn = grpcclient::Client{localhost(plainPort_), false}.Connect("tok");
  ASSERT_TRUE(conn);
  auto list = [&](const char* project, v1::ListRecordSetsResponse& resp) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    v1::ListRecordSetsRequest req;
    req.set_project_id(project);
    return (*conn)->DNS->ListRecordSets(&ctx, req, &resp);
  };
  v1::ListRecordSetsResponse big;
  grpc::Status st = list("big", big);
  ASSERT_TRUE(st.ok()) << client::StatusText(st);
  // 4u << 20 is 4194304 bytes, gRPC's default receive limit, so an answer above it arriving at all
  // shows the client accepts more.
  EXPECT_GT(big.ByteSizeLong(), 4u << 20);
  EXPECT_EQ(big.record_sets_size(), 40000);

  testing::internal::CaptureStderr();
  v1::ListRecordSetsResponse bad;
  // StatusError flattens the status into the one line shown, code and description together.
  EXPECT_EQ(client::StatusError(list("bad", bad)).message,
            "rpc error: code = Internal desc = grpc: failed to unmarshal the received message: "
            "string field contains invalid UTF-8");
  // The protocol-buffer library's own complaint stays off standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Connection, MalformedAddressIsAnErrorNamingIt) {
  // Each value lacks a usable host:port: no port, an empty host or port, a space, port 0 or past
  // 65535, a service name, IPv6 unbracketed or unbalanced, a trailing path.
  for (const char* bad : {"localhost", ":443", "a b:443", "host:", "host:0", "host:65536",
                          "host:https", "[::1:443", "::1:443", "host:443/path"}) {
    SCOPED_TRACE(bad);
    auto conn = grpcclient::FromSettings(testing_store::settingsWith({{"RIZEVEV_API_URL", bad}}))
                    .Connect("tok");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message,
              std::string("invalid RIZEVEV_API_URL \"") + bad + "\": want host:port");
  }
  // Ports 1 and 65535 are the ends of the valid range, and an IPv6 host needs brackets.
  for (const char* good : {"localhost:1", "127.0.0.1:65535", "[::1]:8443", "api.vesk.cloud:443"}) {
    SCOPED_TRACE(good);
    // Connect makes no contact, so these succeed although nothing listens there.
    EXPECT_TRUE((grpcclient::Client{good, false}.Connect("tok")));
  }
}

TEST_F(Connection, TokenThatCannotBeAHeaderIsAnError) {
  // A newline, a tab and bytes outside ASCII each make a token unusable as a header value.
  for (const char* token : {"a\nb", "tab\there", "caf\xc3\xa9"}) {
    auto conn = grpcclient::Client{localhost(plainPort_), false}.Connect(token);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "invalid access token: not usable as a header value");
  }
}

TEST_F(Connection, UnusableCertificateFileIsAnError) {
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {(dir_ / "missing.pem").string(), "failed to read SSL_CERT_FILE: open " +
                                            (dir_ / "missing.pem").string() +
                                            ": no such file or directory"},
      {(dir_ / "not-pem.txt").string(),
       "failed to read SSL_CERT_FILE: no certificate in " + (dir_ / "not-pem.txt").string()},
      // Would block the connection forever if it were opened for reading plainly.
      {(dir_ / "fifo").string(),
       "failed to read SSL_CERT_FILE: read " + (dir_ / "fifo").string() + ": not a regular file"},
  };
  // EEXIST is accepted, so the test still passes when the FIFO already exists.
  ASSERT_TRUE(mkfifo((dir_ / "fifo").c_str(), 0600) == 0 || errno == EEXIST);
  for (const auto& c : cases) {
    // Connect must read the CA file up front and fail on it before any call is made.
    auto conn = grpcclient::Client{localhost(tlsPort_), true, "API address", c.file}.Connect("tok");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, c.message);
    // The same TLS settings for New.
    auto tls = client::defaultTLSCredentials(c.file);
    ASSERT_FALSE(tls);
    // Both paths report the same message for the same file.
    EXPECT_EQ(tls.error().message, c.message);
  }
}

}  // namespace
