// The browser sign-in's pieces below HandleLogin, exposed for tests.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "auth/auth.h"
#include "auth/oidc.h"
#include "util/error.h"

namespace auth {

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
