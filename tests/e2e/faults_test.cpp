// Faults around the program that must neither crash it nor cost the user data or
// their sign-in: a full disk or device, a provider that redirects credentials
// elsewhere, and hostile text in every place that echoes outside text.
#include <atomic>

#include "seeded.h"
#include "support/bind.h"

namespace {

using e2e::onSmallDisk;
using e2e::slurp;
using e2e::spit;
using nlohmann::json;

constexpr const char* kFullDevice = "\n✗ Error writing output: no space left on device\n";

// A zone whose answers are some hundred KiB, and one holding text that would act
// on a terminal.
class Faults : public e2e::SeededSandbox {
 protected:
  std::string seed() const override {
    json sets = json::array();
    for (int i = 0; i < 3000; ++i) {
      sets.push_back(
          {{"name", "h" + std::to_string(i)},
           {"type", "TXT"},
           {"records", json::array({std::string(120, static_cast<char>('a' + i % 26))})}});
    }
    const json hostile = {{"name", "evil"},
                          {"type", "TXT"},
                          {"records", json::array({"left\u202eright\u200bjoined\u009b31m"})}};
    json project = {{"name", "Faults"},
                    {"members", {"demo@example.test"}},
                    {"zones",
                     {{{"name", "big.test"}, {"record_sets", sets}},
                      {{"name", "hostile.test"}, {"record_sets", json::array({hostile})}}}}};
    return json{{"organizations", {{{"name", "Org"}, {"projects", {project}}}}}}.dump();
  }

  testsupport::RunResult intoFullDevice(const std::vector<std::string>& args) const {
    std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                     testsupport::binaryPath("rizevev")};
    full.insert(full.end(), args.begin(), args.end());
    return testsupport::run("/bin/sh", {.args = full, .env = env, .timeoutSeconds = 60});
  }
};

// Large answers fill stdio's buffer many times over before the first failed write.
TEST_F(Faults, LargeOutputIntoAFullDeviceFailsCleanly) {
  const std::vector<std::vector<std::string>> commands = {
      {"dns", "records", "list", "big.test"},
      {"dns", "records", "list", "big.test", "-o", "json"},
      {"dns", "zones", "export", "big.test"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = intoFullDevice(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kFullDevice);
  }
}

TEST_F(Faults, ExportOntoAFullDiskLeavesTheFileWhole) {
  const std::string dir = home + "/zones", old = "$ORIGIN big.test.\nold 300 IN A 192.0.2.1\n";
  spit(dir + "/big.zone", old);
  auto r = onSmallDisk(env, dir,
                       "fill; \"$RZ\" dns zones export big.test -f \"$DIR/big.zone\"; s=$?;"
                       " cp \"$DIR/big.zone\" \"$HOME/after.zone\"; exit $s");
  SKIP_WITHOUT_SMALL_DISK(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\n✗ Cannot write " + dir + "/big.zone: write " + dir +
                       "/big.zone: no space left on device\n");
  EXPECT_EQ(slurp(home + "/after.zone"), old);
}

// Every text from outside is shown inert: a table cell from the service, an
// argument echoed in a message and in a parse error, and a zone exported to a terminal.
TEST_F(Faults, HostileTextIsShownInertEverywhere) {
  const std::string hostile = "p\x1b]0;t\x07\u009b\u202e\u2066\u200b\ufeff";
  const std::string inert = "p^[]0;t^G\\x9b\\u202e\\u2066\\u200b\\ufeff";
  // To a terminal the export escapes as zone files do; into a pipe it is byte-exact.
  testsupport::RunOptions options{.args = {"dns", "zones", "export", "hostile.test"}, .env = env};
  testsupport::PtySession tty(testsupport::binaryPath("rizevev"), options, {});
  auto shown = tty.wait();
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(tty.output().find("left\\226\\128\\174right\\226\\128\\139joined\\194\\15531m"),
            std::string::npos)
      << tty.output();
  const std::string piped = run({"dns", "zones", "export", "hostile.test"}).out;
  EXPECT_NE(piped.find("left\u202eright"), std::string::npos);
  // Both read as the same zone (the terminal ends its lines with CR LF).
  std::string onScreen;
  for (char c : tty.output())
    if (c != '\r') onScreen += c;
  for (const auto& [file, text] : {std::pair{"piped.zone", piped}, {"shown.zone", onScreen}}) {
    spit(home + "/" + file, text);
    auto loaded = testsupport::checkZone("hostile.test", home + "/" + file);
    EXPECT_EQ(loaded.status, 0) << file << "\n" << loaded.out << loaded.err;
  }

  struct Case {
    std::vector<std::string> args;
    std::string want;  // in standard output and error together
  } cases[] = {
      {{"dns", "records", "list", "hostile.test"}, "left\\u202eright\\u200bjoined\\x9b31m"},
      {{"--" + hostile, "projects", "list"}, "Error: unknown flag: --" + inert + "\n"},
      {{"dns", "zones", "import", "hostile.test", "-f", home + "/" + hostile},
       "Cannot read " + home + "/" + inert},
      // Last: it changes the default project.
      {{"config", "set", "project", hostile}, "\n✓ Default project set to " + inert + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = run(c.args);
    const std::string both = r.out + r.err;
    EXPECT_NE(both.find(c.want), std::string::npos) << both;
    for (const char* raw : {"\x1b", "\x07", "\u009b", "\u202e", "\u200b"}) {
      EXPECT_EQ(both.find(raw), std::string::npos) << both;
    }
  }
}

// A provider whose token endpoint redirects to another origin (another loopback
// address here), and the copy there that counts what reaches it.
class SignInFaults : public e2e::PlatformSandbox {
 protected:
  void SetUp() override {
    PlatformSandbox::SetUp();
    elsewhere_.Post(".*", [this](const auto&, auto& res) {
      ++reached_;
      res.status = 500;
    });
    elsewherePort_ = elsewhere_.bind_to_any_port("127.0.0.2");
    elsewhereThread_ = std::thread([this] { elsewhere_.listen_after_bind(); });

    httplib::Client idp(env["RIZEVEV_OIDC_ISSUER"]);
    auto discovery = idp.Get("/.well-known/openid-configuration");
    ASSERT_TRUE(discovery && discovery->status == 200);
    json document = json::parse(discovery->body);
    const int port = standIn_.bind_to_any_port("127.0.0.1");
    standInIssuer_ = "http://127.0.0.1:" + std::to_string(port);
    document["issuer"] = standInIssuer_;
    document["token_endpoint"] = standInIssuer_ + "/token";
    standIn_.Get("/.well-known/openid-configuration", [document](const auto&, auto& res) {
      res.set_content(document.dump(), "application/json");
    });
    standIn_.Post("/token", [this](const auto&, auto& res) {
      res.set_redirect("http://127.0.0.2:" + std::to_string(elsewherePort_) + "/token", 307);
    });
    standInThread_ = std::thread([this] { standIn_.listen_after_bind(); });
    while (!standIn_.is_running() || !elsewhere_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void TearDown() override {
    for (auto* server : {&standIn_, &elsewhere_}) server->stop();
    for (auto* thread : {&standInThread_, &elsewhereThread_}) {
      if (thread->joinable()) thread->join();
    }
    PlatformSandbox::TearDown();
  }

  std::string refused() const {
    return "oauth2: Post \"" + standInIssuer_ + "/token\": refusing to follow redirect: status 307";
  }

  httplib::Server standIn_, elsewhere_;
  std::thread standInThread_, elsewhereThread_;
  int elsewherePort_ = 0;
  std::string standInIssuer_;
  std::atomic<int> reached_ = 0;
};

TEST_F(SignInFaults, RenewalSendsNoRefreshTokenWhereTheTokenEndpointRedirects) {
  emulator->admin("access-token-ttl?seconds=-60");  // born expired
  ASSERT_EQ(run({"auth", "login"}).status, 0);
  const std::string before = slurp(configPath());

  env["RIZEVEV_OIDC_ISSUER"] = standInIssuer_;
  auto r = run({"kubernetes", "get-token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("failed to refresh token: " + refused() + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(reached_.load(), 0);
  EXPECT_EQ(slurp(configPath()), before);
}

// The refused callback is told on the terminal too, while the login keeps waiting.
TEST_F(SignInFaults, SignInSendsNoCodeWhereTheTokenEndpointRedirects) {
  env["RIZEVEV_OIDC_ISSUER"] = standInIssuer_;
  testsupport::RunOptions options{.args = {"auth", "login"}, .env = env};
  testsupport::PtySession login(testsupport::binaryPath("rizevev"), options, {});
  EXPECT_TRUE(login.waitFor("⚠ failed to exchange token: " + refused() +
                            "; try again in the browser, or press Ctrl-C"))
      << login.output();
  login.signal(SIGINT);
  EXPECT_NE(login.wait().status, 0);
  EXPECT_EQ(reached_.load(), 0);
  EXPECT_EQ(emulator->tokenGrants("authorization_code"), 0);
}

// Renewal makes room for the new tokens before it spends the refresh token: on a
// full disk it fails before asking, and works once 64 KiB are free.
TEST_F(SignInFaults, RenewalOnAFullDiskKeepsTheSignIn) {
  emulator->admin("access-token-ttl?seconds=-60");  // born expired
  ASSERT_EQ(run({"auth", "login"}).status, 0);
  emulator->admin("access-token-ttl?seconds=3600");

  auto r = onSmallDisk(env, cacheDir,
                       "fill; \"$RZ\" kubernetes get-token >/dev/null 2>\"$HOME/full.err\";"
                       " echo \"full: $?\"; leave 64;"
                       " \"$RZ\" kubernetes get-token >/dev/null; echo \"room: $?\"");
  SKIP_WITHOUT_SMALL_DISK(r);
  EXPECT_EQ(r.out, "full: 1\nroom: 0\n") << r.err;
  EXPECT_NE(slurp(home + "/full.err").find("no space left on device"), std::string::npos)
      << slurp(home + "/full.err");
  EXPECT_EQ(emulator->tokenGrants("refresh_token"), 1);
}

// A first sign-in redeems no code for tokens it could not store.
TEST_F(SignInFaults, SignInOnAFullDiskRedeemsNoCode) {
  ASSERT_EQ(run({"config", "get", "project"}).status, 0);  // writes the first configuration
  auto r = onSmallDisk(env, configDir, "fill; exec \"$RZ\" auth login");
  SKIP_WITHOUT_SMALL_DISK(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\n✗ Login failed: failed to save account: failed to write config: write " +
                       configPath() + ": no space left on device\n");
  EXPECT_EQ(emulator->tokenGrants("authorization_code"), 0);
}

}  // namespace
