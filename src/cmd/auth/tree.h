// The authentication commands' run functions (auth.cpp: the session
// program's) and the front's shortcut for kubectl's credential (credential.cpp),
// for the tree (tree.cpp).
#pragma once

#include "cmd/tree.h"
#include "util/error.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE RunSignature runLogin, runLogout, runGetToken, runAuthToken;
// status.cpp: the front's; with --check, the full program's, which links
// askPlatform (check.cpp): one authenticated call with the credential in effect.
RIZEVEV_LINKED_ELSEWHERE RunSignature runAuthStatus;
RIZEVEV_LINKED_ELSEWHERE util::Result<void> askPlatform(Context& ctx);

// Print the credential, or the bare access token, while it is valid; false otherwise.
bool printCredentialWhileValid(Context& ctx);
bool printTokenWhileValid(Context& ctx);

// The kubectl credential command; it hangs under both `auth` and `kubernetes`.
void addGetTokenCommand(cli::Command& parent);

}  // namespace cmd
