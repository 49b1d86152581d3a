// Signing in on another device (RFC 8628): the user enters a short code at the
// provider's address in any browser while this program polls for the tokens.
#pragma once

#include "auth/oidc.h"
#include "config/config.h"
#include "util/error.h"
#include "visual/terminal.h"

namespace auth {

struct DeviceLoginOptions {
  // Whether the opener has somewhere to show a browser: only then is it started, at
  // the address that carries the code.
  bool browserDisplay = false;
};

// The device sign-in; stores the account as a browser sign-in does and makes it
// the active one. The address and the code go to the terminal's error stream; it
// reads nothing. Fails when the provider offers no device authorization, when the
// user denies the sign-in and when the code expires first.
util::Result<void> DeviceLogin(const AuthConfig& cfg, config::Config& configuration,
                               const visual::Terminal& term,
                               const DeviceLoginOptions& options = {});

}  // namespace auth
