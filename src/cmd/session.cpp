#include "cmd/session.h"

#include "auth/device.h"
#include "auth/login.h"
#include "auth/session.h"
#include "auth/source.h"
#include "cli/command.h"
#include "cmd/tree.h"
#include "config/config.h"
#include "util/settings.h"
#include "visual/visual.h"

namespace cmd {

// Succeeds only when an account is signed in; otherwise signs the user in
// (interactive terminals) or fails.
Result requireAuth(Context& ctx) {
  config::Config& cfg = ctx.configuration;
  // An expired token is not looked at here: the API's answer decides. A token
  // that is never renewed ends the command once it has expired.
  if (cfg.Account) {
    const auth::TokenSource source(*cfg.Account);
    const std::string never = source.neverRenewed();
    if (auto expired = source.expired(); !never.empty() && expired && *expired) return fatal(never);
    return {};
  }
  if (!visual::IsInteractive(ctx.term)) {
    return fatal(kNotAuthenticated);
  }
  if (auto login = auth::JoinOrHandleLogin(auth::NewAuthConfig(ctx.settings), cfg, ctx.term);
      !login) {
    return fatal("Authentication required but login failed: " + login.error().message);
  }
  return {};
}

Result maySignIn(const Context& ctx) {
  if (ctx.command.GetBool("device")) return {};
  return askable(ctx, kSignInUnattended);
}

util::Result<void> handleLogin(Context& ctx) {
  const auth::AuthConfig cfg = auth::NewAuthConfig(ctx.settings);
  if (ctx.command.GetBool("device")) {
    if (ctx.command.GetBool("no-browser"))
      return util::fail("--device and --no-browser exclude each other");
    return auth::DeviceLogin(cfg, ctx.configuration, ctx.term,
                             {.browserDisplay = ctx.settings.browserDisplay});
  }
  auth::LoginTerminal terminal(ctx.term.inIsTerminal);
  const auth::LoginOptions options{.noBrowser = ctx.command.GetBool("no-browser"),
                                   .pasteInput = terminal.fd(),
                                   .pasteInputIsTerminal = terminal.fd() >= 0,
                                   .browserDisplay = ctx.settings.browserDisplay};
  return auth::HandleLogin(cfg, ctx.configuration, ctx.term, options);
}

}  // namespace cmd
