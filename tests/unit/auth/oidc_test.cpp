#include "auth/oidc.h"

#include <buildinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "fixtures.h"
#include "support/ports.h"
#include "support/settings.h"

namespace {

using authtest::json;

// A discovery endpoint whose answer each case chooses.
class DiscoveryServer {
 public:
  DiscoveryServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    issuer = "http://127.0.0.1:" + std::to_string(port_);
    server_.Get("/.well-known/openid-configuration", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    authtest::waitUntilRunning(server_);
  }
  ~DiscoveryServer() {
    server_.stop();
    thread_.join();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string document(const std::string& issuerValue) const {
    return json{{"issuer", issuerValue},
                {"authorization_endpoint", issuer + "/auth"},
                {"token_endpoint", issuer + "/token"},
                {"jwks_uri", issuer + "/keys"}}
        .dump();
  }
  std::string issuer;

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  int port_ = 0;
  int status_ = 200;
  std::string body_;
};

TEST(Discover, AcceptsOnlyTheConfiguredIssuer) {
  DiscoveryServer server;
  server.answer(200, server.document(server.issuer));
  auto provider = auth::discover(server.issuer, "");
  ASSERT_TRUE(provider.has_value()) << provider.error().message;
  EXPECT_EQ(provider->tokenEndpoint, server.issuer + "/token");
  EXPECT_EQ(provider->jwksURI, server.issuer + "/keys");

  // A trailing slash is dropped for the request, but the document must name the issuer as given.
  auto slashed = auth::discover(server.issuer + "/", "");
  ASSERT_FALSE(slashed.has_value());
  EXPECT_EQ(slashed.error().message,
            "oidc: issuer did not match the issuer returned by provider, expected \"" +
                server.issuer + "/\" got \"" + server.issuer + "\"");
}

TEST(Discover, Failures) {
  DiscoveryServer server;
  int closed = testsupport::freeLoopbackPort();
  struct Case {
    const char* name;
    std::string issuer;
    int status;
    std::string body;
    std::string error;  // the beginning of the message
  } cases[] = {
      {"other issuer", server.issuer, 200, server.document("https://evil.example"),
       "oidc: issuer did not match the issuer returned by provider, expected \"" + server.issuer +
           "\" got \"https://evil.example\""},
      {"malformed", server.issuer, 200, "{\"issuer\":", "oidc: failed to decode provider"},
      {"missing endpoints", server.issuer, 200, json{{"issuer", server.issuer}}.dump(),
       "oidc: discovery document lacks"},
      {"server error", server.issuer, 500, "boom", "500 Internal Server Error: boom"},
      // What the provider says reaches the terminal inert and short.
      {"escape sequences in the body", server.issuer, 500, "boom\x1b]0;pwned\x07\x1b[2J\x9b",
       "500 Internal Server Error: boom^[]0;pwned^G^[[2J\\x9b"},
      {"long error body", server.issuer, 502, std::string(20000, 'x'),
       "502 Bad Gateway: " + std::string(256, 'x') + "..."},
      {"oversized document", server.issuer, 200, std::string(2 << 20, ' '),
       "Get \"" + server.issuer +
           "/.well-known/openid-configuration\": response body larger than 1 MiB"},
      {"unreachable", "http://127.0.0.1:" + std::to_string(closed), 200, "",
       "Get \"http://127.0.0.1:" + std::to_string(closed) +
           "/.well-known/openid-configuration\": "},
      {"plain http off loopback", "http://192.0.2.1", 200, "",
       "Get \"http://192.0.2.1/.well-known/openid-configuration\": refusing plain http to "
       "\"192.0.2.1\""},
      {"other scheme", "ftp://127.0.0.1", 200, "", "Get \"ftp://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(c.status, c.body);
    auto provider = auth::discover(c.issuer, "");
    ASSERT_FALSE(provider.has_value());
    EXPECT_TRUE(provider.error().message.starts_with(c.error)) << provider.error().message;
    EXPECT_LE(provider.error().message.size(), c.error.size() + 200);
  }
}

TEST(AuthorizationURL, SortedFormWithPKCE) {
  auth::Provider provider{"https://id.example", "https://id.example/oauth/authorize", "", ""};
  auth::AuthConfig cfg{"https://id.example",
                       "318559",
                       "http://localhost:9999/callback",
                       "9999",
                       {"openid", "email", "profile", "offline_access"},
                       ""};
  // The verifier and challenge of RFC 7636, appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(auth::pkceChallenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(auth::authorizationURL(provider, cfg, "st-1", verifier),
            "https://id.example/oauth/authorize?client_id=318559"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256&prompt=select_account"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A9999%2Fcallback&response_type=code"
            "&scope=openid+email+profile+offline_access&state=st-1");
  provider.authorizationEndpoint += "?tenant=a";
  EXPECT_TRUE(auth::authorizationURL(provider, cfg, "s", verifier)
                  .starts_with("https://id.example/oauth/authorize?tenant=a&client_id="));
}

TEST(RandomURLSafe, FreshUnpaddedBase64URL) {
  auto a = auth::randomURLSafe();
  auto b = auth::randomURLSafe();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);  // 256 bits
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

TEST(NewAuthConfig, TakesTheSettings) {
  const auto cfg = auth::NewAuthConfig(testing_store::settingsWith({
      {"RIZEVEV_OIDC_ISSUER", "http://127.0.0.1:5556"},
      {"RIZEVEV_OIDC_CLIENT_ID", "emulator"},
      {"RIZEVEV_OIDC_PORT", "19999"},
      {"SSL_CERT_FILE", "/etc/corp-ca.pem"},
  }));
  EXPECT_EQ(cfg.Issuer, "http://127.0.0.1:5556");
  EXPECT_EQ(cfg.ClientID, "emulator");
  EXPECT_EQ(cfg.Port, "19999");
  EXPECT_EQ(cfg.RedirectURI, "http://localhost:19999/callback");
  EXPECT_EQ(cfg.Scopes, (std::vector<std::string>{"openid", "email", "profile", "offline_access"}));
  EXPECT_EQ(cfg.SuccessURL, buildinfo::authSuccessURL);
  EXPECT_EQ(cfg.CAFile, "/etc/corp-ca.pem");
}

TEST(TokenGrants, ExchangeSendsVerifierAndRefreshKeepsOptionalIDToken) {
  authtest::TestProvider idp;
  auto provider = auth::discover(idp.issuer, "");
  ASSERT_TRUE(provider.has_value()) << provider.error().message;
  auth::AuthConfig cfg{idp.issuer, idp.clientID,        "http://localhost:1/callback",
                       "1",        {"openid", "email"}, ""};

  // The provider remembers the challenge of the last authorization request.
  const std::string verifier = "v-0123456789-0123456789-0123456789-0123456789";
  authtest::httpGet(idp.issuer + "/authorize?redirect_uri=http://x/cb&state=s&code_challenge=" +
                    auth::pkceChallenge(verifier));
  auto wrongVerifier = auth::exchangeCode(*provider, cfg, "good-code", "other");
  ASSERT_FALSE(wrongVerifier.has_value());
  EXPECT_EQ(wrongVerifier.error().message, "oauth2: \"invalid_grant\" \"not valid\"");

  auto tokens = auth::exchangeCode(*provider, cfg, "good-code", verifier);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message;
  EXPECT_EQ(tokens->claims["email"], "alice@example.com");
  ASSERT_TRUE(tokens->expiry.has_value());
  EXPECT_EQ(
      idp.lastTokenForm(),
      "client_id=test-client&code=good-code&code_verifier=" + verifier +
          "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Flocalhost%3A1%2Fcallback");

  auto refreshed = auth::refreshGrant(*provider, cfg, "refresh-1");
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
  EXPECT_EQ(refreshed->refreshToken, "");  // this provider does not rotate
  EXPECT_EQ(idp.lastTokenForm(),
            "client_id=test-client&grant_type=refresh_token&refresh_token=refresh-1"
            "&scope=openid+email");

  idp.idTokenOverrides = {{"aud", "someone-else"}};
  auto badAudience = auth::refreshGrant(*provider, cfg, "refresh-1");
  ASSERT_FALSE(badAudience.has_value());
  EXPECT_TRUE(badAudience.error().message.starts_with("oidc: expected audience"));
}

}  // namespace
