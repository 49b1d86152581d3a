// The device sign-in against a certified OpenID provider of its own making
// (oidc-provider from npm, tests/oidc-peer), not the emulator, which agrees with
// the client by construction.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "e2e.h"
#include "support/ports.h"

namespace {

using e2e::slurp;
using testsupport::PtySession;

// The same identifier goes to the provider on its command line and to the binary through
// RIZEVEV_OIDC_CLIENT_ID, so the two agree on the client.
constexpr const char* kClientID = "rizevev-test";

// Each test starts its own node provider on a free loopback port. The child's pid is kept so
// TearDown can stop it.
class OidcPeer : public e2e::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const std::string peer = testsupport::sourcePath("tests/oidc-peer");
    ASSERT_TRUE(std::filesystem::exists(peer + "/node_modules/oidc-provider"))
        << "the provider's packages are missing: run scripts/install-deps.sh";
    // The port is chosen before fork, so parent and child use the same number.
    port_ = testsupport::freeLoopbackPort();
    pid_ = fork();
    // In the child, the provider's output is sent to /dev/null. If execlp fails, _exit(127) ends
    // the child at once instead of letting it run on into the parent's test code.
    if (pid_ == 0) {
      const std::string script = peer + "/provider.mjs", port = std::to_string(port_);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("node", "node", script.c_str(), port.c_str(), kClientID, nullptr);
      _exit(127);
    }
    httplib::Client client("127.0.0.1", port_);
    bool up = false;
    // The discovery document is polled up to 200 times, 50 ms apart, so the provider has about ten
    // seconds to answer 200.
    for (int i = 0; i < 200 && !up; ++i) {
      auto res = client.Get("/.well-known/openid-configuration");
      up = res && res->status == 200;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << "the provider did not start";
    env["RIZEVEV_OIDC_ISSUER"] = issuer();
    env["RIZEVEV_OIDC_CLIENT_ID"] = kClientID;
  }
  void TearDown() override {
    // pid_ stays -1 unless fork ran, so only a started provider is signalled. waitpid then reaps
    // it.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    Sandbox::TearDown();
  }
  std::string issuer() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// The user signs in on the provider's own pages (login, the code's confirmation,
// consent), as in a browser elsewhere; the account is stored under the ID token's e-mail.
TEST_F(OidcPeer, DeviceSignInWithTheProvidersOwnPages) {
  // No pipe is a terminal and there is no controlling terminal, so the device sign-in with
  // --no-input has to work with no person at this machine.
  PtySession session(
      testsupport::binaryPath("rizevev"),
      testsupport::RunOptions{{"auth", "login", "--device", "--no-input"}, env},
      PtySession::Options{.stdinOnPty = false, .stdoutOnPty = false, .controllingTerminal = false});
  // This line ends the printed instructions, so the verification address is already in the output.
  ASSERT_TRUE(session.waitFor("(Ctrl-C stops)...\r\n")) << session.output();
  std::smatch m;
  const std::string output = session.output();
  ASSERT_TRUE(std::regex_search(
      output, m, std::regex("carries the code:\r\n\r\n(" + issuer() + "/device\\?user_code=\\S+)")))
      << output;

  const std::string browser = testsupport::sourcePath("tests/oidc-peer/browse.mjs");
  // browse.mjs goes through the provider's login, code confirmation and consent pages as alice, on
  // the address taken from the output.
  auto user = testsupport::run("/usr/bin/env", {{"node", browser, m.str(1), "alice"}, env});
  ASSERT_EQ(user.status, 0) << user.err;
  EXPECT_EQ(user.out, "Sign-in Success\n");

  // The binary finishes on its own once the provider reports the code approved.
  auto r = session.wait();
  ASSERT_EQ(r.status, 0) << session.output();
  EXPECT_TRUE(session.output().ends_with("\r\nℹ Logged in as: alice@example.test\r\n\r\n"))
      << session.output();
  // The stored user comes from the ID token's e-mail. refreshTokenId shows a refresh token was
  // kept for later runs.
  const auto account = nlohmann::json::parse(slurp(configPath()))["accounts"][0];
  EXPECT_EQ(account["user"], "alice@example.test");
  EXPECT_TRUE(account.contains("refreshTokenId"));
}

}  // namespace
