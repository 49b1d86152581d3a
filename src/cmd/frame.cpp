#include "cmd/frame.h"

#include "visual/visual.h"

namespace cmd {

config::Config& configuration() {
  if (!state().configuration) visual::FatalError("Configuration not loaded.");
  return *state().configuration;
}

void requireAuth() {
  config::Config& cfg = configuration();
  // An expired token is not looked at here: the API's answer decides.
  if (cfg.Account) return;
  if (!visual::IsInteractive()) {
    visual::FatalError("Not authenticated. Please run 'veskctl auth login' first.");
  }
  if (auto login = auth::HandleLogin(cfg); !login) {
    visual::FatalError("Authentication required but login failed: " + login.error().message);
  }
}

}  // namespace cmd
