// Sign-in, sign-out and the kubectl credential output against the emulator.
#include <nlohmann/json.hpp>
#include <regex>

#include "emulator.h"

namespace {

using e2e::modeOf;
using e2e::slurp;
using nlohmann::json;

// Each helper reads what the run under test left on disk: the configuration document at
// configPath() and the token files under cacheDir/oidc.
class Auth : public e2e::PlatformSandbox {
 protected:
  json stored() const { return json::parse(slurp(configPath())); }
  std::string token(const std::string& id) const { return slurp(cacheDir + "/oidc/" + id); }
  std::vector<std::string> tokenFiles() const {
    std::vector<std::string> names;
    // A run that never signed in has no oidc directory; an empty list is returned instead of
    // letting directory_iterator throw.
    if (!std::filesystem::exists(cacheDir + "/oidc")) return names;
    for (const auto& e : std::filesystem::directory_iterator(cacheDir + "/oidc")) {
      names.push_back(e.path().filename());
    }
    // Sorted so that a listing comes out in a fixed order, whatever order the directory returns
    // its entries in.
    std::sort(names.begin(), names.end());
    return names;
  }
  void login() {
    auto r = run({"auth", "login"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Rebuilds the exact text get-token must print for the first stored account: its stored expiry
  // string and the contents of its access-token file, closed by a single newline.
  std::string execCredential() const {
    const json account = stored()["accounts"][0];
    return R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"expirationTimestamp":")" +
           account["expiry"].get<std::string>() + R"(","token":")" +
           token(account["accessTokenId"]) + "\"}}\n";
  }
};

TEST_F(Auth, LoginStoresTheAccount) {
  env["TZ"] = "XYZ-2";  // a fixed offset of +02:00
  // The words after login are accepted and ignored, and the run still succeeds.
  auto r = run({"auth", "login", "extra", "words"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The URL's port and path differ from run to run, so they are matched by pattern; everything
  // else must match exactly, including the empty line before each status message.
  const std::regex messages(
      "Opening browser for login. If it doesn't launch automatically, visit:\n\n"
      "http://127\\.0\\.0\\.1:\\d+/\\S+\n"
      "\n✓ Authentication successful!\n"
      "\nℹ Logged in as: demo@example.test\n\n");
  EXPECT_TRUE(std::regex_match(r.err, messages)) << r.err;

  const json account = stored()["accounts"][0];
  EXPECT_EQ(account["user"], "demo@example.test");
  EXPECT_EQ(account["isDefault"], true);
  EXPECT_TRUE(std::regex_match(account["expiry"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+02:00)")))
      << account["expiry"];
  // One login leaves exactly two token files, each named by 64 lowercase hex digits and readable
  // and writable only by the owner.
  EXPECT_EQ(tokenFiles().size(), 2u);
  for (const auto& name : tokenFiles()) {
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(modeOf(cacheDir + "/oidc/" + name), 0600u);
  }
  EXPECT_EQ(modeOf(cacheDir + "/oidc"), 0700u);
  // Token files hold exactly the token: a JWT, no line end.
  EXPECT_TRUE(
      std::regex_match(token(account["accessTokenId"]), std::regex(R"([\w-]+\.[\w-]+\.[\w-]+)")));
}

TEST_F(Auth, SecondLoginAsTheSameUserReplacesItsTokens) {
  login();
  // None of the file names listed here may survive the second login, and only one account may
  // remain.
  const auto before = tokenFiles();
  login();
  const json accounts = stored()["accounts"];
  ASSERT_EQ(accounts.size(), 1u);
  const auto after = tokenFiles();
  EXPECT_EQ(after.size(), 2u);
  for (const auto& name : before) {
    EXPECT_EQ(std::find(after.begin(), after.end(), name), after.end()) << name;
  }
}

TEST_F(Auth, UserWithoutEmailIsStoredUnderItsSubject) {
  // The emulator's admin call sets the identity the next login receives, here a subject with no
  // email claim.
  emulator->admin("user?sub=user-without-email");
  auto r = run({"auth", "login"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string user = stored()["accounts"][0]["user"];
  // Only checks that the stored name is non-empty and is the one reported on standard error; the
  // exact fallback text is not asserted.
  EXPECT_FALSE(user.empty());
  EXPECT_NE(r.err.find("Logged in as: " + user + "\n"), std::string::npos);
}

TEST_F(Auth, ControlCharactersInTheEmailClaimAreShownInert) {
  // A title change and a bell, as a hostile provider account could carry them.
  emulator->admin("user?email=evil%1B%5D0%3Bowned%07%40example.test");
  auto r = run({"auth", "login"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The escape and the bell appear in caret notation, and no raw escape byte reaches standard
  // error.
  EXPECT_NE(r.err.find("Logged in as: evil^[]0;owned^G@example.test\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  // Stored as the provider named it.
  EXPECT_EQ(stored()["accounts"][0]["user"], "evil\x1b]0;owned\x07@example.test");
}

TEST_F(Auth, LogoutRemovesEveryAccount) {
  login();
  emulator->admin("user?email=second@example.test");
  login();
  ASSERT_EQ(stored()["accounts"].size(), 2u);
  // A project is set so that the logout can be shown to keep it while clearing every account and
  // token file.
  run({"config", "set", "project", "proj-kept"});

  auto first = run({"auth", "logout"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "\n✓ Logout successful\n");
  EXPECT_EQ(stored(), json::parse(R"({"accounts": [], "projectId": "proj-kept"})"));
  EXPECT_TRUE(tokenFiles().empty());

  // With no accounts left, the second logout fails with status 1.
  auto second = run({"auth", "logout"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "\n✗ Logout failed: no accounts to logout\n");
}

TEST_F(Auth, GetTokenPrintsTheExecCredential) {
  login();
  auto viaAuth = run({"auth", "get-token"});
  EXPECT_EQ(viaAuth.status, 0);
  EXPECT_EQ(viaAuth.out, execCredential());
  // The kubernetes group's get-token prints the same credential byte for byte.
  EXPECT_EQ(run({"kubernetes", "get-token"}).out, viaAuth.out);
}

TEST_F(Auth, GetTokenWithoutAccountNeedsALogin) {
  auto r = run({"auth", "get-token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n✗ Not authenticated. Please run 'veskctl auth login' first.\n");
}

TEST_F(Auth, GetTokenRefreshesAnExpiredToken) {
  emulator->admin("access-token-ttl?seconds=-60");  // born expired
  login();
  const std::string oldToken = token(stored()["accounts"][0]["accessTokenId"]);
  // The lifetime is raised before get-token, so the refreshed token is valid; the old token must
  // not appear in the output.
  emulator->admin("access-token-ttl?seconds=3600");

  auto r = run({"auth", "get-token"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, execCredential());
  EXPECT_EQ(r.out.find(oldToken), std::string::npos);
}

TEST_F(Auth, GetTokenWithAnExpiredTokenAndNoRefreshToken) {
  emulator->admin("no-refresh-token?on=1");
  emulator->admin("access-token-ttl?seconds=-60");  // born expired
  login();
  // The stored account has no refreshTokenId field, so the expired token cannot be renewed.
  EXPECT_FALSE(stored()["accounts"][0].contains("refreshTokenId"));

  auto r = run({"auth", "get-token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\n✗ Session expired and refresh failed: no refresh token available\n"
            "Please run 'veskctl auth login' to re-authenticate.\n");
}

TEST_F(Auth, LoginFailsWhenTheCallbackPortIsTaken) {
  // Keeps a loopback port busy; its number is handed to the program as the callback port, so the
  // callback server cannot bind.
  testsupport::LoopbackPort occupant(true);
  env["RIZEVEV_OIDC_PORT"] = std::to_string(occupant.port);
  // An opener that only records that it ran.
  const std::string bin = home + "/bin";
  std::filesystem::remove(bin + "/xdg-open");
  e2e::spit(bin + "/xdg-open", "#!/bin/sh\ntouch \"$0.ran\"\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);

  auto r = run({"auth", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Opening browser for login. If it doesn't launch automatically, visit:\n\n"))
      << r.err;
  EXPECT_NE(r.err.find("\n✗ Login failed: callback server failed: "), std::string::npos) << r.err;
  // No marker file: a failed bind ends the login before any browser is launched.
  EXPECT_FALSE(std::filesystem::exists(bin + "/xdg-open.ran"));
}

// The callback server while a login waits: loopback only, and stray
// callbacks do not end the login.
TEST_F(Auth, StrayCallbacksLeaveTheLoginWaiting) {
  const std::string bin = home + "/bin";
  std::filesystem::remove(bin + "/xdg-open");
  // An opener that does nothing, so that only this test's client acts as the browser.
  e2e::spit(bin + "/xdg-open", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);

  testsupport::RunOptions options;
  options.args = {"auth", "login"};
  options.env = env;
  // Run under a pseudo-terminal so that the warnings printed while the login waits can be awaited
  // as they appear.
  testsupport::PtySession login(testsupport::binaryPath("rizevev"), options, {});
  ASSERT_TRUE(login.waitFor("/authorize?"));
  // The URL is printed before the server listens.
  httplib::Client browser("127.0.0.1", callbackPort);
  // Polls up to 200 times, 20 ms apart (about four seconds), until the callback server answers;
  // any response, even an error status, ends the wait.
  for (int i = 0; i < 200 && !browser.Get("/"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Every listening socket on the callback port is on a loopback address.
  char portHex[8];
  // Puts the port in the form a local address ends with in the /proc/net tables, four uppercase
  // hex digits between a colon and a space; port 8085, for example, becomes ":1F95 ".
  snprintf(portHex, sizeof portHex, ":%04X ", callbackPort);
  int listeners = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(slurp(table));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // A space is appended to the local field so that the pattern's own trailing space pins the
      // port to the field's end; rows not in the listening state are skipped.
      if (state != "0A" || !(local + " ").ends_with(portHex)) continue;
      ++listeners;
      const std::string address = local.substr(0, local.find(':'));
      // The two accepted values are the IPv4 and IPv6 loopback addresses as these tables write
      // them.
      EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000")
          << address;
    }
  }
  EXPECT_GE(listeners, 1);

  // URLs are sent exactly as the provider and the program wrote them.
  browser.set_url_encode(false);
  auto noState = browser.Get("/callback?code=x");
  ASSERT_TRUE(noState);
  // A callback without the right state is refused with 401 and does not end the login.
  EXPECT_EQ(noState->status, 401);
  auto wrongState = browser.Get("/callback?code=x&state=wrong");
  ASSERT_TRUE(wrongState);
  EXPECT_EQ(wrongState->status, 401);
  EXPECT_EQ(wrongState->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(wrongState->get_header_value("Cache-Control"), "no-store");

  // The real state travels in the /login redirect.
  auto start = browser.Get("/login");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 302);
  const std::string authorize = start->get_header_value("Location");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(authorize, m, std::regex("[?&]state=([^&]+)")));
  const std::string state = m[1];
  auto denied =
      browser.Get("/callback?error=access_denied&error_description=no%20thanks&state=" + state);
  ASSERT_TRUE(denied);
  // A provider error is answered with 500 and with its code and decoded description, and the login
  // keeps waiting.
  EXPECT_EQ(denied->status, 500);
  EXPECT_EQ(denied->body, "access_denied: no thanks");
  // The terminal, where the user waits, is told too.
  EXPECT_TRUE(
      login.waitFor("⚠ access_denied: no thanks; try again in the browser, or press Ctrl-C"))
      << login.output();
  auto badCode = browser.Get("/callback?code=forged&state=" + state);
  ASSERT_TRUE(badCode);
  EXPECT_EQ(badCode->status, 401);
  EXPECT_TRUE(badCode->body.starts_with("failed to exchange token: ")) << badCode->body;
  EXPECT_TRUE(login.waitFor("⚠ failed to exchange token: "));
  EXPECT_TRUE(login.waitFor("; try again in the browser, or press Ctrl-C")) << login.output();
  // After these refused callbacks, no account may have been stored.
  EXPECT_FALSE(std::filesystem::exists(configPath()) && !stored()["accounts"].empty());

  // Following the provider's redirect completes the login.
  const std::string issuer = env["RIZEVEV_OIDC_ISSUER"];
  httplib::Client provider(issuer);
  provider.set_url_encode(false);
  // The authorize URL is requested by its path alone, with the issuer prefix stripped, and the
  // provider's redirect carries a real code back to the callback.
  auto approved = provider.Get(authorize.substr(issuer.size()));
  ASSERT_TRUE(approved);
  ASSERT_EQ(approved->status, 302);
  const std::string callback = approved->get_header_value("Location");
  // Only the part from /callback on is sent, since the browser client is already bound to the
  // callback host and port.
  auto done = browser.Get(callback.substr(callback.find("/callback")));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 302);
  // Returns once the program exits; status 0 shows that the stray callbacks did not end the login
  // early.
  auto result = login.wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(stored()["accounts"][0]["user"], "demo@example.test");
}

}  // namespace
