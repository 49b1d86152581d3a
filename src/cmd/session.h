// Signing in: Execute's guard of the leaves that need an account (requireAuth,
// declared in tree.h) and the sign-in of the commands that sign in themselves.
#pragma once

#include "cmd/context.h"
#include "util/error.h"

namespace cmd {

// The sign-in of the commands with --no-browser (`auth login`, `init`): the user
// may also paste, on the terminal, the address a browser elsewhere ended on.
util::Result<void> handleLogin(Context& ctx);

}  // namespace cmd
