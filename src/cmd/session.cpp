#include "cmd/session.h"

#include "auth/auth.h"
#include "config/config.h"
#include "visual/visual.h"

namespace cmd {

Result requireAuth(Context& ctx) {
  config::Config& cfg = ctx.configuration;
  // An expired token is not looked at here: the API's answer decides.
  if (cfg.Account) return {};
  if (!visual::IsInteractive(ctx.term)) {
    return fatal("Not authenticated. Please run 'veskctl auth login' first.");
  }
  if (auto login = auth::JoinOrHandleLogin(auth::NewAuthConfig(ctx.settings), cfg, ctx.term);
      !login) {
    return fatal("Authentication required but login failed: " + login.error().message);
  }
  return {};
}

}  // namespace cmd
