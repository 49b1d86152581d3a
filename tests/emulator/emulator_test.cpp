// Runs the built vesk-emulator and talks to it as rizevev does: OAuth over HTTP, then gRPC.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "jwt.h"
#include "support/bind.h"
#include "support/jose.h"
#include "util/base64.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"
#include "vesk/api/v1/kubernetes_clusters_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_access_keys_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_users_service.grpc.pb.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"
#include "vesk/api/v1/users_service.grpc.pb.h"

namespace v1 = vesk::api::v1;
namespace fs = std::filesystem;

namespace {

constexpr const char* kClientID = "318559273091760133";
constexpr const char* kRedirect = "http://localhost:9999/callback";

struct Tokens {
  std::string access, refresh, id;
};

// One emulator process with its environment lines, in a temporary directory of its own.
class Process {
 public:
  explicit Process(std::vector<std::string> extraArgs = {}) {
    char tmpl[] = "/tmp/vesk-emulator-test-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string envFile = dir + "/env";
    std::vector<std::string> args = {EMULATOR_BINARY, "--api-port", "0", "--idp-port", "0",
                                     "--env-file",    envFile};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = fork();
    if (pid_ == 0) {
      // Its own output goes to a log beside the env file, out of the test's report.
      int log = open((dir + "/emulator.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The env file appears once both servers listen.
    for (int i = 0; i < 600 && !fs::exists(envFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(envFile);
    std::regex line("export ([A-Z_]+)=(.*)");
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_match(l, m, line)) env[m[1]] = m[2];
    }
  }
  ~Process() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no clean stop: " << status;
    fs::remove_all(dir);
  }

  std::string dir;
  std::map<std::string, std::string> env;

 private:
  pid_t pid_ = -1;
};

class Emulator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = new Process(); }
  static void TearDownTestSuite() { delete emulator_; }

  void SetUp() override {
    auto& env = emulator_->env;
    ASSERT_TRUE(env.contains("RIZEVEV_API_URL")) << "emulator did not start";
    EXPECT_EQ(env["RIZEVEV_API_INSECURE"], "1");
    EXPECT_EQ(env["RIZEVEV_OIDC_CLIENT_ID"], kClientID);
    issuer_ = env["RIZEVEV_OIDC_ISSUER"];
    ASSERT_TRUE(issuer_.starts_with("http://127.0.0.1:"));
    channel_ = grpc::CreateChannel(env["RIZEVEV_API_URL"], grpc::InsecureChannelCredentials());
    admin("user?email=demo@example.test");
    admin("access-token-ttl?seconds=3600");
    admin("no-refresh-token?on=0");
    admin("reuse-detection?on=1");
  }

  httplib::Client idp() {
    httplib::Client c(issuer_);
    c.set_follow_location(false);
    return c;
  }
  void admin(const std::string& what) {
    auto res = idp().Post("/admin/" + what);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << what;
  }

  // The browser's leg: /authorize answers with a redirect to the callback.
  httplib::Result authorize(const std::string& query) { return idp().Get("/authorize?" + query); }

  std::string codeFrom(const httplib::Result& res) {
    std::smatch m;
    std::string location = res->get_header_value("Location");
    return std::regex_search(location, m, std::regex("[?&]code=([^&]+)")) ? m[1].str() : "";
  }

  static std::string loginQuery(const std::string& challenge) {
    return std::string("client_id=") + kClientID +
           "&redirect_uri=http%3A%2F%2Flocalhost%3A9999%2Fcallback&response_type=code"
           "&scope=openid%20email%20profile%20offline_access&state=st4te&prompt=select_account" +
           (challenge.empty() ? ""
                              : "&code_challenge=" + challenge + "&code_challenge_method=S256");
  }

  httplib::Result exchange(const std::string& code, const std::string& verifier) {
    httplib::Params form = {{"grant_type", "authorization_code"},
                            {"code", code},
                            {"redirect_uri", kRedirect},
                            {"client_id", kClientID}};
    if (!verifier.empty()) form.emplace("code_verifier", verifier);
    return idp().Post("/token", form);
  }
  httplib::Result refresh(const std::string& token) {
    return idp().Post("/token", httplib::Params{{"grant_type", "refresh_token"},
                                                {"refresh_token", token},
                                                {"client_id", kClientID},
                                                {"scope", "openid email profile offline_access"}});
  }

  static Tokens tokensOf(const httplib::Result& res) {
    auto j = nlohmann::json::parse(res->body);
    return {j.value("access_token", ""), j.value("refresh_token", ""), j.value("id_token", "")};
  }
  static std::string errorOf(const httplib::Result& res) {
    return nlohmann::json::parse(res->body, nullptr, false).value("error", "");
  }

  Tokens login() {
    const std::string verifier = "a-verifier-of-enough-length-0123456789-abcdefgh";
    auto res = authorize(loginQuery(util::base64URLEncode(emulator::sha256(verifier))));
    EXPECT_EQ(res->status, 302);
    auto tokens = exchange(codeFrom(res), verifier);
    EXPECT_EQ(tokens->status, 200) << tokens->body;
    return tokensOf(tokens);
  }

  template <class Stub>
  std::unique_ptr<typename Stub::Stub> stub() {
    return Stub::NewStub(channel_);
  }
  static std::unique_ptr<grpc::ClientContext> ctx(const std::string& token) {
    auto c = std::make_unique<grpc::ClientContext>();
    if (!token.empty()) c->AddMetadata("authorization", "Bearer " + token);
    return c;
  }

  std::vector<v1::Project> projects(const std::string& token, grpc::Status* status) {
    v1::ListProjectsResponse res;
    *status = stub<v1::ProjectService>()->ListProjects(ctx(token).get(), {}, &res);
    return {res.projects().begin(), res.projects().end()};
  }

  static inline Process* emulator_ = nullptr;
  std::string issuer_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(Emulator, DiscoveryNamesTheEndpointsAndTheKey) {
  auto res = idp().Get("/.well-known/openid-configuration");
  ASSERT_TRUE(res);
  auto doc = nlohmann::json::parse(res->body);
  EXPECT_EQ(doc["issuer"], issuer_);
  EXPECT_EQ(doc["authorization_endpoint"], issuer_ + "/authorize");
  EXPECT_EQ(doc["token_endpoint"], issuer_ + "/token");
  for (const char* grant :
       {"client_credentials", "urn:ietf:params:oauth:grant-type:token-exchange"})
    EXPECT_NE(std::ranges::find(doc["grant_types_supported"], grant),
              doc["grant_types_supported"].end())
        << grant;
  EXPECT_EQ(doc["token_endpoint_auth_methods_supported"],
            (nlohmann::json{"none", "private_key_jwt"}));
  auto keys = nlohmann::json::parse(idp().Get("/keys")->body);
  ASSERT_EQ(keys["keys"].size(), 1u);
  EXPECT_EQ(keys["keys"][0]["alg"], "RS256");
}

TEST_F(Emulator, AuthorizeRefusesUnknownClientsAndRedirects) {
  struct Case {
    std::string query;
    int status;
    std::string error;  // in the JSON body (400) or in the redirect (302)
  };
  std::string good = loginQuery("");
  const Case cases[] = {
      {std::regex_replace(good, std::regex(kClientID), "42"), 400, "invalid_client"},
      {std::regex_replace(good, std::regex("localhost%3A9999"), "evil.test"), 400,
       "invalid_request"},
      {std::regex_replace(good, std::regex("callback"), "callback%2Fx"), 400, "invalid_request"},
      {std::regex_replace(good, std::regex("http%3A"), "https%3A"), 400, "invalid_request"},
      {std::regex_replace(good, std::regex("openid%20"), ""), 302, "invalid_scope"},
      {std::regex_replace(good, std::regex("response_type=code"), "response_type=token"), 302,
       "unsupported_response_type"},
      {good + "&code_challenge=abc&code_challenge_method=plain", 302, "invalid_request"},
  };
  for (const auto& c : cases) {
    auto res = authorize(c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, c.status) << c.query;
    if (c.status == 400) {
      EXPECT_EQ(errorOf(res), c.error) << c.query;
    } else {
      std::string location = res->get_header_value("Location");
      EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?error=" + c.error + "&"))
          << location;
      EXPECT_TRUE(location.ends_with("&state=st4te")) << location;
    }
  }
}

TEST_F(Emulator, CodeExchangeChecksPKCEAndIsSingleUse) {
  const std::string verifier = "the-right-verifier-0123456789-0123456789-abcdef";
  std::string challenge = util::base64URLEncode(emulator::sha256(verifier));

  auto wrong = exchange(codeFrom(authorize(loginQuery(challenge))), "another-verifier");
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(errorOf(wrong), "invalid_grant");
  auto missing = exchange(codeFrom(authorize(loginQuery(challenge))), "");
  EXPECT_EQ(errorOf(missing), "invalid_grant");

  auto redirect = authorize(loginQuery(challenge));
  EXPECT_TRUE(
      redirect->get_header_value("Location").starts_with(std::string(kRedirect) + "?code="));
  std::string code = codeFrom(redirect);
  auto ok = exchange(code, verifier);
  ASSERT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(errorOf(exchange(code, verifier)), "invalid_grant") << "a code works once";

  // The ID token is what the client verifies: claims and the access-token hash.
  Tokens t = tokensOf(ok);
  EXPECT_FALSE(t.refresh.empty());
  auto parts = t.id.substr(t.id.find('.') + 1);
  auto claims = nlohmann::json::parse(*util::base64URLDecode(parts.substr(0, parts.find('.'))));
  EXPECT_EQ(claims["iss"], issuer_);
  EXPECT_EQ(claims["aud"], kClientID);
  EXPECT_EQ(claims["email"], "demo@example.test");
  EXPECT_FALSE(claims["sub"].get<std::string>().empty());
  EXPECT_GT(claims["exp"].get<int64_t>(), claims["iat"].get<int64_t>());
  std::string digest = emulator::sha256(t.access);
  EXPECT_EQ(claims["at_hash"], util::base64URLEncode(digest.substr(0, 16)));
}

TEST_F(Emulator, RefreshTokensRotateAndReuseRevokesTheGrant) {
  struct Case {
    const char* knob;
    bool renewedSurvives;  // the tokens issued before the reuse
  } cases[] = {{"reuse-detection?on=1", false}, {"reuse-detection?on=0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knob);
    admin(c.knob);
    Tokens first = login();
    Tokens bystander = login();  // another sign-in of the same user
    auto second = refresh(first.refresh);
    ASSERT_EQ(second->status, 200) << second->body;
    Tokens renewed = tokensOf(second);
    EXPECT_NE(renewed.refresh, first.refresh);
    EXPECT_FALSE(renewed.id.empty());

    auto reused = refresh(first.refresh);
    EXPECT_EQ(reused->status, 400);
    EXPECT_EQ(errorOf(reused), "invalid_grant");
    grpc::Status status;
    projects(renewed.access, &status);
    EXPECT_EQ(status.ok(), c.renewedSurvives) << status.error_message();
    EXPECT_EQ(refresh(renewed.refresh)->status, c.renewedSurvives ? 200 : 400);
    projects(bystander.access, &status);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(refresh(bystander.refresh)->status, 200);
  }
}

TEST_F(Emulator, StatsCountTokenRequestsByGrantType) {
  auto grants = [&] {
    auto res = idp().Get("/admin/stats");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return nlohmann::json::parse(res->body)["tokenGrants"];
  };
  auto count = [](const nlohmann::json& g, const char* type) { return g.value(type, 0); };
  const auto before = grants();
  Tokens t = login();
  refresh(t.refresh);
  refresh("not-a-token");
  const auto after = grants();
  EXPECT_EQ(count(after, "authorization_code") - count(before, "authorization_code"), 1);
  EXPECT_EQ(count(after, "refresh_token") - count(before, "refresh_token"), 2);
}

// `curl -X POST` sends neither a length nor a body.
TEST_F(Emulator, KnobsNeedNoRequestBody) {
  const auto port = static_cast<uint16_t>(std::stoi(issuer_.substr(issuer_.rfind(':') + 1)));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval patience{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const std::string request =
      "POST /admin/no-refresh-token?on=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Connection: close\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(login().refresh.empty()) << "the knob took effect";
}

TEST_F(Emulator, KnobsShapeTheNextTokenAnswers) {
  Tokens t = login();
  admin("fail-next-token");
  EXPECT_EQ(errorOf(refresh(t.refresh)), "invalid_grant");
  t = login();  // the failure was for one request only

  admin("revoke-refresh-tokens");
  EXPECT_EQ(errorOf(refresh(t.refresh)), "invalid_grant");

  admin("no-refresh-token?on=1");
  EXPECT_TRUE(login().refresh.empty());
}

TEST_F(Emulator, APICallsNeedAValidBearerToken) {
  grpc::Status status;
  auto valid = projects(login().access, &status);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(valid.size(), 2u);
  EXPECT_EQ(valid[0].name(), "Demo Project");
  EXPECT_EQ(valid[1].name(), "Staging");

  auto other = emulator::SigningKey::generate();
  ASSERT_TRUE(other);
  std::string forged = other->sign(
      {{"iss", issuer_}, {"aud", kClientID}, {"sub", "1"}, {"exp", std::time(nullptr) + 600}});
  admin("access-token-ttl?seconds=-60");  // born expired
  std::string expiring = login().access;

  for (const std::string& token : {std::string(), std::string("garbage"), forged, expiring}) {
    projects(token, &status);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED) << token;
  }
}

TEST_F(Emulator, UsersSeeOnlyTheirProjects) {
  grpc::Status status;
  auto demo = projects(login().access, &status);
  ASSERT_FALSE(demo.empty());

  admin("user?email=stranger@example.test");
  std::string token = login().access;
  EXPECT_TRUE(projects(token, &status).empty());
  v1::GetProjectRequest req;
  req.set_id(demo[0].id());
  v1::GetProjectResponse res;
  status = stub<v1::ProjectService>()->GetProject(ctx(token).get(), req, &res);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST_F(Emulator, RequestRulesAreRefusedNamingFieldAndRule) {
  grpc::Status status;
  std::string token = login().access;
  std::string project = projects(token, &status)[0].id();
  auto dns = stub<v1::DnsService>();

  v1::CreateZoneRequest zreq;
  zreq.set_project_id(project);
  zreq.set_name("rules.example");
  v1::CreateZoneResponse zone;
  ASSERT_TRUE(dns->CreateZone(ctx(token).get(), zreq, &zone).ok());

  v1::CreateRecordSetRequest base;
  base.set_project_id(project);
  base.set_zone_id(zone.zone().id());
  base.set_name("www");
  base.set_type("A");
  base.add_records()->set_content("192.0.2.1");

  struct Case {
    std::function<void(v1::CreateRecordSetRequest&)> change;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {[](auto& r) { r.set_ttl(604800); }, ""},
      {[](auto& r) { r.set_ttl(604801); },
       "ttl: value must be greater than or equal to 0 and less than or equal to 604800 "
       "[int32.gte_lte]"},
      {[](auto& r) { r.set_ttl(-1); }, "[int32.gte_lte]"},
      {[](auto& r) { r.set_type("mx"); },
       "type: value must be in list [A, AAAA, CNAME, MX, TXT, "
       "NS, SRV, CAA] [string.in]"},
      {[](auto& r) { r.clear_records(); }, "records: value must contain at least 1 item(s)"},
      {[](auto& r) { r.set_name("-www"); },
       "name: must be a valid record name, 1-253 characters "
       "[string.dns_record_name]"},
      {[](auto& r) { r.set_zone_id("dnszone-1"); }, "zone_id: must be a valid DNS zone ID"},
      {[](auto& r) { r.mutable_records(0)->clear_content(); },
       "records[0].content: value length must be at least 1 characters [string.min_len]"},
  };
  for (const auto& c : cases) {
    v1::CreateRecordSetRequest req = base;
    req.set_name(req.name() + std::to_string(&c - cases));
    c.change(req);
    v1::CreateRecordSetResponse res;
    status = dns->CreateRecordSet(ctx(token).get(), req, &res);
    if (c.message.empty()) {
      EXPECT_TRUE(status.ok()) << status.error_message();
    } else {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
      EXPECT_NE(status.error_message().find(c.message), std::string::npos)
          << status.error_message();
    }
  }

  v1::ListProjectsRequest badOrg;
  badOrg.set_org_id("org-123");
  v1::ListProjectsResponse pres;
  status = stub<v1::ProjectService>()->ListProjects(ctx(token).get(), badOrg, &pres);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_NE(status.error_message().find("org_id: must be a valid organization ID"),
            std::string::npos);

  v1::CreateObjectStorageUserRequest nameless;
  nameless.set_project_id(project);
  v1::CreateObjectStorageUserResponse ures;
  status = stub<v1::ObjectStorageUserService>()->CreateObjectStorageUser(ctx(token).get(), nameless,
                                                                         &ures);
  EXPECT_EQ(status.error_message(),
            "validation error:\n - either name or display_name must be set "
            "[create_object_storage_user.name_required]");

  v1::GetObjectStorageAccessKeyByKeyIdRequest lowerKey;
  lowerKey.set_project_id(project);
  lowerKey.set_access_key_id("abcdefghij0123456789");
  v1::GetObjectStorageAccessKeyByKeyIdResponse kres;
  status = stub<v1::ObjectStorageAccessKeyService>()->GetObjectStorageAccessKeyByKeyId(
      ctx(token).get(), lowerKey, &kres);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);

  v1::ImportZoneRequest badMode;
  badMode.set_project_id(project);
  badMode.set_zone_id(zone.zone().id());
  badMode.set_zone_data("www A 192.0.2.1\n");
  badMode.set_mode(static_cast<v1::ImportMode>(9));
  v1::ImportZoneResponse ires;
  status = dns->ImportZone(ctx(token).get(), badMode, &ires);
  EXPECT_NE(status.error_message().find("mode: value must be one of the defined enum values"),
            std::string::npos);
}

TEST_F(Emulator, ZoneLifecycleImportAndExport) {
  grpc::Status status;
  std::string token = login().access;
  std::string project = projects(token, &status)[0].id();
  auto dns = stub<v1::DnsService>();

  v1::CreateZoneRequest create;
  create.set_project_id(project);
  create.set_name("life.example");
  create.set_deletion_protected(true);
  v1::CreateZoneResponse created;
  ASSERT_TRUE(dns->CreateZone(ctx(token).get(), create, &created).ok());
  const v1::DnsZone& zone = created.zone();
  EXPECT_TRUE(std::regex_match(zone.id(), std::regex("dnszone-[0-9a-z]{26}")));
  EXPECT_EQ(dns->CreateZone(ctx(token).get(), create, &created).error_code(),
            grpc::StatusCode::ALREADY_EXISTS);

  v1::DeleteZoneRequest del;
  del.set_project_id(project);
  del.set_id(zone.id());
  v1::DeleteZoneResponse delRes;
  EXPECT_EQ(dns->DeleteZone(ctx(token).get(), del, &delRes).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);

  // The delegation is seen on the second check.
  v1::VerifyZoneRequest verify;
  verify.set_project_id(project);
  verify.set_id(zone.id());
  v1::VerifyZoneResponse v;
  ASSERT_TRUE(dns->VerifyZone(ctx(token).get(), verify, &v).ok());
  EXPECT_FALSE(v.zone().has_verified_at());
  ASSERT_TRUE(dns->VerifyZone(ctx(token).get(), verify, &v).ok());
  EXPECT_TRUE(v.zone().has_verified_at());

  // Only the setting the request carries changes.
  v1::UpdateZoneRequest dnssec;
  dnssec.set_project_id(project);
  dnssec.set_id(zone.id());
  dnssec.set_dnssec_enabled(true);
  v1::UpdateZoneResponse updated;
  ASSERT_TRUE(dns->UpdateZone(ctx(token).get(), dnssec, &updated).ok());
  EXPECT_TRUE(updated.zone().deletion_protected());
  EXPECT_FALSE(updated.zone().dnssec().algorithm().empty());
  ASSERT_EQ(updated.zone().dnssec().ds_size(), 1);

  v1::ImportZoneRequest import;
  import.set_project_id(project);
  import.set_zone_id(zone.id());
  import.set_zone_data(
      "$ORIGIN life.example.\n$TTL 300\nwww A 192.0.2.1\n@ MX 10 mail\n"
      "@ TXT \"hello world\"\n");
  import.set_mode(v1::IMPORT_MODE_MERGE);
  import.set_dry_run(true);
  v1::ImportZoneResponse planned;
  ASSERT_TRUE(dns->ImportZone(ctx(token).get(), import, &planned).ok());
  EXPECT_FALSE(planned.applied());
  ASSERT_EQ(planned.changes_size(), 3);
  EXPECT_EQ(planned.changes(0).action(), v1::RECORD_SET_CHANGE_ACTION_CREATE);
  EXPECT_EQ(planned.changes(0).name(), "www.life.example");

  v1::ListRecordSetsRequest list;
  list.set_project_id(project);
  list.set_zone_id(zone.id());
  v1::ListRecordSetsResponse sets;
  ASSERT_TRUE(dns->ListRecordSets(ctx(token).get(), list, &sets).ok());
  EXPECT_EQ(sets.record_sets_size(), 0) << "a dry run changes nothing";

  import.set_dry_run(false);
  v1::ImportZoneResponse applied;
  ASSERT_TRUE(dns->ImportZone(ctx(token).get(), import, &applied).ok());
  EXPECT_TRUE(applied.applied());
  ASSERT_TRUE(dns->ListRecordSets(ctx(token).get(), list, &sets).ok());
  EXPECT_EQ(sets.record_sets_size(), 3);

  v1::ExportZoneRequest exportReq;
  exportReq.set_project_id(project);
  exportReq.set_zone_id(zone.id());
  v1::ExportZoneResponse exported;
  ASSERT_TRUE(dns->ExportZone(ctx(token).get(), exportReq, &exported).ok());
  std::ofstream(emulator_->dir + "/life.zone") << exported.zone_data();
  auto loaded = testsupport::checkZone("life.example", emulator_->dir + "/life.zone");
  EXPECT_EQ(loaded.status, 0) << loaded.out << loaded.err << exported.zone_data();
  import.set_zone_data(exported.zone_data());
  import.set_mode(v1::IMPORT_MODE_PRUNE);
  import.set_dry_run(true);
  v1::ImportZoneResponse again;
  ASSERT_TRUE(dns->ImportZone(ctx(token).get(), import, &again).ok());
  EXPECT_EQ(again.warnings_size(), 0);
  for (const auto& c : again.changes())
    EXPECT_EQ(c.action(), v1::RECORD_SET_CHANGE_ACTION_UNCHANGED) << c.name() << " " << c.type();

  import.set_zone_data("www A 192.0.2.300\n");
  EXPECT_EQ(dns->ImportZone(ctx(token).get(), import, &again).error_message(),
            "zone_data: line 1: invalid IPv4 address \"192.0.2.300\"");
}

TEST_F(Emulator, ClustersAndAccessKeys) {
  grpc::Status status;
  std::string token = login().access;
  std::string project = projects(token, &status)[0].id();

  v1::GetKubeconfigRequest kreq;
  kreq.set_project_id(project);
  kreq.set_name("demo-cluster");
  v1::GetKubeconfigResponse kube;
  ASSERT_TRUE(
      stub<v1::KubernetesClusterService>()->GetKubeconfig(ctx(token).get(), kreq, &kube).ok());
  EXPECT_NE(kube.kubeconfig().find("command: rizevev\n      args:\n      - kubernetes\n      - "
                                   "get-token\n"),
            std::string::npos)
      << kube.kubeconfig();

  v1::CreateObjectStorageUserRequest ureq;
  ureq.set_project_id(project);
  ureq.set_name("backup");
  v1::CreateObjectStorageUserResponse user;
  ASSERT_TRUE(stub<v1::ObjectStorageUserService>()
                  ->CreateObjectStorageUser(ctx(token).get(), ureq, &user)
                  .ok());

  auto keys = stub<v1::ObjectStorageAccessKeyService>();
  v1::CreateObjectStorageAccessKeyRequest kr;
  kr.set_project_id(project);
  kr.set_object_storage_user_id(user.object_storage_user().id());
  v1::CreateObjectStorageAccessKeyResponse key;
  ASSERT_TRUE(keys->CreateObjectStorageAccessKey(ctx(token).get(), kr, &key).ok());
  EXPECT_TRUE(std::regex_match(key.object_storage_access_key().access_key_id(),
                               std::regex("[A-Z0-9]{20}")));
  EXPECT_FALSE(key.secret_access_key().empty());

  v1::GetObjectStorageAccessKeyByKeyIdRequest byKey;
  byKey.set_project_id(project);
  byKey.set_access_key_id(key.object_storage_access_key().access_key_id());
  v1::GetObjectStorageAccessKeyByKeyIdResponse found;
  ASSERT_TRUE(keys->GetObjectStorageAccessKeyByKeyId(ctx(token).get(), byKey, &found).ok());
  EXPECT_EQ(found.access_key().id(), key.object_storage_access_key().id());

  // The user came with a first key; ours is the second.
  v1::ListObjectStorageAccessKeysRequest list;
  list.set_project_id(project);
  list.set_object_storage_user_id(user.object_storage_user().id());
  v1::ListObjectStorageAccessKeysResponse listed;
  ASSERT_TRUE(keys->ListObjectStorageAccessKeys(ctx(token).get(), list, &listed).ok());
  ASSERT_EQ(listed.object_storage_access_keys_size(), 2);
  EXPECT_EQ(listed.object_storage_access_keys(1).id(), key.object_storage_access_key().id());
}

TEST(EmulatorTLS, ServesBothSidesWithTheGivenCertificate) {
  char tmpl[] = "/tmp/vesk-emulator-cert-XXXXXX";
  std::string certDir = mkdtemp(tmpl);
  std::string cert = certDir + "/cert.pem", key = certDir + "/key.pem";
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  {
    Process tls({"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(tls.env.contains("RIZEVEV_API_URL")) << "emulator did not start";
    EXPECT_FALSE(tls.env.contains("RIZEVEV_API_INSECURE"));
    EXPECT_EQ(tls.env["SSL_CERT_FILE"], cert);
    std::string issuer = tls.env["RIZEVEV_OIDC_ISSUER"];
    ASSERT_TRUE(issuer.starts_with("https://127.0.0.1:")) << issuer;

    httplib::SSLClient idp("127.0.0.1", std::stoi(issuer.substr(issuer.rfind(':') + 1)));
    idp.set_ca_cert_path(cert.c_str());
    idp.enable_server_certificate_verification(true);
    auto doc = idp.Get("/.well-known/openid-configuration");
    ASSERT_TRUE(doc) << httplib::to_string(doc.error());
    EXPECT_EQ(nlohmann::json::parse(doc->body)["issuer"], issuer);

    std::ifstream in(cert);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = pem;
    auto stub = v1::ProjectService::NewStub(
        grpc::CreateChannel(tls.env["RIZEVEV_API_URL"], grpc::SslCredentials(ssl)));
    grpc::ClientContext ctx;
    v1::ListProjectsResponse res;
    // Reaching the token check proves the TLS handshake succeeded.
    EXPECT_EQ(stub->ListProjects(&ctx, {}, &res).error_code(), grpc::StatusCode::UNAUTHENTICATED);
  }
  fs::remove_all(certDir);
}

// Three of everything that pages, served two at a time.
class PagedEmulator : public Emulator {
 protected:
  static void SetUpTestSuite() {
    seedDir_ = makeSeedDir();
    std::ofstream(seedDir_ + "/seed.json") << R"({"organizations": [
      {"name": "O1", "projects": [{"name": "Proj 1",
        "members": ["demo@example.test", "ann@example.test", "bob@example.test"],
        "clusters": [{"name": "c1"}, {"name": "c2"}, {"name": "c3"}],
        "storage_users": [{"name": "s1"}, {"name": "s2"}, {"name": "s3"}]}]},
      {"name": "O2", "projects": [{"name": "Proj 2", "members": ["demo@example.test"]}]},
      {"name": "O3", "projects": [{"name": "Proj 3", "members": ["demo@example.test"]}]}]})";
    emulator_ = new Process({"--page-size", "2", "--seed", seedDir_ + "/seed.json"});
  }
  static void TearDownTestSuite() {
    Emulator::TearDownTestSuite();
    fs::remove_all(seedDir_);
  }
  static std::string makeSeedDir() {
    char tmpl[] = "/tmp/vesk-emulator-seed-XXXXXX";
    return mkdtemp(tmpl);
  }
  static inline std::string seedDir_;
};

struct Page {
  grpc::Status status;
  std::vector<std::string> names;
  std::string next;
  int total = 0;
};

TEST_F(PagedEmulator, ListsPageWithOpaqueTokens) {
  std::string token = login().access;
  grpc::Status status;
  std::string project = projects(token, &status)[0].id();
  ASSERT_TRUE(status.ok()) << status.error_message();

  // One call of each paged method: the request's page in, the page's names out.
  auto fetch = [&](auto call, auto items, auto name) {
    return [=](const v1::PageRequest& page) {
      Page out;
      auto res = call(page, &out.status);
      for (const auto& item : items(res)) out.names.push_back(name(item));
      out.next = res.page().next_page_token();
      out.total = res.page().total_count();
      return out;
    };
  };
  auto byName = [](const auto& item) { return item.name(); };
  const struct {
    const char* method;
    std::function<Page(const v1::PageRequest&)> list;
    std::vector<std::string> names;
  } lists[] = {
      {"ListOrganizations",
       fetch(
           [&](const v1::PageRequest& page, grpc::Status* st) {
             v1::ListOrganizationsRequest req;
             *req.mutable_page() = page;
             v1::ListOrganizationsResponse res;
             *st = stub<v1::OrganizationService>()->ListOrganizations(ctx(token).get(), req, &res);
             return res;
           },
           [](const auto& res) -> const auto& { return res.organizations(); }, byName),
       {"O1", "O2", "O3"}},
      {"ListUsers",
       fetch(
           [&](const v1::PageRequest& page, grpc::Status* st) {
             v1::ListUsersRequest req;
             *req.mutable_page() = page;
             v1::ListUsersResponse res;
             *st = stub<v1::UserService>()->ListUsers(ctx(token).get(), req, &res);
             return res;
           },
           [](const auto& res) -> const auto& { return res.users(); },
           [](const v1::User& u) { return u.email(); }),
       {"ann@example.test", "bob@example.test", "demo@example.test"}},
      {"ListProjects",
       fetch(
           [&](const v1::PageRequest& page, grpc::Status* st) {
             v1::ListProjectsRequest req;
             *req.mutable_page() = page;
             v1::ListProjectsResponse res;
             *st = stub<v1::ProjectService>()->ListProjects(ctx(token).get(), req, &res);
             return res;
           },
           [](const auto& res) -> const auto& { return res.projects(); }, byName),
       {"Proj 1", "Proj 2", "Proj 3"}},
      {"ListKubernetesClusters",
       fetch(
           [&](const v1::PageRequest& page, grpc::Status* st) {
             v1::ListKubernetesClustersRequest req;
             req.set_project_id(project);
             *req.mutable_page() = page;
             v1::ListKubernetesClustersResponse res;
             *st = stub<v1::KubernetesClusterService>()->ListKubernetesClusters(ctx(token).get(),
                                                                                req, &res);
             return res;
           },
           [](const auto& res) -> const auto& { return res.clusters(); }, byName),
       {"c1", "c2", "c3"}},
      {"ListObjectStorageUsers",
       fetch(
           [&](const v1::PageRequest& page, grpc::Status* st) {
             v1::ListObjectStorageUsersRequest req;
             req.set_project_id(project);
             *req.mutable_page() = page;
             v1::ListObjectStorageUsersResponse res;
             *st = stub<v1::ObjectStorageUserService>()->ListObjectStorageUsers(ctx(token).get(),
                                                                                req, &res);
             return res;
           },
           [](const auto& res) -> const auto& { return res.object_storage_users(); }, byName),
       {"s1", "s2", "s3"}},
  };
  std::string otherListsToken;
  for (const auto& l : lists) {
    // Page size 0: the emulator's two, then the rest.
    Page first = l.list({});
    ASSERT_TRUE(first.status.ok()) << l.method << ": " << first.status.error_message();
    ASSERT_FALSE(first.next.empty()) << l.method;
    EXPECT_EQ(first.total, 3) << l.method;
    v1::PageRequest next;
    next.set_page_token(first.next);
    Page second = l.list(next);
    ASSERT_TRUE(second.status.ok()) << l.method << ": " << second.status.error_message();
    EXPECT_EQ(second.next, "") << l.method;
    std::vector<std::string> all = first.names;
    all.insert(all.end(), second.names.begin(), second.names.end());
    if (std::string(l.method) == "ListUsers") std::sort(all.begin(), all.end());
    EXPECT_EQ(first.names.size(), 2u) << l.method;
    EXPECT_EQ(all, l.names) << l.method;

    // A size of its own; a token of another list, or none that was issued, is refused.
    v1::PageRequest three;
    three.set_page_size(3);
    Page whole = l.list(three);
    EXPECT_EQ(whole.names.size(), 3u) << l.method;
    EXPECT_EQ(whole.next, "") << l.method;
    for (const std::string& bad : {otherListsToken, std::string("garbage")}) {
      if (bad.empty()) continue;
      v1::PageRequest wrong;
      wrong.set_page_token(bad);
      EXPECT_EQ(l.list(wrong).status.error_code(), grpc::StatusCode::INVALID_ARGUMENT)
          << l.method << " " << bad;
    }
    otherListsToken = first.next;
  }
}

// An emulator that takes the tokens of one CI issuer, signed with an RS256 or an ES256 key.
class UnattendedEmulator : public Emulator {
 protected:
  static constexpr const char* kCI = "https://token.ci.test";

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vesk-emulator-unattended-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ciKeys_ = {testsupport::makeKeyPair(emulator::Alg::RS256, "rs"),
               testsupport::makeKeyPair(emulator::Alg::ES256, "es")};
    testsupport::writeJWKS(dir_ + "/ci.jwks", ciKeys_);
    emulator_ = new Process({"--trusted-issuer", std::string(kCI) + "=" + dir_ + "/ci.jwks"});
  }
  static void TearDownTestSuite() {
    Emulator::TearDownTestSuite();
    fs::remove_all(dir_);
  }

  // The key file of a newly registered service account.
  nlohmann::json registerAccount(const std::string& query) {
    auto res = idp().Post("/admin/service-account?" + query);
    EXPECT_EQ(res->status, 200) << res->body;
    return nlohmann::json::parse(res->body, nullptr, false);
  }

  nlohmann::json assertionClaims(const std::string& client) {
    const int64_t now = emulator::unixNow();
    return {{"iss", client},
            {"sub", client},
            {"aud", issuer_ + "/token"},
            {"jti", emulator::randomToken()},
            {"iat", now},
            {"exp", now + 300}};
  }

  // A token request: the grant's usual fields, each replaced by `changes` or, for nullopt, left
  // out.
  using Form = std::map<std::string, std::optional<std::string>>;
  httplib::Result post(Form fields, const Form& changes) {
    for (const auto& [name, value] : changes) fields[name] = value;
    httplib::Params form;
    for (const auto& [name, value] : fields)
      if (value) form.emplace(name, *value);
    return idp().Post("/token", form);
  }
  httplib::Result clientCredentials(const std::string& client, const std::string& assertion,
                                    const Form& changes = {}) {
    return post(
        {{"grant_type", "client_credentials"},
         {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
         {"client_assertion", assertion},
         {"client_id", client},
         {"scope", "openid email profile offline_access"}},
        changes);
  }
  httplib::Result exchangeToken(const std::string& subjectToken, const Form& changes = {}) {
    return post({{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                 {"subject_token", subjectToken},
                 {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
                 {"client_id", kClientID},
                 {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                 {"scope", "openid email profile offline_access"}},
                changes);
  }
  nlohmann::json ciClaims() {
    return {{"iss", kCI},
            {"sub", "repo:acme/web:ref:refs/heads/main"},
            {"aud", kClientID},
            {"exp", emulator::unixNow() + 300}};
  }

  static nlohmann::json claimsOf(const std::string& token) {
    return emulator::parseJws(token)->claims;
  }
  nlohmann::json grants() {
    return nlohmann::json::parse(idp().Get("/admin/stats")->body)["tokenGrants"];
  }
  std::vector<std::string> projectNames(const std::string& token) {
    grpc::Status status;
    std::vector<std::string> names;
    for (const auto& p : projects(token, &status)) names.push_back(p.name());
    EXPECT_TRUE(status.ok()) << status.error_message();
    return names;
  }

  static inline std::string dir_;
  static inline std::vector<emulator::SigningKey> ciKeys_;
};

TEST_F(UnattendedEmulator, ServiceAccountKnobAnswersAndWritesTheKeyFile) {
  const std::string path = dir_ + "/key.json";
  std::ofstream(path) << "an older, readable file";
  fs::permissions(path, fs::perms(0644));
  auto res = idp().Post("/admin/service-account?client_id=ci-writer&alg=ES256&path=" + path);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto doc = nlohmann::json::parse(res->body);
  EXPECT_EQ(doc["type"], "service_account");
  EXPECT_EQ(doc["client_id"], "ci-writer");
  EXPECT_FALSE(doc["key_id"].get<std::string>().empty());
  EXPECT_TRUE(doc["private_key"].get<std::string>().starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(testsupport::keyOfKeyFile(doc).alg(), emulator::Alg::ES256);
  std::ifstream in(path);
  EXPECT_EQ(nlohmann::json::parse(in), doc);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));

  // Registering the client again adds a key under another id.
  auto again = registerAccount("client_id=ci-writer");
  EXPECT_NE(again["key_id"], doc["key_id"]);
  EXPECT_EQ(testsupport::keyOfKeyFile(again).alg(), emulator::Alg::RS256);

  const std::pair<std::string, std::string> refused[] = {
      {"alg=RS256", "client_id must be 1 to 128 letters, digits, '.', '_', '@' or '-'\n"},
      {"client_id=a%20b", "client_id must be 1 to 128 letters, digits, '.', '_', '@' or '-'\n"},
      {std::string("client_id=") + kClientID, "client_id is the public client's\n"},
      {"client_id=x&alg=HS256", "alg must be RS256 or ES256\n"},
      {"client_id=x&user=nobody", "user must be an e-mail or sub:ID\n"},
      {"client_id=x&path=key.json", "path must be absolute\n"},
      {"client_id=x&path=" + dir_ + "/missing/key.json",
       "open " + dir_ + "/missing/key.json: no such file or directory\n"},
      {"client_id=x&type=authorized_user",
       "type must be service_account, serviceaccount or application\n"},
      {"client_id=x&type=serviceaccount",
       "user_id must be 1 to 128 letters, digits, '.', '_', '@' or '-'\n"},
      {"client_id=x&pem=der", "pem must be pkcs1 or pkcs8\n"},
  };
  for (const auto& [query, message] : refused) {
    auto r = idp().Post("/admin/service-account?" + query);
    EXPECT_EQ(r->status, 400) << query;
    EXPECT_EQ(r->body, message) << query;
  }
  EXPECT_EQ(idp().Get("/admin/service-account?client_id=x")->status, 405);
}

// The identity service's own formats: its members, and PKCS#1 unless PKCS#8 is asked for.
TEST_F(UnattendedEmulator, ServiceAccountKnobWritesEachKeyFormat) {
  const struct Case {
    std::string query;
    nlohmann::json members;  // beside keyId and key
    const char* pem;
  } cases[] = {
      {"type=serviceaccount&user_id=42",
       {{"type", "serviceaccount"}, {"userId", "42"}},
       "-----BEGIN RSA PRIVATE KEY-----\n"},
      {"type=serviceaccount&user_id=43&pem=pkcs8",
       {{"type", "serviceaccount"}, {"userId", "43"}},
       "-----BEGIN PRIVATE KEY-----\n"},
      {"type=application&client_id=app-client",
       {{"type", "application"}, {"appId", "app-app-client"}, {"clientId", "app-client"}},
       "-----BEGIN RSA PRIVATE KEY-----\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto doc = registerAccount(c.query);
    EXPECT_TRUE(doc["key"].get<std::string>().starts_with(c.pem));
    EXPECT_EQ(testsupport::keyOfKeyFile(doc).kid(), doc["keyId"]);
    doc.erase("key");
    doc.erase("keyId");
    EXPECT_EQ(doc, c.members);
  }
}

TEST_F(UnattendedEmulator, ClientCredentialsIssueAnAccessTokenOnly) {
  const auto before = grants();
  const std::string demoSub = claimsOf(login().access)["sub"];
  admin("access-token-ttl?seconds=120");
  struct Account {
    std::string query;
    std::string sub;  // empty: the signed-in user's
    std::vector<std::string> projects;
  };
  const Account accounts[] = {
      {"client_id=ci-rs&alg=RS256", "", {"Demo Project", "Staging"}},
      {"client_id=ci-es&alg=ES256&user=sub:4242", "4242", {}},
  };
  for (const auto& account : accounts) {
    SCOPED_TRACE(account.query);
    auto first = testsupport::keyOfKeyFile(registerAccount(account.query));
    auto file = registerAccount(account.query);
    const std::string client = file["client_id"];
    // Each registered key signs in, the older one too.
    for (const auto& key : {testsupport::keyOfKeyFile(file), first}) {
      auto res = clientCredentials(client, key.sign(assertionClaims(client)));
      ASSERT_EQ(res->status, 200) << res->body;
      auto answer = nlohmann::json::parse(res->body);
      EXPECT_EQ(answer["token_type"], "Bearer");
      EXPECT_EQ(answer["expires_in"], 120);
      EXPECT_FALSE(answer.contains("refresh_token"));
      EXPECT_FALSE(answer.contains("id_token"));
      auto claims = claimsOf(answer["access_token"]);
      EXPECT_EQ(claims["sub"], account.sub.empty() ? demoSub : account.sub);
      EXPECT_EQ(claims["client_id"], client);
      EXPECT_EQ(projectNames(answer["access_token"]), account.projects);
    }
  }
  // Accepted forms beyond the usual: no client_id, aud as an array, iat a little ahead.
  auto key = testsupport::keyOfKeyFile(registerAccount("client_id=ci-forms"));
  auto arrayAud = assertionClaims("ci-forms");
  arrayAud["aud"] = nlohmann::json::array({"https://other.test", issuer_ + "/token"});
  auto ahead = assertionClaims("ci-forms");
  ahead["iat"] = emulator::unixNow() + 30;
  EXPECT_EQ(clientCredentials("ci-forms", key.sign(assertionClaims("ci-forms")),
                              {{"client_id", std::nullopt}})
                ->status,
            200);
  EXPECT_EQ(clientCredentials("ci-forms", key.sign(arrayAud))->status, 200);
  EXPECT_EQ(clientCredentials("ci-forms", key.sign(ahead))->status, 200);

  const auto after = grants();
  EXPECT_EQ(after.value("client_credentials", 0) - before.value("client_credentials", 0), 7);
}

TEST_F(UnattendedEmulator, ClientCredentialsRefuseEachFault) {
  auto keyA = testsupport::keyOfKeyFile(registerAccount("client_id=ci-a&alg=RS256"));
  auto keyB = testsupport::keyOfKeyFile(registerAccount("client_id=ci-b&alg=ES256"));
  auto claims = [&](auto edit) {
    auto c = assertionClaims("ci-a");
    edit(c);
    return c;
  };
  const auto good = assertionClaims("ci-a");
  const int64_t now = emulator::unixNow();
  const std::string endpoint = issuer_ + "/token";
  struct Case {
    std::string assertion;
    Form changes;
    std::string description;
  };
  const Case cases[] = {
      {keyA.sign(good),
       {{"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:saml2-bearer"}},
       "client_assertion_type must be urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
      {"not.a.jwt", {}, "client_assertion is not a JWT"},
      {keyA.sign(claims([](auto& c) { c["iss"] = "ci-unknown"; })),
       {},
       "the assertion's iss is not a registered client"},
      {testsupport::signJWT(keyA, keyB.kid(), good),
       {},
       "the assertion's kid is not a key of client ci-a"},
      {testsupport::signJWT(keyB, keyA.kid(), good),
       {},
       "the assertion's alg must be RS256 for its key"},
      {testsupport::signJWT(testsupport::makeKeyPair(emulator::Alg::RS256, "x"), keyA.kid(), good),
       {},
       "the assertion's signature is invalid"},
      {keyA.sign(claims([](auto& c) { c["sub"] = "ci-b"; })),
       {},
       "the assertion's sub must equal its iss"},
      {keyA.sign(good), {{"client_id", "ci-b"}}, "client_id does not match the assertion's iss"},
      {keyA.sign(claims([&](auto& c) { c["aud"] = issuer_; })),
       {},
       "the assertion's aud must be the token endpoint " + endpoint},
      {keyA.sign(
           claims([&](auto& c) { c["aud"] = nlohmann::json::array({issuer_ + "/authorize"}); })),
       {},
       "the assertion's aud must be the token endpoint " + endpoint},
      {keyA.sign(claims([&](auto& c) {
         c["iat"] = now - 400;
         c["exp"] = now - 100;
       })),
       {},
       "the assertion has expired"},
      {keyA.sign(claims([&](auto& c) {
         c["iat"] = now + 120;
         c["exp"] = now + 300;
       })),
       {},
       "the assertion's iat is in the future"},
      {keyA.sign(claims([&](auto& c) {
         c["iat"] = now;
         c["exp"] = now + 301;
       })),
       {},
       "the assertion may live at most 300 seconds (exp - iat)"},
      {keyA.sign(claims([](auto& c) { c.erase("iat"); })), {}, "the assertion needs exp and iat"},
      {keyA.sign(claims([](auto& c) { c["exp"] = "soon"; })),
       {},
       "the assertion needs exp and iat"},
      {keyA.sign(claims([](auto& c) { c.erase("jti"); })), {}, "the assertion has no jti"},
  };
  for (const auto& c : cases) {
    auto res = clientCredentials("ci-a", c.assertion, c.changes);
    EXPECT_EQ(res->status, 401) << c.description;
    auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["error"], "invalid_client");
    EXPECT_EQ(body["error_description"], c.description);
  }

  // Each assertion is good for one use; a fresh jti signs in again.
  const std::string once = keyA.sign(good);
  EXPECT_EQ(clientCredentials("ci-a", once)->status, 200);
  auto replay = clientCredentials("ci-a", once);
  EXPECT_EQ(replay->status, 401);
  EXPECT_EQ(nlohmann::json::parse(replay->body)["error_description"],
            "the assertion's jti was already used");
  EXPECT_EQ(clientCredentials("ci-a", keyA.sign(assertionClaims("ci-a")))->status, 200);
}

// A machine user's assertion is the grant itself: no client, addressed to the issuer, and
// refused with its reason for each check a real provider makes.
TEST_F(UnattendedEmulator, JwtBearerGrant) {
  auto key = testsupport::keyOfKeyFile(registerAccount("type=serviceaccount&user_id=m-1"));
  auto other = testsupport::keyOfKeyFile(registerAccount("type=serviceaccount&user_id=m-2"));
  auto bearer = [&](const std::string& assertion) {
    return post({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                 {"assertion", assertion},
                 {"scope", "openid email profile offline_access"}},
                {});
  };
  const int64_t now = emulator::unixNow();
  auto claims = [&](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json c = {
        {"iss", "m-1"}, {"sub", "m-1"}, {"aud", issuer_}, {"iat", now}, {"exp", now + 3600}};
    edit(c);
    return c;
  };
  const auto before = grants();
  auto res = bearer(key.sign(claims([](auto&) {})));
  ASSERT_EQ(res->status, 200) << res->body;
  auto answer = nlohmann::json::parse(res->body);
  EXPECT_FALSE(answer.contains("refresh_token"));
  EXPECT_FALSE(answer.contains("id_token"));
  EXPECT_EQ(projectNames(answer["access_token"]),
            (std::vector<std::string>{"Demo Project", "Staging"}));
  EXPECT_EQ(grants().value("urn:ietf:params:oauth:grant-type:jwt-bearer", 0) -
                before.value("urn:ietf:params:oauth:grant-type:jwt-bearer", 0),
            1);

  const std::pair<std::string, std::string> cases[] = {
      {"not.a.jwt", "the assertion is not a JWT"},
      {key.sign(claims([](auto& c) { c["iss"] = c["sub"] = "m-9"; })),
       "the assertion's iss m-9 is not a registered machine user"},
      {testsupport::signJWT(key, other.kid(), claims([](auto&) {})),
       "the assertion's kid is not a key of machine user m-1"},
      {testsupport::signJWT(other, key.kid(), claims([](auto&) {})),
       "the assertion's signature is invalid"},
      {key.sign(claims([](auto& c) { c["sub"] = "m-2"; })),
       "the assertion's sub must equal its iss"},
      {key.sign(claims([&](auto& c) { c["aud"] = "https://other-issuer.test"; })),
       "the assertion's aud must be the issuer " + issuer_},
      {key.sign(claims([&](auto& c) { c["aud"] = issuer_ + "/token"; })),
       "the assertion's aud must be the issuer " + issuer_},
      {key.sign(claims([&](auto& c) {
         c["iat"] = now - 7200;
         c["exp"] = now - 3600;
       })),
       "the assertion has expired"},
      {key.sign(claims([&](auto& c) { c["exp"] = now + 3601; })),
       "the assertion may live at most 3600 seconds (exp - iat)"},
  };
  for (const auto& [assertion, description] : cases) {
    auto refused = bearer(assertion);
    EXPECT_EQ(refused->status, 400) << description;
    auto body = nlohmann::json::parse(refused->body);
    EXPECT_EQ(body["error"], "invalid_grant");
    EXPECT_EQ(body["error_description"], description);
  }
}

TEST_F(UnattendedEmulator, TokenExchangeTakesTheTrustedIssuersJWTs) {
  const auto before = grants();
  auto arrayAud = ciClaims();
  arrayAud["aud"] = nlohmann::json::array({"https://other.test", kClientID});
  for (const auto& claims : {ciClaims(), arrayAud}) {
    for (const auto& key : ciKeys_) {
      SCOPED_TRACE(key.kid());
      auto res = exchangeToken(key.sign(claims));
      ASSERT_EQ(res->status, 200) << res->body;
      auto answer = nlohmann::json::parse(res->body);
      EXPECT_EQ(answer["issued_token_type"], "urn:ietf:params:oauth:token-type:access_token");
      EXPECT_EQ(answer["token_type"], "Bearer");
      EXPECT_EQ(answer["expires_in"], 3600);
      EXPECT_FALSE(answer.contains("refresh_token"));
      EXPECT_FALSE(answer.contains("id_token"));
      // The subject acts as the signed-in user.
      EXPECT_EQ(projectNames(answer["access_token"]),
                (std::vector<std::string>{"Demo Project", "Staging"}));
    }
  }
  const std::string type = "urn:ietf:params:oauth:grant-type:token-exchange";
  EXPECT_EQ(grants().value(type, 0) - before.value(type, 0), 4);
}

TEST_F(UnattendedEmulator, TokenExchangeRefusesEachFault) {
  const auto& rs = ciKeys_[0];
  const auto& es = ciKeys_[1];
  auto claims = [&](auto edit) {
    auto c = ciClaims();
    edit(c);
    return c;
  };
  struct Case {
    std::string token;
    Form changes;
    int status;
    std::string error, description;
  };
  const std::string good = rs.sign(ciClaims());
  const Case cases[] = {
      {good,
       {{"subject_token_type", "urn:ietf:params:oauth:token-type:id_token"}},
       400,
       "invalid_request",
       "subject_token_type must be urn:ietf:params:oauth:token-type:jwt"},
      {good,
       {{"requested_token_type", "urn:ietf:params:oauth:token-type:refresh_token"}},
       400,
       "invalid_request",
       "requested_token_type must be urn:ietf:params:oauth:token-type:access_token"},
      {good, {{"subject_token", std::nullopt}}, 400, "invalid_request", "subject_token is missing"},
      {good, {{"client_id", "4711"}}, 401, "invalid_client", "unknown client_id"},
      {"abc", {}, 400, "invalid_grant", "the subject token is not a JWT"},
      {rs.sign(claims([](auto& c) { c["iss"] = "https://evil.test"; })),
       {},
       400,
       "invalid_grant",
       "the subject token's issuer is not trusted"},
      {testsupport::signJWT(rs, "gone", ciClaims()),
       {},
       400,
       "invalid_grant",
       "the subject token's kid is not in its issuer's key set"},
      {testsupport::signJWT(es, "rs", ciClaims()),
       {},
       400,
       "invalid_grant",
       "the subject token's alg must be RS256 for its key"},
      {testsupport::signJWT(testsupport::makeKeyPair(emulator::Alg::ES256, "x"), "es", ciClaims()),
       {},
       400,
       "invalid_grant",
       "the subject token's signature is invalid"},
      {rs.sign(claims([](auto& c) { c["exp"] = emulator::unixNow() - 1; })),
       {},
       400,
       "invalid_grant",
       "the subject token has expired"},
      {rs.sign(claims([](auto& c) { c["aud"] = "sts.other.test"; })),
       {},
       400,
       "invalid_grant",
       std::string("the subject token's aud does not name client ") + kClientID},
      {rs.sign(claims([](auto& c) { c.erase("sub"); })),
       {},
       400,
       "invalid_grant",
       "the subject token has no sub"},
  };
  for (const auto& c : cases) {
    auto res = exchangeToken(c.token, c.changes);
    EXPECT_EQ(res->status, c.status) << c.description;
    auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["error"], c.error);
    EXPECT_EQ(body["error_description"], c.description);
    EXPECT_FALSE(body.contains("access_token"));
  }
}

// A key set the emulator cannot use stops it at start, naming the flag's value and the fault.
TEST(EmulatorStart, RefusesAnUnusableKeySet) {
  char tmpl[] = "/tmp/vesk-emulator-jwks-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/bad.jwks") << R"({"keys": [{"kty": "oct", "kid": "k"}]})";
  const std::pair<std::string, std::string> cases[] = {
      {dir + "/bad.jwks", "unsupported key type (RSA or EC P-256)"},
      {dir + "/missing.jwks", "open " + dir + "/missing.jwks: no such file or directory"},
  };
  for (const auto& [file, cause] : cases) {
    const std::string cmd = std::string(EMULATOR_BINARY) +
                            " --trusted-issuer https://ci.test=" + file + " 2>&1 >/dev/null";
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string err;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) err.append(buf, n);
    const int status = pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(err, "vesk-emulator: --trusted-issuer https://ci.test=" + file + ": " + cause + "\n");
  }
  fs::remove_all(dir);
}

}  // namespace
