// The OpenID Connect provider: discovery, automatic approval, token issue (browser sign-in,
// service accounts and applications, machine users' JWT bearer grant, token exchange), key set and
// the loopback-only test knobs under /admin/.
#pragma once

#include <httplib.h>

#include <chrono>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
  // Issuers whose JWTs the token exchange takes, with their keys.
  std::map<std::string, KeySet, std::less<>> trustedIssuers;
  // With a path, every request to the device authorization and token endpoints is
  // appended there with the time it arrived (the API's requests go there too).
  std::string requestLog = {};
};

// The key files the admin interface writes, by their "type": a service account's,
// {"type":"service_account","client_id":...,"key_id":...,"private_key":"<PEM>"}, and the
// identity service's own for a machine user, {"type":"serviceaccount","keyId":...,"key":
// "<PEM>","userId":...}, and for an application, {"type":"application","keyId":...,"key":
// "<PEM>","appId":...,"clientId":...}. `id` is the client id, or the machine user's id.
// The key is PKCS#8 PEM, or its type's own form (PKCS#1 for RSA) when `traditional`.
nlohmann::json keyFile(const std::string& type, const std::string& id, const SigningKey& key,
                       bool traditional);

class IdentityProvider {
 public:
  IdentityProvider(SigningKey key, IdpSettings settings, SubjectResolver resolver);

  // Adds the provider's routes; `issuer` is the server's own base URL without trailing "/".
  void install(httplib::Server& server, std::string issuer);

  const SigningKey& key() const { return key_; }
  const std::string& issuer() const { return issuer_; }
  const std::string& clientID() const { return settings_.clientID; }
  // Whether the grant that issued an access token (its "sid") has been revoked.
  bool revoked(const nlohmann::json& claims) const;

 private:
  struct Grant {
    // The sign-in this grant descends from; every token of it dies together.
    std::string family;
    Subject subject;
    std::vector<std::string> scopes;
    std::string redirectURI;
    std::string codeChallenge;
    std::string nonce;
    std::chrono::steady_clock::time_point expires;
    // The client the tokens are issued to when it is not the public client.
    std::string client;
    // Service accounts and exchanged tokens get an access token only.
    bool accessOnly = false;
  };
  // A service account, an application or a machine user: who signs assertions with its keys.
  struct ServiceAccount {
    std::string user;  // as --user gives it
    KeySet keys;
  };
  // Why a token request is refused: HTTP status, OAuth error code and its description.
  struct Refusal {
    int status;
    std::string error;
    std::string description;
  };

  // A code that a device polls with while its user signs in elsewhere (RFC 8628).
  struct DeviceCode {
    std::string userCode;
    Grant grant;  // its subject set once the user approves
    bool approved = false;
    std::chrono::steady_clock::time_point lastPoll{};
    std::chrono::seconds interval;
  };

  void authorize(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void deviceAuthorization(const httplib::Request& req, httplib::Response& res);
  // The verification page: with a user code, approves it as the signed-in user.
  void verifyDevice(const httplib::Request& req, httplib::Response& res);
  // The device-code grant, with the mutex held: the grant once approved, else the
  // refusal that tells the device to go on polling or to stop.
  std::expected<Grant, Refusal> deviceCodeGrant(const httplib::Request& req);
  void logRequest(const httplib::Request& req);
  // The grants without a browser; each runs with the mutex held.
  std::expected<Grant, Refusal> clientCredentials(const httplib::Request& req);
  std::expected<Grant, Refusal> jwtBearer(const httplib::Request& req);
  std::expected<Grant, Refusal> tokenExchange(const httplib::Request& req);
  void admin(const std::string& what, const httplib::Request& req, httplib::Response& res);
  void registerServiceAccount(const httplib::Request& req, httplib::Response& res);
  // Issues an access token, an ID token and, when the grant allows it, a rotated refresh token.
  nlohmann::json issue(const Grant& grant);
  // Ends every token of a grant family: its refresh tokens and, at the API, its access tokens.
  void revokeFamily(const std::string& family);

  SigningKey key_;
  IdpSettings settings_;
  SubjectResolver resolver_;
  std::string issuer_;

  mutable std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::map<std::string, Grant> refreshTokens_;
  // Rotated refresh tokens, by family: presenting one again is a reuse.
  std::map<std::string, std::string> spentRefreshTokens_;
  std::set<std::string> revokedFamilies_;
  std::map<std::string, int> tokenGrants_;                 // token requests by grant_type
  std::map<std::string, ServiceAccount> serviceAccounts_;  // by client id
  std::map<std::string, ServiceAccount> machineUsers_;     // by user id
  // The jti of every accepted client assertion, by client, until the assertion expires.
  std::map<std::pair<std::string, std::string>, double> spentAssertions_;
  std::map<std::string, DeviceCode> deviceCodes_;  // by device code
  std::chrono::seconds deviceInterval_{5};
  bool deviceOffered_ = true;  // whether discovery names the device authorization endpoint
  // The answer the next device-code poll gets, whatever its code's state (test knob).
  std::string nextDeviceAnswer_;
  std::unique_ptr<std::ofstream> requestLog_;  // null without a request log
  bool failNextToken_ = false;
  bool noRefreshToken_ = false;
  bool reuseDetection_ = true;
};

}  // namespace emulator
