// Sign-in, sign-out and the kubectl credential with renewal: the session
// program's.
#include <string>

#include "auth/login.h"
#include "auth/session.h"
#include "cmd/auth/credential.h"
#include "cmd/auth/tree.h"
#include "cmd/session.h"
#include "visual/visual.h"

namespace cmd {

Result runLogin(Context& ctx, const std::vector<std::string>&) {
  if (auto login = handleLogin(ctx); !login) {
    return fatal("Login failed: " + login.error().message);
  }
  return {};
}

Result runLogout(Context& ctx, const std::vector<std::string>&) {
  if (auto logout = auth::HandleLogout(ctx.configuration); !logout) {
    return fatal("Logout failed: " + logout.error().message);
  }
  visual::PrintSuccess(ctx.term, "Logout successful");
  return {};
}

Result runGetToken(Context& ctx, const std::vector<std::string>&) {
  config::Config& cfg = ctx.configuration;
  auto expired = ctx.account->IsAccessTokenExpired();
  if (!expired) return fatal("Failed to check token expiration: " + expired.error().message);
  if (*expired) {
    if (auto refreshed = auth::RefreshAccessToken(auth::NewAuthConfig(ctx.settings), cfg);
        !refreshed) {
      return fatal("Session expired and refresh failed: " + refreshed.error().message +
                   "\nPlease run 'veskctl auth login' to re-authenticate.");
    }
  }
  printExecCredential(ctx.term.out, *ctx.account);
  return {};
}

}  // namespace cmd
