#include "auth/session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "support/ports.h"
#include "support/store.h"
#include "support/terminal.h"

namespace fs = std::filesystem;

namespace {

// A signed-in account "alice@example.com" in a private configuration and cache
// directory, and the provider it was issued by.
class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rz-auth-session-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    configuration_.Cache = (dir_ / "cache").string();
    configuration_.ConfigPath = (dir_ / "config.json").string();
    ASSERT_TRUE(config::writeStoredConfig(configuration_.ConfigPath,
                                          {std::vector<config::StoredAccount>{}, ""}));
    ASSERT_TRUE(testsupport::saveAccount(
        configuration_, {"alice@example.com", "old-access", "refresh-1", "2026-01-01T00:00:00Z"}));
    callbackPort_ = testsupport::freeLoopbackPort();
    install(idp_.issuer);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void install(const std::string& issuer) {
    authConfig_ = {issuer,
                   idp_.clientID,
                   "http://localhost:" + std::to_string(callbackPort_) + "/callback",
                   std::to_string(callbackPort_),
                   {"openid", "email"},
                   "",
                   ""};
  }

  // Every stored file with its content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      files[entry.path().string()] = text.str();
    }
    return files;
  }

  authtest::TestProvider idp_;
  fs::path dir_;
  config::Config configuration_;
  auth::AuthConfig authConfig_;
  int callbackPort_ = 0;
};

TEST_F(SessionTest, RefreshStoresNewTokensAndKeepsAnUnrotatedRefreshToken) {
  ASSERT_TRUE(auth::RefreshAccessToken(authConfig_, configuration_));
  ASSERT_TRUE(configuration_.Account.has_value());
  EXPECT_EQ(configuration_.Account->User, "alice@example.com");
  EXPECT_EQ(configuration_.Account->AccessToken, idp_.issuedAccessToken());
  EXPECT_EQ(configuration_.Account->RefreshToken, "refresh-1");
  EXPECT_NE(configuration_.Account->Expiry, "2026-01-01T00:00:00Z");
  EXPECT_NE(configuration_.Account->Expiry, "0001-01-01T00:00:00Z");
  auto accounts = configuration_.GetAccounts();
  ASSERT_TRUE(accounts && accounts->size() == 1);
  EXPECT_FALSE(accounts->front().RefreshTokenID.empty());

  idp_.rotateRefreshToken = true;
  ASSERT_TRUE(auth::RefreshAccessToken(authConfig_, configuration_));
  EXPECT_NE(configuration_.Account->RefreshToken, "refresh-1");
  EXPECT_EQ(configuration_.Account->AccessToken, idp_.issuedAccessToken());
}

TEST_F(SessionTest, FailedRefreshLeavesTheStoreUntouched) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // the beginning
  } cases[] = {
      {"refused", [&] { idp_.validRefreshToken = "other"; },
       "failed to refresh token: oauth2: \"invalid_grant\" \"not valid\""},
      {"ID token for another audience",
       [&] {
         idp_.idTokenOverrides = {{"aud", "x"}};
       },
       "failed to refresh token: oidc: expected audience"},
      // OpenID Connect Core 12.2: a refresh never switches the user behind an account.
      {"ID token for another user",
       [&] {
         idp_.idTokenOverrides = {{"email", "mallory@example.com"}};
       },
       "failed to refresh token: oidc: refreshed id token is for user \"mallory@example.com\", "
       "not \"alice@example.com\""},
      {"ID token with a claim longer than any user name",
       [&] {
         idp_.idTokenOverrides = {{"email", std::string(2000, 'a') + "@example.com"}};
       },
       "failed to refresh token: oidc: id token claim \"email\" is longer than 1 KiB"},
      {"ID token for another subject than the access token's",
       [&] {
         config::Config other = configuration_;
         const std::string access = authtest::hmacToken(
             {{"alg", "HS256"}}, {{"sub", "user-123"}, {"exp", authtest::nowSeconds() - 60}}, "k");
         ASSERT_TRUE(testsupport::saveAccount(
             other, {"alice@example.com", access, "refresh-1", "2026-07-03T14:05:09Z"}));
         idp_.idTokenOverrides = {{"sub", "mallory"}};
       },
       "failed to refresh token: oidc: refreshed id token is for subject \"mallory\", not "
       "\"user-123\""},
      {"provider unreachable",
       [&] { install("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort())); },
       "failed to create OIDC provider: Get \"http://127.0.0.1:"},
      // The stored account is what counts, not the copy the process loaded.
      {"no refresh token",
       [&] {
         config::Config other = configuration_;
         ASSERT_TRUE(testsupport::saveAccount(other, {"alice@example.com", "old-access", "", ""}));
       },
       "no refresh token available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    idp_.validRefreshToken = "refresh-1";
    idp_.idTokenOverrides = authtest::json::object();
    c.arrange();
    const auto before = snapshot();
    const config::Account account = *configuration_.Account;
    auto refreshed = auth::RefreshAccessToken(authConfig_, configuration_);
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_TRUE(refreshed.error().message.starts_with(c.error)) << refreshed.error().message;
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(configuration_.Account->AccessToken, account.AccessToken);
  }
}

// Other processes renew the same account; the store under its lock is the truth.
TEST_F(SessionTest, RefreshBuildsOnWhatAnotherProcessStored) {
  const auto jwt = [](long long exp) {
    return authtest::hmacToken({{"alg", "HS256"}}, {{"exp", exp}}, "k");
  };
  const std::string renewed = jwt(authtest::nowSeconds() + 600);
  struct Case {
    const char* name;
    std::string storedAccess, storedRefresh;  // what the other process stored
    int tokenRequests;
    std::string access;  // in effect afterwards; empty: the provider's new one
  } cases[] = {
      {"renewed: its tokens are taken as they are", renewed, "refresh-2", 0, renewed},
      {"stored but expired: renewed with the stored refresh token",
       jwt(authtest::nowSeconds() - 600), "refresh-2", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config other = configuration_;
    ASSERT_TRUE(testsupport::saveAccount(
        other, {"alice@example.com", c.storedAccess, c.storedRefresh, "2026-07-03T14:05:09Z"}));
    idp_.validRefreshToken = c.storedRefresh;  // the one this process loaded is spent
    const int requestsBefore = idp_.tokenRequests();

    ASSERT_TRUE(auth::RefreshAccessToken(authConfig_, configuration_));
    EXPECT_EQ(idp_.tokenRequests() - requestsBefore, c.tokenRequests);
    const std::string access = c.access.empty() ? idp_.issuedAccessToken() : c.access;
    EXPECT_EQ(configuration_.Account->AccessToken, access);
    EXPECT_EQ(configuration_.Account->RefreshToken, c.storedRefresh);
    EXPECT_EQ(
        config::LoadConfig({dir_.string(), configuration_.Cache}, {}).value().Account->AccessToken,
        access);
    ASSERT_TRUE(testsupport::saveAccount(configuration_,
                                         {"alice@example.com", "old-access", "refresh-1", ""}));
  }

  ASSERT_TRUE(config::Config(configuration_).RemoveAllAccounts());
  auto refreshed = auth::RefreshAccessToken(authConfig_, configuration_);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message, "account alice@example.com is no longer signed in");
}

util::Error rpcError(int code) { return {"rpc error", 0, code}; }

TEST_F(SessionTest, WithReauthRetriesOnceAndOnlyOnUnauthenticated) {
  struct Case {
    const char* name;
    std::vector<int> codes;  // per attempt; 0: success
    size_t attempts;
    int resultCode;  // 0: success
    int tokenRequests;
  } cases[] = {
      {"success", {0}, 1, 0, 0},
      {"not found", {5}, 1, 5, 0},
      {"no RPC status", {-1}, 1, -1, 0},
      {"renewed", {16, 0}, 2, 0, 1},
      {"rejected twice", {16, 16, 0}, 2, 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int requestsBefore = idp_.tokenRequests();
    std::vector<std::string> tokensSeen;
    StringTerminal io;
    auto result = auth::WithReauth<std::string>(
        authConfig_, configuration_, io.term, [&]() -> util::Result<std::string> {
          int code = c.codes[tokensSeen.size()];
          tokensSeen.push_back(configuration_.Account->AccessToken);
          if (code != 0) return std::unexpected(rpcError(code));
          return "response";
        });
    EXPECT_EQ(tokensSeen.size(), c.attempts);
    EXPECT_EQ(idp_.tokenRequests() - requestsBefore, c.tokenRequests);
    if (c.resultCode == 0) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, "response");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().rpcCode, c.resultCode);
    }
    if (c.attempts == 2) {
      EXPECT_NE(tokensSeen[1], tokensSeen[0]);  // the renewed token
    }
  }
}

TEST_F(SessionTest, WithReauthWarnsAndReportsAFailedLogin) {
  idp_.validRefreshToken = "other";
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(callbackPort_));
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);

  int attempts = 0;
  StringTerminal io;
  io.term.inIsTerminal = true;  // someone who could sign in
  std::ostringstream& messages = io.err;
  auto result =
      auth::WithReauth<int>(authConfig_, configuration_, io.term, [&]() -> util::Result<int> {
        ++attempts;
        return std::unexpected(rpcError(16));
      });
  std::string err = messages.str();
  close(taken);

  EXPECT_EQ(attempts, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().message.starts_with("login failed: callback server failed: listen tcp"))
      << result.error().message;
  EXPECT_NE(err.find("Your session has expired. Please login again."), std::string::npos) << err;
  EXPECT_EQ(err.find("invalid_grant"), std::string::npos);  // the refresh error stays silent
}

TEST_F(SessionTest, FailedRefreshFallsBackToBrowserLoginUnderTheSubject) {
  // A browser that follows the redirects: /login, the provider's authorize, the callback.
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\nexec curl -sfL -o /dev/null \"$1\"\n";
  fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  std::string path = getenv("PATH");
  setenv("PATH", ((dir_ / "bin").string() + ":" + path).c_str(), 1);
  idp_.validRefreshToken = "other";
  idp_.email = "";

  std::vector<std::string> tokensSeen;
  StringTerminal io;
  io.term.inIsTerminal = true;  // someone who could sign in
  std::ostringstream& messages = io.err;
  auto result =
      auth::WithReauth<void>(authConfig_, configuration_, io.term, [&]() -> util::Result<void> {
        tokensSeen.push_back(configuration_.Account->AccessToken);
        if (tokensSeen.size() == 1) return std::unexpected(rpcError(16));
        return {};
      });
  std::string err = messages.str();
  setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(result.has_value()) << result.error().message << "\n" << err;
  ASSERT_EQ(tokensSeen.size(), 2u);
  EXPECT_EQ(tokensSeen[1], idp_.issuedAccessToken());
  EXPECT_EQ(configuration_.Account->User, "user-123");  // no email: the subject
  EXPECT_NE(err.find("Opening browser for login. If it doesn't launch automatically, visit:\n\n" +
                     idp_.issuer + "/authorize?client_id="),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Logged in as: user-123"), std::string::npos) << err;
  auto accounts = configuration_.GetAccounts();
  ASSERT_TRUE(accounts.has_value());
  EXPECT_EQ(accounts->size(), 2u);  // the earlier account stays stored alongside
}

TEST_F(SessionTest, LogoutRemovesEveryAccountOnce) {
  ASSERT_TRUE(testsupport::saveAccount(configuration_, {"bob@example.com", "b-access", "", ""}));
  ASSERT_TRUE(auth::HandleLogout(configuration_));
  EXPECT_FALSE(configuration_.Account.has_value());
  auto accounts = configuration_.GetAccounts();
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "oidc"));

  auto again = auth::HandleLogout(configuration_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "no accounts to logout");
}

}  // namespace
