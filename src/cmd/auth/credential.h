// kubectl's credential document.
#pragma once

#include <iosfwd>
#include <string>

#include "config/config.h"

namespace cmd {

// The kubectl credential document of `account`, one line; without
// expirationTimestamp when the expiry is unknown (an opaque RIZEVEV_ACCESS_TOKEN).
void printExecCredential(std::ostream& out, const config::Account& account);

// Why a command that needs a signed-in account ends when there is none.
inline constexpr const char* kNotAuthenticated =
    "Not authenticated. Please run 'veskctl auth login' first.";

// Why a command ends when the token of RIZEVEV_ACCESS_TOKEN has expired.
std::string expiredEnvironmentToken(const config::Account& account);

}  // namespace cmd
