// The provider's redirect back to this program at the end of a sign-in, as the
// callback server receives it or as the user pastes the address the browser
// ended on (when the browser runs on another machine, its localhost is not ours).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/loopback.h"

namespace auth {

// Compared in constant time: the state is what ties a redirect to this login.
bool sameState(std::string_view got, std::string_view want);

// The provider's `error` answer as the user is shown it: "<error>: <description>".
std::string providerError(const CallbackRequest& redirect);

// The authorization code of a pasted address, or why it is refused, as one line
// for the user. Accepted only with the scheme and path of `redirectURI`, its host
// or a loopback address the callback listens on, the callback's `port`, the
// login's `state` and a code.
std::expected<std::string, std::string> checkPastedAddress(std::string_view pasted,
                                                           const std::string& redirectURI,
                                                           const std::string& port,
                                                           const std::string& state);

}  // namespace auth
