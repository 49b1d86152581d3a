// Base64url without padding, as JSON Web Tokens and PKCE use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string base64URLEncode(std::string_view data);
// Accepts the unpadded form only; nullopt on any character outside the alphabet.
std::optional<std::string> base64URLDecode(std::string_view text);

}  // namespace util
