// What the session program runs: sign-in, sign-out and the kubectl credential
// when it must be renewed, and the guard every platform command starts with.
// They talk to the identity provider alone, never to the platform API.
#pragma once

#include "cmd/context.h"

namespace cmd {

// Succeeds only when an account is signed in; otherwise signs the user in
// (interactive terminals) or fails.
Result requireAuth(Context& ctx);

void addAuthHandlers(Handlers& handlers);

}  // namespace cmd
