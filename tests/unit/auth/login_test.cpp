#include "auth/login.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "auth/loopback.h"
#include "fixtures.h"
#include "support/ports.h"
#include "support/terminal.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Local addresses of the sockets listening on `port`, as /proc/net/tcp{,6} hex.
std::vector<std::string> listeners(int port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readAll(table));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.ends_with(std::string(":") + portHex)) {
        found.push_back(local.substr(0, local.find(':')));
      }
    }
  }
  return found;
}

// The fake browser opener writes its argument count and arguments to a file.
class LoginFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rz-auth-login-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                            (dir_ / "opened.tmp").string() + "\"\nmv \"" +
                                            (dir_ / "opened.tmp").string() + "\" \"" +
                                            (dir_ / "opened").string() + "\"\n";
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(dir_);
  }

  std::string waitForOpener() {
    while (!fs::exists(dir_ / "opened")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return readAll(dir_ / "opened");
  }

  auth::AuthConfig config(int port, std::string successURL = "") const {
    return {idp_.issuer,
            idp_.clientID,
            "http://localhost:" + std::to_string(port) + "/callback",
            std::to_string(port),
            {"openid", "email"},
            std::move(successURL)};
  }

  authtest::TestProvider idp_;
  StringTerminal io_;
  std::ostringstream& err_ = io_.err;  // what the user is told; nothing without a paste input
  fs::path dir_;
  std::string savedPath_;
};

void expectSafeHeaders(const httplib::Result& res) {
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(res->get_header_value("Content-Type").find("charset=utf-8"), std::string::npos);
}

TEST_F(LoginFlowTest, StrayCallbacksKeepWaitingAndTheBrowserCompletesIt) {
  int port = testsupport::freeLoopbackPort();
  auto session = auth::newLoginSession(config(port));
  ASSERT_TRUE(session.has_value()) << session.error().message;
  auto flow = std::async(std::launch::async, [&] { return auth::codeFlow(*session, io_.term); });

  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string loginURL = "http://localhost:" + std::to_string(port) + "/login";
  EXPECT_EQ(waitForOpener(), "1\n" + loginURL + "\n");

  // Loopback only, on both address families where available.
  for (const auto& address : listeners(port)) {
    EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000") << address;
  }
  EXPECT_FALSE(listeners(port).empty());

  const std::string state = session->state;
  struct Stray {
    std::string query;
    int status;
    std::string body;  // the beginning
  } strays[] = {
      {"", 401, ""},
      {"?state=wrong&code=good-code", 401, ""},
      {"?state=" + state + "&error=access_denied&error_description=user+said+no", 500,
       "access_denied: user said no"},
      {"?state=" + state + "&code=bad-code", 401,
       "failed to exchange token: oauth2: \"invalid_grant\""},
  };
  for (const auto& stray : strays) {
    SCOPED_TRACE(stray.query);
    auto res = authtest::httpGet(base + "/callback" + stray.query);
    expectSafeHeaders(res);
    EXPECT_EQ(res->status, stray.status);
    EXPECT_TRUE(res->body.starts_with(stray.body)) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(authtest::httpGet(base + "/elsewhere")->status, 404);
  EXPECT_EQ(flow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The test plays the browser: /login, the provider's authorize, then the callback.
  auto login = authtest::httpGet(loginURL);
  expectSafeHeaders(login);
  ASSERT_EQ(login->status, 302);
  // This client decodes header values; the browser sees the URL as sent.
  EXPECT_EQ(login->get_header_value("Location"),
            httplib::detail::decode_url(session->authURL, false));
  auto authorize = authtest::httpGet(login->get_header_value("Location"));
  ASSERT_TRUE(authorize);
  ASSERT_EQ(authorize->status, 302);
  auto callback = authtest::httpGet(authorize->get_header_value("Location"));
  expectSafeHeaders(callback);
  EXPECT_EQ(callback->status, 200);
  EXPECT_EQ(callback->body,
            "<p><strong>Success!</strong></p><p>You are authenticated and can now return to the "
            "CLI.</p>");
  EXPECT_EQ(callback->get_header_value("Content-Type"), "text/html; charset=utf-8");

  auto tokens = flow.get();
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message;
  EXPECT_EQ(tokens->accessToken, idp_.issuedAccessToken());
  EXPECT_EQ(tokens->claims["email"], "alice@example.com");
  EXPECT_TRUE(listeners(port).empty());  // the server has been stopped
}

TEST_F(LoginFlowTest, SuccessRedirectsToTheSuccessPage) {
  int port = testsupport::freeLoopbackPort();
  auto session = auth::newLoginSession(config(port, "https://docs.example/auth-success/"));
  ASSERT_TRUE(session.has_value()) << session.error().message;
  auto flow = std::async(std::launch::async, [&] { return auth::codeFlow(*session, io_.term); });
  waitForOpener();

  auto authorize = authtest::httpGet(session->authURL);
  auto callback = authtest::httpGet(authorize->get_header_value("Location"));
  expectSafeHeaders(callback);
  EXPECT_EQ(callback->status, 302);
  EXPECT_EQ(callback->get_header_value("Location"), "https://docs.example/auth-success/");
  EXPECT_TRUE(flow.get().has_value());
}

// A name no user has (here a 700 KB e-mail claim) would bloat the configuration
// with every sign-in; the provider sends it again on every try, so the login ends.
TEST_F(LoginFlowTest, IdentityClaimsLongerThanAnyUserNameEndTheLogin) {
  for (const char* claim : {"email", "sub"}) {
    SCOPED_TRACE(claim);
    idp_.idTokenOverrides = {{claim, std::string(700 << 10, 'a')}};
    int port = testsupport::freeLoopbackPort();
    auto session = auth::newLoginSession(config(port));
    ASSERT_TRUE(session.has_value()) << session.error().message;
    auto flow = std::async(std::launch::async, [&] { return auth::codeFlow(*session, io_.term); });
    waitForOpener();
    fs::remove(dir_ / "opened");

    const std::string error =
        "oidc: id token claim \"" + std::string(claim) + "\" is longer than 1 KiB";
    auto authorize = authtest::httpGet(session->authURL);
    auto callback = authtest::httpGet(authorize->get_header_value("Location"));
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->status, 401);
    EXPECT_EQ(callback->body, error);
    auto tokens = flow.get();
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(tokens.error().message, error);
  }
}

// Connections that never finish their request: silent ones, and one that trickles a
// header byte now and then, as a slow or hostile local client would.
class StalledClients {
 public:
  StalledClients(int port, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = testsupport::connectLoopback(port);
      EXPECT_GE(fd, 0);
      fds_.push_back(fd);
    }
    send(fds_[0], "GET /callback?state=", 20, MSG_NOSIGNAL);
    trickler_ = std::thread([this] {
      while (!done_) {
        send(fds_[0], "x", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~StalledClients() {
    done_ = true;
    trickler_.join();
    for (int fd : fds_) close(fd);
  }

 private:
  std::vector<int> fds_;
  std::atomic<bool> done_ = false;
  std::thread trickler_;
};

TEST_F(LoginFlowTest, StalledConnectionsNeitherBlockNorDelayTheLogin) {
  int port = testsupport::freeLoopbackPort();
  auto session = auth::newLoginSession(config(port));
  ASSERT_TRUE(session.has_value()) << session.error().message;
  auto flow = std::async(std::launch::async, [&] { return auth::codeFlow(*session, io_.term); });
  waitForOpener();

  StalledClients stalled(port, 12);
  auto authorize = authtest::httpGet(session->authURL);
  ASSERT_TRUE(authorize);
  auto started = std::chrono::steady_clock::now();
  auto callback = authtest::httpGet(authorize->get_header_value("Location"));
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->status, 200);
  EXPECT_TRUE(flow.get().has_value());
  // Well within the time a stalled connection is given to send its request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, auth::kRequestReadLimit / 2);
}

TEST_F(LoginFlowTest, PortOutsideOneTo65535IsRefusedBeforeDiscovery) {
  for (const char* port : {"0", "65536", "-1", "9999x", ""}) {
    SCOPED_TRACE(port);
    auth::AuthConfig cfg = config(1);
    cfg.Issuer = "http://127.0.0.1:1";  // never reached
    cfg.Port = port;
    auto session = auth::newLoginSession(cfg);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message, "callback server failed: invalid port \"" +
                                           std::string(port) + "\": must be between 1 and 65535");
  }
}

TEST_F(LoginFlowTest, PortTakenFailsBeforeWaiting) {
  testsupport::LoopbackPort taken(true);
  const int port = taken.port;

  auth::LoginSession session{{}, config(port), "state", "verifier", "https://id.example/a"};
  auto result = auth::codeFlow(session, io_.term);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "callback server failed: listen tcp 127.0.0.1:" +
                                        std::to_string(port) + ": bind: address already in use");
  EXPECT_FALSE(fs::exists(dir_ / "opened"));  // no browser was started
}

// The browser ran elsewhere: its final address, never loaded here, is pasted.
TEST_F(LoginFlowTest, APastedAddressFinishesTheLoginAfterRefusals) {
  int port = testsupport::freeLoopbackPort();
  auto session = auth::newLoginSession(config(port));
  ASSERT_TRUE(session.has_value()) << session.error().message;
  auto authorize = authtest::httpGet(session->authURL);
  ASSERT_TRUE(authorize);
  const std::string ended = authorize->get_header_value("Location");
  const std::string callback = "http://localhost:" + std::to_string(port) + "/callback";

  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  const std::string typed = "\n" + callback + "?code=good-code&state=forged\n" + callback +
                            "?code=bad-code&state=" + session->state + "\n" + ended +
                            "\nignored after the sign-in\n";
  ASSERT_EQ(write(lines[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auth::LoginOptions options{.noBrowser = true, .pasteInput = lines[0]};
  auto tokens = auth::codeFlow(*session, io_.term, options);
  close(lines[0]);
  close(lines[1]);

  ASSERT_TRUE(tokens.has_value()) << tokens.error().message;
  EXPECT_EQ(tokens->accessToken, idp_.issuedAccessToken());
  EXPECT_EQ(idp_.tokenRequests(), 2);
  const std::string prompt = "\n? Paste the address: ";
  const std::string expected =
      "\nℹ After signing in, the browser goes to an address starting with " + callback +
      ", which may fail to load there. Copy that whole address and paste it here.\n" + prompt +
      prompt + "\n⚠ The address is from another sign-in: its state does not match.\n" + prompt +
      "\n⚠ failed to exchange token: oauth2: \"invalid_grant\"";
  EXPECT_TRUE(err_.str().starts_with(expected)) << err_.str();
  EXPECT_TRUE(err_.str().ends_with(prompt)) << err_.str();
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  EXPECT_TRUE(listeners(port).empty());
}

}  // namespace
