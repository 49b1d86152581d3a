// Signing in: Execute's guard of the leaves that need an account (requireAuth,
// declared in tree.h) and the sign-in of the commands that sign in themselves.
#pragma once

#include "cmd/context.h"
#include "util/error.h"

namespace cmd {

// The sign-in of the commands with --no-browser and --device (`auth login`, `init`):
// the browser sign-in, where the user may also paste, on the terminal, the address a
// browser elsewhere ended on; or, with --device, the device sign-in.
util::Result<void> handleLogin(Context& ctx);

// Whether handleLogin may start: the browser sign-in needs a person (askable,
// kSignInUnattended); the device sign-in reads nothing and may always start.
Result maySignIn(const Context& ctx);

// What signs in where no browser sign-in may start (askable, frame.h).
inline constexpr const char* kSignInUnattended =
    "a browser sign-in needs a person here; sign in on another device with 'rizevev auth login "
    "--device', or with 'rizevev auth login --key-file PATH' or '--federated-token-file PATH', "
    "or set RIZEVEV_KEY_FILE or RIZEVEV_FEDERATED_TOKEN_FILE";

}  // namespace cmd
