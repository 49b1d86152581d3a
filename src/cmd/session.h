// Signing in: Execute's guard of the leaves that need an account (requireAuth,
// declared in tree.h) and the sign-in of the commands that sign in themselves.
#pragma once

#include "cmd/context.h"
#include "util/error.h"

namespace cmd {

// The sign-in of the commands with --no-browser (`auth login`, `init`): the user
// may also paste, on the terminal, the address a browser elsewhere ended on.
util::Result<void> handleLogin(Context& ctx);

// What signs in where no browser sign-in may start (askable, frame.h).
inline constexpr const char* kSignInUnattended =
    "a browser sign-in needs a person; sign in with 'rizevev auth login --key-file PATH' or "
    "'--federated-token-file PATH', or set RIZEVEV_KEY_FILE or RIZEVEV_FEDERATED_TOKEN_FILE";

}  // namespace cmd
