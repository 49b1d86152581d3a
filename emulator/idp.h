// The OpenID Connect provider: discovery, automatic approval, token issue, key set and the
// loopback-only test knobs under /admin/.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "jwt.h"

namespace emulator {

// Who a token speaks for; `email` is empty for a user known only by subject.
struct Subject {
  std::string sub;
  std::string email;
};

// Turns the signed-in user's setting ("someone@example.test" or "sub:<id>") into a subject.
using SubjectResolver = std::function<Subject(const std::string& user)>;

struct IdpSettings {
  std::string clientID;
  std::string user;
  int accessTokenTTL = 3600;
};

class IdentityProvider {
 public:
  IdentityProvider(SigningKey key, IdpSettings settings, SubjectResolver resolver);

  // Adds the provider's routes; `issuer` is the server's own base URL without trailing "/".
  void install(httplib::Server& server, std::string issuer);

  const SigningKey& key() const { return key_; }
  const std::string& issuer() const { return issuer_; }
  const std::string& clientID() const { return settings_.clientID; }

 private:
  struct Grant {
    Subject subject;
    std::vector<std::string> scopes;
    std::string redirectURI;
    std::string codeChallenge;
    std::string nonce;
    std::chrono::steady_clock::time_point expires;
  };

  void authorize(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void admin(const httplib::Request& req, httplib::Response& res);
  // Issues an access token, an ID token and, when the grant allows it, a rotated refresh token.
  nlohmann::json issue(const Grant& grant);

  SigningKey key_;
  IdpSettings settings_;
  SubjectResolver resolver_;
  std::string issuer_;

  std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::map<std::string, Grant> refreshTokens_;
  bool failNextToken_ = false;
  bool noRefreshToken_ = false;
};

}  // namespace emulator
