// kubectl's credential document.
#pragma once

#include <iosfwd>

#include "config/config.h"

namespace cmd {

// The kubectl credential document of `account`, one line; without
// expirationTimestamp when the expiry is unknown (an opaque RIZEVEV_ACCESS_TOKEN).
void printExecCredential(std::ostream& out, const config::Account& account);

}  // namespace cmd
