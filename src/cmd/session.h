// The guard every platform command starts with: a signed-in account, or a
// browser sign-in on an interactive terminal.
#pragma once

#include "cmd/context.h"

namespace cmd {

// Succeeds only when an account is signed in; otherwise signs the user in
// (interactive terminals) or fails.
Result requireAuth(Context& ctx);

}  // namespace cmd
