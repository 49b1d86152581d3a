// The guard every platform command starts with: a signed-in account, or a
// browser sign-in on an interactive terminal.
#pragma once

#include "cmd/context.h"
#include "util/error.h"

namespace cmd {

// Succeeds only when an account is signed in; otherwise signs the user in
// (interactive terminals) or fails.
Result requireAuth(Context& ctx);

// The sign-in of the commands with --no-browser (`auth login`, `init`): the user
// may also paste, on the terminal, the address a browser elsewhere ended on.
util::Result<void> handleLogin(Context& ctx);

}  // namespace cmd
