// Signing in when the browser runs on another machine: the user pastes the
// address the browser ended on, while the callback still works on this one.
#include <nlohmann/json.hpp>
#include <regex>

#include "emulator.h"

namespace {

using e2e::slurp;
using nlohmann::json;
using testsupport::PtySession;

// Sessions use PtySession's default options, unlike the other fixtures, which opt out of the
// terminal for standard output.
class RemoteLogin : public e2e::PlatformSandbox {
 protected:
  // Replaces the browser stand-in by an opener that only records that it ran.
  std::string recordingOpener() {
    // The opener is replaced on PATH. The path it returns exists only if the opener ran, so the
    // tests can check that --no-browser never started a browser.
    const std::string opener = home + "/bin/xdg-open";
    std::filesystem::remove(opener);
    e2e::spit(opener, "#!/bin/sh\ntouch \"$0.ran\"\n");
    // Permissions are set so the script can be executed.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    return opener + ".ran";
  }
  std::unique_ptr<PtySession> login(const std::vector<std::string>& args) const {
    return std::make_unique<PtySession>(testsupport::binaryPath("rizevev"),
                                        testsupport::RunOptions{args, env}, PtySession::Options{});
  }
  static std::string authorizationURL(const PtySession& session) {
    std::smatch m;
    const std::string output = session.output();
    // Returns the first authorize address in the output, or an empty string if none was printed
    // yet.
    if (!std::regex_search(output, m, std::regex(R"(http://127\.0\.0\.1:\d+/authorize\?\S+)")))
      return "";
    return m.str();
  }
  std::string storedUser() const {
    // Both a missing file and an empty account list give "", meaning nobody is signed in.
    if (!std::filesystem::exists(configPath())) return "";
    const json accounts = json::parse(slurp(configPath()))["accounts"];
    return accounts.empty() ? "" : accounts[0]["user"].get<std::string>();
  }
  std::string callback() const {
    // The host is localhost, not 127.0.0.1. A pasted address is checked against this host and
    // port, as the refusals below show.
    return "http://localhost:" + std::to_string(callbackPort) + "/callback";
  }
  std::string instruction() const {
    return "ℹ After signing in, the browser goes to an address starting with " + callback() +
           ", which may fail to load there. Copy that whole address and paste it here.";
  }
};

constexpr const char* kPrompt = "? Paste the address: ";

TEST_F(RemoteLogin, NoBrowserTakesThePastedAddressAfterRefusingOthers) {
  const std::string opened = recordingOpener();
  auto session = login({"auth", "login", "--no-browser"});
  ASSERT_TRUE(session->waitFor(kPrompt)) << session->output();
  EXPECT_NE(session->output().find("\r\nℹ Open this address in a browser on any machine to sign "
                                   "in:\r\n\r\nhttp://127.0.0.1:"),
            std::string::npos)
      << session->output();
  EXPECT_NE(session->output().find(instruction()), std::string::npos) << session->output();

  // Returns the address the browser ended on without loading it, as when the browser runs on
  // another machine.
  const std::string ended = e2e::browseElsewhere(authorizationURL(*session), callbackPort);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ended, m, std::regex(callback() + R"(\?code=([^&]+)&state=(.+))")))
      << ended;
  const std::string code = m[1], state = m[2];
  // Differs from the callback only in its port, one higher, to trigger the port refusal.
  const std::string elsewhere =
      "http://localhost:" + std::to_string(callbackPort + 1) + "/callback";
  const struct {
    std::string pasted, reason;
  } refused[] = {
      {callback() + "?code=" + code + "&state=forged",
       "The address is from another sign-in: its state does not match."},
      {"http://example.com:" + std::to_string(callbackPort) + "/callback?code=" + code +
           "&state=" + state,
       "The address is for host example.com, not localhost."},
      {elsewhere + "?code=" + code + "&state=" + state,
       "The address is for port " + std::to_string(callbackPort + 1) + ", not " +
           std::to_string(callbackPort) + "."},
      {callback() + "?state=" + state, "The address carries no code."},
      {callback() + "?error=access_denied&error_description=The+user+said+no&state=" + state,
       "The provider refused the sign-in: access_denied: The user said no"},
  };
  // Each refused paste prints its reason as a warning and asks again, so one session goes through
  // all five.
  for (const auto& c : refused) {
    session->write(c.pasted + "\n");
    EXPECT_TRUE(session->waitFor("\r\n⚠ " + c.reason + "\r\n")) << c.pasted;
    ASSERT_TRUE(session->waitFor(kPrompt)) << session->output();
  }
  // None of the refusals signed anyone in.
  EXPECT_EQ(storedUser(), "");

  session->write(ended + "\n");
  auto r = session->wait();
  EXPECT_EQ(r.status, 0) << session->output();
  EXPECT_NE(session->output().find("\r\n✓ Authentication successful!\r\n"), std::string::npos);
  EXPECT_EQ(storedUser(), "demo@example.test");
  // Refused addresses never reach the provider; the accepted one is redeemed once.
  EXPECT_EQ(emulator->tokenGrants("authorization_code"), 1);
  // --no-browser never ran the opener.
  EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST_F(RemoteLogin, NoBrowserStillCompletesThroughTheCallback) {
  const std::string opened = recordingOpener();
  auto session = login({"auth", "login", "--no-browser"});
  ASSERT_TRUE(session->waitFor(kPrompt)) << session->output();

  // A browser on this machine loads the callback while the prompt waits.
  const std::string ended = e2e::browseElsewhere(authorizationURL(*session), callbackPort);
  // Loading the callback here stands for a browser on this machine. set_url_encode(false) sends
  // the query as the browser ended on it, and the substring from "/callback" on is the path with
  // its query.
  httplib::Client browser("127.0.0.1", callbackPort);
  browser.set_url_encode(false);
  auto done = browser.Get(ended.substr(ended.find("/callback")));
  ASSERT_TRUE(done);
  EXPECT_EQ(session->wait().status, 0) << session->output();
  EXPECT_EQ(storedUser(), "demo@example.test");
  EXPECT_FALSE(std::filesystem::exists(opened));
}

// Where the opener cannot show a browser, the usual lines are followed by the prompt.
TEST_F(RemoteLogin, WhereNoBrowserCanOpenAPastedAddressIsTakenToo) {
  const std::string bin = home + "/bin";
  const struct {
    const char* name;
    const char* opener;  // the script of xdg-open; none: no opener on PATH
    const char* display;
  } cases[] = {
      {"no opener", nullptr, ":0"},
      {"failing opener", "exit 3", ":0"},
      {"no display", "exit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The opener from the previous case is removed first. Cases without an opener then have none
    // on PATH.
    std::filesystem::remove(bin + "/xdg-open");
    if (c.opener != nullptr) {
      e2e::spit(bin + "/xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n");
      std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    }
    env["PATH"] = bin;  // nothing else that could open a browser
    env["DISPLAY"] = c.display;
    // Removing the configuration makes each case start signed out, so storedUser cannot pass on
    // the account from the case before.
    std::filesystem::remove_all(configDir);

    auto session = login({"auth", "login"});
    ASSERT_TRUE(session->waitFor(kPrompt)) << session->output();
    const std::string url = authorizationURL(*session);
    // The whole start of the output is compared, so the order must be: the usual opening line, the
    // address, the paste instruction, then the prompt.
    EXPECT_TRUE(session->output().starts_with(
        "Opening browser for login. If it doesn't launch automatically, visit:\r\n\r\n" + url +
        "\r\n\r\n" + instruction() + "\r\n\r\n" + kPrompt))
        << session->output();

    session->write(e2e::browseElsewhere(url, callbackPort) + "\n");
    EXPECT_EQ(session->wait().status, 0) << session->output();
    EXPECT_EQ(storedUser(), "demo@example.test");
  }
}

// init signs in the same way, then goes on to the organization and project.
TEST_F(RemoteLogin, InitTakesThePastedAddressToo) {
  const std::string opened = recordingOpener();
  auto session = login({"init", "--no-browser"});
  ASSERT_TRUE(session->waitFor(kPrompt)) << session->output();
  session->write(e2e::browseElsewhere(authorizationURL(*session), callbackPort) + "\n");
  // After the pasted address signs in, init goes on to the project chooser, and Enter takes the
  // entry it starts on.
  ASSERT_TRUE(session->waitFor("Select a project:")) << session->output();
  session->write("\r");
  EXPECT_EQ(session->wait().status, 0) << session->output();
  EXPECT_EQ(storedUser(), "demo@example.test");
  EXPECT_NE(session->output().find("\r\n✓ Default project set to "), std::string::npos)
      << session->output();
  EXPECT_FALSE(std::filesystem::exists(opened));
}

}  // namespace
