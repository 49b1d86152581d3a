// Signing in on another device (the user enters a code at the provider), and
// choosing between or signing out of single stored accounts.
#include <nlohmann/json.hpp>
#include <regex>

#include "emulator.h"

namespace {

using e2e::slurp;
using nlohmann::json;
using testsupport::PtySession;

// The grant type exactly as it appears in the request log. pollTimes uses it to pick device-code
// polls out of all token requests.
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

class DeviceLogin : public e2e::PlatformSandbox {
 protected:
  void SetUp() override {
    PlatformSandbox::SetUp();
    // The provider asks clients to poll one second apart. The timing bounds in the first test rest
    // on this value.
    emulator->admin("device?interval=1");
  }
  std::vector<std::string> emulatorArgs() const override {
    return {"--request-log", home + "/requests.log"};
  }
  std::unique_ptr<PtySession> start(const std::vector<std::string>& args) const {
    // Only the messages are on the terminal: the sign-in reads nothing.
    return std::make_unique<PtySession>(
        testsupport::binaryPath("rizevev"), testsupport::RunOptions{args, env},
        PtySession::Options{
            .stdinOnPty = false, .stdoutOnPty = false, .controllingTerminal = false});
  }
  // Returns an empty array when no config file exists, so refusal cases match json::array()
  // whether or not a file was written. A file without an "accounts" key gives null instead.
  json accounts() const {
    if (!std::filesystem::exists(configPath())) return json::array();
    return json::parse(slurp(configPath()))["accounts"];
  }
  // When the identity provider had each device-code poll, in seconds, after the
  // device authorization request.
  std::vector<double> pollTimes() const {
    std::vector<double> times;
    std::istringstream log(slurp(home + "/requests.log"));
    // regex_match must cover the whole line. For a /device/code line, group 2 is empty and group 3
    // is its time. Token lines with any other grant type match but are skipped.
    const std::regex line(R"(POST (/device/code|/token grant_type=(\S+)) at=([0-9.]+))");
    double start = 0;
    for (std::string text; std::getline(log, text);) {
      std::smatch m;
      if (!std::regex_match(text, m, line)) continue;
      // start is reset at each device authorization request, so each poll is measured from the
      // latest one. For example, a request at=10.0 followed by a poll at=11.2 records 1.2.
      if (m[1] == "/device/code") start = std::stod(m[3]);
      if (m[2] == kDeviceGrant) times.push_back(std::stod(m[3]) - start);
    }
    return times;
  }
};

// The addresses and the code as printed; the opener is started at the complete
// address; the test approves like a user by loading that address; the polls keep
// the provider's interval and its slow_down; the stored account reaches the API.
TEST_F(DeviceLogin, SignsInWithTheCodeAtTheProvidersPaceAndTheAPIAcceptsIt) {
  // The fake opener writes its first argument to xdg-open.url beside itself. Any file already at
  // that path is removed first, so spit writes a new script.
  const std::string opener = home + "/bin/xdg-open";
  std::filesystem::remove(opener);
  e2e::spit(opener, "#!/bin/sh\nprintf %s \"$1\" >\"$0.url\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // DISPLAY is set before start() because the session receives a copy of env when it starts.
  env["DISPLAY"] = ":0";
  // The provider answers the next poll with slow_down. This is what widens the gap before the
  // second poll that is checked below.
  emulator->admin("device?next=slow_down");

  auto session = start({"auth", "login", "--device", "--no-input"});
  // Waits for the last message line so the whole text is present before the exact match. Group 1
  // is the code, group 2 the plain address and group 3 the address that carries the code.
  ASSERT_TRUE(session->waitFor("(Ctrl-C stops)...\r\n")) << session->output();
  const std::regex shown(
      "\r\nℹ On any device, open this address in a browser and enter the code "
      "([A-Z]{4}-[A-Z]{4}):\r\n\r\n(http://127\\.0\\.0\\.1:\\d+/device)\r\n"
      "\r\nℹ Or open this address, which carries the code:\r\n\r\n(\\S+)\r\n"
      "\r\nℹ Waiting for the sign-in to be approved \\(Ctrl-C stops\\)...\r\n");
  std::smatch m;
  const std::string output = session->output();
  ASSERT_TRUE(std::regex_match(output, m, shown)) << output;
  const std::string complete = m[3];
  EXPECT_EQ(complete, m.str(2) + "?user_code=" + m.str(1));
  // The opener runs on its own. Its file is awaited for up to 100 × 20 ms, about 2 s.
  for (int i = 0; i < 100 && !std::filesystem::exists(opener + ".url"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(slurp(opener + ".url"), complete);

  httplib::Client page("127.0.0.1", emulator->idpPort);
  // Loads only the path and query (from "/device" on) on the provider's port, as a browser would
  // after following the complete address.
  auto approved = page.Get(complete.substr(complete.find("/device")));
  ASSERT_TRUE(approved && approved->status == 200);

  // The session ends once a poll after the approval returns the tokens.
  auto r = session->wait();
  ASSERT_EQ(r.status, 0) << session->output();
  EXPECT_TRUE(session->output().ends_with(
      "\r\n✓ Authentication successful!\r\n\r\nℹ Logged in as: demo@example.test\r\n\r\n"))
      << session->output();
  ASSERT_EQ(accounts().size(), 1u);
  EXPECT_EQ(accounts()[0]["user"], "demo@example.test");
  EXPECT_TRUE(accounts()[0].contains("refreshTokenId"));

  // First poll after the interval (1 s); slow_down makes the next one 5 s later still.
  const auto polls = pollTimes();
  // There are exactly two polls: one answered slow_down and one that found the approval. With the
  // 1 s interval, the first falls in [1, 4). The second gap is 1 + 5 = 6 s, and the upper bounds
  // leave slack for a slow machine.
  ASSERT_EQ(polls.size(), 2u) << slurp(home + "/requests.log");
  EXPECT_GE(polls[0], 1.0);
  EXPECT_LT(polls[0], 4.0);
  EXPECT_GE(polls[1] - polls[0], 6.0);
  EXPECT_LT(polls[1] - polls[0], 9.0);

  // The stored account must work for a real API call, not just be written to the config.
  auto listed = run({"projects", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Demo Project"), std::string::npos) << listed.out;
}

// Each way the sign-in ends without an account: status 1, the reason, nothing stored.
TEST_F(DeviceLogin, RefusalsEndTheSignInWithTheirReason) {
  // Each knob sets how the provider answers the next sign-in, and the cases share one sandbox in
  // order. All three must exit with status 1, and the reason must be the last line of standard
  // error.
  const struct {
    const char* knob;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"device?next=access_denied",
       {"auth", "login", "--device"},
       "the sign-in was denied on the other device"},
      {"device?next=expired_token",
       {"init", "--device", "--no-input"},
       "the code expired before the sign-in was approved; run the command again for a new one"},
      {"device?offered=0",
       {"auth", "login", "--device"},
       "the identity provider offers no sign-in on another device (its discovery document names "
       "no device_authorization_endpoint); sign in with 'rizevev auth login --no-browser' "
       "instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knob);
    emulator->admin(c.knob);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("✗ Login failed: " + c.reason + "\n")) << r.err;
    EXPECT_EQ(accounts(), json::array());
  }
}

// Two accounts signed in with the browser: a@example.test first (the active one), then
// b@example.test.
class Accounts : public e2e::PlatformSandbox {
 protected:
  // user?email= chooses who the provider signs in next, so two logins store a and then b. The
  // whole home is then copied aside so every case can start from these two accounts.
  void SetUp() override {
    PlatformSandbox::SetUp();
    for (const char* user : {"a@example.test", "b@example.test"}) {
      emulator->admin(std::string("user?email=") + user);
      auto r = run({"auth", "login"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::filesystem::copy(home, fixture(), std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    std::filesystem::remove_all(fixture());
    PlatformSandbox::TearDown();
  }
  std::string fixture() const { return home + ".fixture"; }
  // Replaces configDir and cacheDir with their copies. substr(home.size()) takes each path
  // relative to home and appends it to fixture(), so both directories must lie under home.
  void restore() const {
    for (const auto& dir : {configDir, cacheDir}) {
      std::filesystem::remove_all(dir);
      std::filesystem::copy(fixture() + dir.substr(home.size()), dir,
                            std::filesystem::copy_options::recursive);
    }
  }
  // Who is stored, in file order, the default marked with "*", and how many token files.
  std::string store() const {
    std::string out;
    const json stored = json::parse(slurp(configPath()));
    for (const auto& a : stored["accounts"])
      out += a["user"].get<std::string>() + (a.value("isDefault", false) ? "* " : " ");
    size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(cacheDir + "/oidc"))
      ++files;
    return out + std::to_string(files) + " token files";
  }
};

// Every case starts with restore(), so none depends on another. Standard error is compared only by
// its ending. Failing cases must leave the store as it was.
TEST_F(Accounts, SwitchAndSingleLogout) {
  const std::string stored = " (stored: a@example.test, b@example.test).";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // its ending
    std::string store;
  } cases[] = {
      {{"auth", "switch", "b@example.test"},
       0,
       "\n✓ Switched to b@example.test\n",
       "a@example.test b@example.test* 4 token files"},
      {{"auth", "switch", "a@example.test"},
       0,
       "\n✓ Switched to a@example.test\n",
       "a@example.test* b@example.test 4 token files"},
      {{"auth", "switch", "c@example.test"},
       1,
       "✗ No account \"c@example.test\" is stored; the stored accounts are a@example.test, "
       "b@example.test\n",
       "a@example.test* b@example.test 4 token files"},
      {{"auth", "switch"},
       1,
       "✗ No terminal to choose on; name the account: 'rizevev auth switch ACCOUNT'" + stored +
           "\n",
       "a@example.test* b@example.test 4 token files"},
      {{"auth", "switch", "--no-input"},
       1,
       "✗ Input is off (--no-input): name the account: 'rizevev auth switch ACCOUNT'" + stored +
           "\n",
       "a@example.test* b@example.test 4 token files"},
      {{"auth", "logout", "--account", "b@example.test"},
       0,
       "\n✓ Logged out of b@example.test\n",
       "a@example.test* 2 token files"},
      {{"auth", "logout", "-a", "a@example.test"},
       0,
       "\n✓ Logged out of a@example.test\n\nℹ The active account is now b@example.test\n",
       "b@example.test* 2 token files"},
      {{"auth", "logout", "--account", "c@example.test"},
       1,
       "[config] selected account c@example.test not configured\n",
       "a@example.test* b@example.test 4 token files"},
  };
  for (const auto& c : cases) {
    // The trace shows the last argument, which for a bare "auth switch" is "switch".
    SCOPED_TRACE(c.args.back());
    restore();
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(store(), c.store);
  }

  // The last account: nobody is signed in after it.
  restore();
  // Logging out of b and then a leaves no accounts. store() then shows only "0 token files", and
  // auth status fails.
  ASSERT_EQ(run({"auth", "logout", "-a", "b@example.test"}).status, 0);
  auto last = run({"auth", "logout", "-a", "a@example.test"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.err, "\n✓ Logged out of a@example.test\n\nℹ No account is signed in any more.\n");
  EXPECT_EQ(store(), "0 token files");
  EXPECT_EQ(run({"auth", "status"}).status, 1);
}

// On a terminal a list offers the accounts, the active one first under the cursor;
// names complete on Tab for `auth switch` and --account.
TEST_F(Accounts, SwitchChoosesFromAListAndNamesComplete) {
  PtySession session(testsupport::binaryPath("rizevev"),
                     testsupport::RunOptions{{"auth", "switch"}, env}, PtySession::Options{});
  ASSERT_TRUE(session.waitFor("Select an account:")) << session.output();
  // Down arrow (ESC [ B) then Enter moves from the active account, a, which is listed first, to b.
  session.write("\x1b[B\r");
  EXPECT_EQ(session.wait().status, 0) << session.output();
  EXPECT_NE(session.output().find("✓ Switched to b@example.test"), std::string::npos)
      << session.output();
  EXPECT_EQ(store(), "a@example.test b@example.test* 4 token files");

  // Account names are completed for auth switch and for -a. The answer's directive line begins
  // with ":", so only the start of the output is compared.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"__complete", "auth", "switch", ""}, {"__complete", "auth", "logout", "-a", ""}}) {
    auto r = run(words);
    EXPECT_TRUE(r.out.starts_with("a@example.test\nb@example.test\n:")) << r.out;
  }
}

}  // namespace
