// The browser sign-in: HandleLogin, and its pieces below it (exposed for tests).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "auth/oidc.h"
#include "util/error.h"
#include "visual/terminal.h"

namespace auth {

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

// What one login holds: the provider, the settings, the state and the PKCE verifier
// that every authorization URL of this login carries.
struct LoginSession {
  Provider provider;
  AuthConfig cfg;
  std::string state;
  std::string verifier;
  std::string authURL;
};

// Discovery, a fresh state and verifier, and the authorization URL.
util::Result<LoginSession> newLoginSession(const AuthConfig& cfg);

// Serves /login and /callback on the loopback interface, opens the browser (unless
// options.noBrowser) and waits, without limit, for the first successful callback or
// an accepted pasted address; the paste instruction, the prompt and refusals go to
// the terminal's error stream.
util::Result<TokenResult> codeFlow(const LoginSession& session, const visual::Terminal& term,
                                   const LoginOptions& options = {});

// Starts xdg-open on `url` without a shell and without waiting for it; false when
// it cannot be started. `failed` is called when it ends with an error.
bool openBrowser(const std::string& url, std::function<void()> failed);

}  // namespace auth
