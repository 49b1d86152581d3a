// Several rizevev processes sharing one account store at the same time, as
// kubectl, scripts and several terminals make them.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <sys/file.h>

#include <atomic>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "emulator.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"

namespace {

namespace v1 = vesk::api::v1;
using e2e::slurp;
using nlohmann::json;
using testsupport::RunResult;

class Sessions : public e2e::PlatformSandbox {
 protected:
  json stored() const { return json::parse(slurp(configPath())); }

  void login() {
    auto r = run({"auth", "login"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Signs in with tokens that are expired from the start, then lets the
  // provider issue long-lived ones again.
  void loginExpired() {
    emulator->admin("access-token-ttl?seconds=-60");
    login();
    emulator->admin("access-token-ttl?seconds=3600");
  }

  // `count` runs of the program started at once.
  std::vector<RunResult> runTogether(int count, const std::vector<std::string>& args) const {
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < count; ++i) {
      runs.push_back(std::async(std::launch::async, [this, args] { return run(args); }));
    }
    std::vector<RunResult> results;
    for (auto& r : runs) results.push_back(r.get());
    return results;
  }

  // Token files that no account names, and names of missing token files.
  std::pair<std::set<std::string>, std::set<std::string>> unmatchedTokenFiles() const {
    std::set<std::string> files, named;
    for (const auto& e : std::filesystem::directory_iterator(cacheDir + "/oidc")) {
      files.insert(e.path().filename());
    }
    const json config = stored();
    for (const auto& account : config["accounts"]) {
      named.insert(account["accessTokenId"].get<std::string>());
      if (account.contains("refreshTokenId"))
        named.insert(account["refreshTokenId"].get<std::string>());
    }
    std::set<std::string> orphans, missing;
    std::set_difference(files.begin(), files.end(), named.begin(), named.end(),
                        std::inserter(orphans, orphans.end()));
    std::set_difference(named.begin(), named.end(), files.begin(), files.end(),
                        std::inserter(missing, missing.end()));
    return {orphans, missing};
  }

  // Replaces the browser stand-in by one that records each start in `opened`
  // and then runs `then` with the URL.
  std::string countingOpener(const std::string& then) {
    const std::string bin = home + "/bin", opened = home + "/opened";
    std::filesystem::remove(bin + "/xdg-open");
    e2e::spit(bin + "/xdg-open", "#!/bin/sh\necho >> '" + opened + "'\n" + then + "\n");
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    return opened;
  }
  // The access token of the ExecCredential in `output`.
  static std::string tokenIn(const std::string& output) {
    std::smatch m;
    std::regex_search(output, m, std::regex(R"re("token":"([^"]+)")re"));
    return m.size() > 1 ? m[1].str() : "";
  }
  static size_t lines(const std::string& path) {
    const std::string text = slurp(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Whether some process holds the lock file `name` of the cache directory.
  bool lockHeld(const std::string& name) const {
    const std::string path = cacheDir + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
  }
};

TEST_F(Sessions, ParallelGetTokenRenewsAnExpiredTokenOnce) {
  loginExpired();
  const std::string expired =
      slurp(cacheDir + "/oidc/" + stored()["accounts"][0]["accessTokenId"].get<std::string>());

  const auto results = runTogether(20, {"kubernetes", "get-token"});
  for (const auto& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, results[0].out);
  }
  EXPECT_EQ(results[0].out.find(expired), std::string::npos);
  // The provider revokes the whole grant when a spent refresh token comes back,
  // so one renewal is also what keeps the renewed tokens alive.
  EXPECT_EQ(emulator->tokenGrants("refresh_token"), 1);

  // The renewed session still works: its access token at the API, and its
  // refresh token for the next renewal.
  const std::string token = tokenIn(results[0].out);
  auto channel =
      grpc::CreateChannel(emulator->env["RIZEVEV_API_URL"], grpc::InsecureChannelCredentials());
  grpc::ClientContext context;
  context.AddMetadata("authorization", "Bearer " + token);
  v1::ListProjectsResponse projects;
  auto status = v1::ProjectService::NewStub(channel)->ListProjects(&context, {}, &projects);
  EXPECT_TRUE(status.ok()) << status.error_message();
  httplib::Client provider("127.0.0.1", emulator->idpPort);
  auto renewed = provider.Post(
      "/token",
      httplib::Params{
          {"grant_type", "refresh_token"},
          {"client_id", emulator->env["RIZEVEV_OIDC_CLIENT_ID"]},
          {"refresh_token", slurp(cacheDir + "/oidc/" +
                                  stored()["accounts"][0]["refreshTokenId"].get<std::string>())}});
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->status, 200) << renewed->body;
  EXPECT_EQ(emulator->tokenGrants("authorization_code"), 1);  // no second browser sign-in
}

TEST_F(Sessions, RenewalsRacingProjectChangesLoseNothing) {
  // Born-expired tokens make every get-token renew, each a full store rewrite.
  emulator->admin("access-token-ttl?seconds=-60");
  login();

  std::atomic<bool> racing = true;
  std::atomic<int> reads = 0;
  auto poller = std::async(std::launch::async, [&] {
    std::vector<std::string> broken;
    while (racing) {
      const std::string text = slurp(configPath());
      if (json::parse(text, nullptr, false).is_discarded()) broken.push_back(text);
      ++reads;
    }
    return broken;
  });
  std::vector<std::future<std::vector<RunResult>>> renewers;
  for (int i = 0; i < 3; ++i) {
    renewers.push_back(std::async(std::launch::async, [this] {
      std::vector<RunResult> results;
      for (int j = 0; j < 6; ++j) results.push_back(run({"kubernetes", "get-token"}));
      return results;
    }));
  }
  std::string last;
  for (int i = 0; i < 15; ++i) {
    last = "proj-" + std::to_string(i);
    auto r = run({"config", "set", "project", last});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (auto& renewer : renewers) {
    for (const auto& r : renewer.get()) EXPECT_EQ(r.status, 0) << r.err;
  }
  racing = false;
  EXPECT_EQ(poller.get(), std::vector<std::string>{});
  EXPECT_GT(reads, 0);

  EXPECT_EQ(stored()["projectId"], last);
  ASSERT_EQ(stored()["accounts"].size(), 1u);
  const auto [orphans, missing] = unmatchedTokenFiles();
  EXPECT_TRUE(orphans.empty()) << orphans.size();
  EXPECT_TRUE(missing.empty()) << missing.size();
  emulator->admin("access-token-ttl?seconds=3600");
  auto after = run({"kubernetes", "get-token"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(emulator->tokenGrants("authorization_code"), 1);
}

TEST_F(Sessions, AProcessKilledWhileHoldingALockDoesNotBlockTheNext) {
  testsupport::LoopbackPort silent(true);  // accepts, never answers
  struct Case {
    const char* lock;
    std::vector<std::string> args;
    std::function<void(std::map<std::string, std::string>&)> stall;
  } cases[] = {
      // A renewal that waits on the provider holds the store lock.
      {"store.lock",
       {"kubernetes", "get-token"},
       [&](auto& variables) {
         variables["RIZEVEV_OIDC_ISSUER"] = "http://127.0.0.1:" + std::to_string(silent.port);
       }},
      // A browser sign-in that nobody completes holds the sign-in lock.
      {"signin.lock", {"auth", "login"}, [&](auto&) { countingOpener("exit 0"); }},
  };
  loginExpired();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    auto stalledEnv = env;
    c.stall(stalledEnv);
    testsupport::PtySession stalled(testsupport::binaryPath("rizevev"), {c.args, stalledEnv}, {});
    bool held = false;
    for (int i = 0; i < 500 && !(held = lockHeld(c.lock)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held) << stalled.output();
    stalled.signal(SIGKILL);
    stalled.wait();

    countingOpener("exec '" + testsupport::sourcePath("scripts/fake-browser") + "' \"$1\"");
    const auto start = std::chrono::steady_clock::now();
    auto next = run(c.args);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(Sessions, ProcessesNeedingASignInOpenTheBrowserOnce) {
  const std::string opened =
      countingOpener("exec '" + testsupport::sourcePath("scripts/fake-browser") + "' \"$1\"");
  // Nobody is signed in, and each run is on a terminal, so each needs a browser sign-in.
  std::vector<std::unique_ptr<testsupport::PtySession>> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(std::make_unique<testsupport::PtySession>(
        testsupport::binaryPath("rizevev"),
        testsupport::RunOptions{{"kubernetes", "get-token"}, env},
        testsupport::PtySession::Options{}));
  }
  std::set<std::string> tokens;
  for (auto& r : runs) {
    EXPECT_EQ(r->wait().status, 0) << r->output();
    tokens.insert(tokenIn(r->output()));
  }
  EXPECT_EQ(lines(opened), 1u);
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(emulator->tokenGrants("authorization_code"), 1);
}

}  // namespace
