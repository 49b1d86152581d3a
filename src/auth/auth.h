// Sign-in at the platform's OpenID Connect provider: browser login, token
// refresh, re-authentication of rejected API calls, and logout.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/error.h"
#include "util/settings.h"
#include "visual/terminal.h"

namespace auth {

struct AuthConfig {
  std::string Issuer;
  std::string ClientID;
  std::string RedirectURI;
  std::string Port;
  std::vector<std::string> Scopes;
  std::string SuccessURL;
  // The trusted CA bundle for the provider's https (SSL_CERT_FILE); empty: the system store.
  std::string CAFile{};
};

// The sign-in configuration of the settings.
AuthConfig NewAuthConfig(const util::Settings& settings);

// How a sign-in may finish when the browser runs on another machine: the user
// opens the address there and pastes back the address the browser ended on.
struct LoginOptions {
  // Start no browser opener.
  bool noBrowser = false;
  // Where lines with a pasted address are read from (-1: nowhere; only the
  // callback finishes the sign-in), and whether that is a terminal.
  int pasteInput = -1;
  bool pasteInputIsTerminal = false;
  // Whether the opener has somewhere to show a browser; without, the pasted
  // address is asked for at once.
  bool browserDisplay = true;
};

// The terminal a pasted address is read from: standard input when it is a
// terminal, else the controlling terminal, held open while the object lives.
class LoginTerminal {
 public:
  explicit LoginTerminal(bool inIsTerminal);
  ~LoginTerminal();
  LoginTerminal(const LoginTerminal&) = delete;
  LoginTerminal& operator=(const LoginTerminal&) = delete;
  int fd() const { return fd_; }  // -1 without a terminal

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// Browser sign-in; stores the account and makes it the active one. Waits while
// another process is signing in. What the user must see meanwhile (the address to
// open, the outcome) goes to `err`.
util::Result<void> HandleLogin(const AuthConfig& cfg, config::Config& configuration,
                               const visual::Terminal& term, const LoginOptions& options = {});
// A browser sign-in where any fresh session will do (re-authentication, a command
// that needs an account): when another process signs in meanwhile, waits for it
// and takes the account it stored instead of opening the browser again.
util::Result<void> JoinOrHandleLogin(const AuthConfig& cfg, config::Config& configuration,
                                     const visual::Terminal& term);
// When an exchange with the identity provider must be over; without one, the
// store lock and each request have their usual limits.
using Deadline = std::optional<std::chrono::system_clock::time_point>;

// Renews the active account's tokens with its refresh token and stores them, or
// takes the tokens that another process has renewed meanwhile.
util::Result<void> RefreshAccessToken(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline = {});
// Forgets every stored account (local only).
util::Result<void> HandleLogout(config::Config& configuration);

// The RPC status code the API uses for a rejected token.
inline constexpr int kUnauthenticated = 16;

// Makes the active account's access token usable again after the API rejected it:
// a refresh, or, when that fails, a warning and a browser sign-in.
util::Result<void> renewSession(const AuthConfig& cfg, config::Config& configuration,
                                const visual::Terminal& term);

// Runs `attempt`; when it fails with Unauthenticated, runs `renew` and, when that
// succeeds, `attempt` once more. Errors without an RPC status (rpcCode -1) count
// as Unknown.
template <class T>
std::expected<T, util::Error> WithReauth(
    const std::function<util::Result<void>()>& renew,
    const std::function<std::expected<T, util::Error>()>& attempt) {
  auto first = attempt();
  if (first || first.error().rpcCode != kUnauthenticated) return first;
  if (auto renewed = renew(); !renewed) return std::unexpected(renewed.error());
  return attempt();
}

// WithReauth that renews the session with renewSession.
template <class T>
std::expected<T, util::Error> WithReauth(
    const AuthConfig& cfg, config::Config& configuration, const visual::Terminal& term,
    const std::function<std::expected<T, util::Error>()>& attempt) {
  return WithReauth<T>([&] { return renewSession(cfg, configuration, term); }, attempt);
}

}  // namespace auth
