// Test keys, token signing and a small OpenID Connect provider on loopback.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace authtest {

using json = nlohmann::json;

struct TestKey {
  std::shared_ptr<EVP_PKEY> pkey;
  std::string kid;

  json jwk() const;  // the public JWK, "use": "sig", no "alg"
  std::string publicPEM() const;
};

TestKey rsaKey(const std::string& kid);
TestKey ecKey(const std::string& kid);  // P-256

std::string b64(const std::string& data);
// A JWS compact token; `alg` decides padding (PS*) and the r||s form (ES*).
std::string signToken(const json& header, const json& claims, const TestKey& key);
std::string hmacToken(const json& header, const json& claims, const std::string& secret);
// base64url of the left half of SHA-256(accessToken).
std::string atHash(const std::string& accessToken);
long long nowSeconds();

// An identity provider on 127.0.0.1: discovery, JWKS, authorize (automatic approval,
// code "good-code") and the token endpoint (authorization_code with PKCE, refresh_token).
class TestProvider {
 public:
  TestProvider();
  ~TestProvider();

  std::string issuer;  // http://127.0.0.1:<port>
  std::string clientID = "test-client";
  TestKey key;

  // Knobs, set before the flow under test.
  std::string email = "alice@example.com";
  std::string validRefreshToken = "refresh-1";
  bool rotateRefreshToken = false;
  json idTokenOverrides = json::object();  // merged into the ID token's claims

  // Records.
  std::string lastTokenForm() const;
  int tokenRequests() const;
  std::string issuedAccessToken() const;

 private:
  json idClaims(const std::string& accessToken) const;
  void answerToken(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string challenge_;
  std::string lastForm_;
  int tokenRequests_ = 0;
  int issued_ = 0;
};

// GET of an absolute http URL.
httplib::Result httpGet(const std::string& url);

// Waits until the server's accept loop runs, so that stop() reaches it.
void waitUntilRunning(const httplib::Server& server);

}  // namespace authtest
