/*
 * Checks an address that the user pasted from the browser after sign-in against the configured
 * redirect URI, the expected port and the login's state, then takes out the authorization code.
 * splitURL breaks both addresses into scheme, host, port, path and query, and checkPastedAddress
 * compares them part by part. It then parses the query with parseForm into a CallbackRequest. Each
 * failure returns a sentence for the user, with the pasted parts passed through util::safeText.
 */
#include "auth/redirect.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "util/text.h"

namespace auth {
namespace {

// The parts of an absolute URL that the callback's address is made of.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets; with the user name if any
  std::string port;    // as written; empty when none is
  std::string path;
  std::string query;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<URLParts> splitURL(std::string_view url) {
  size_t colon = url.find("://");
  // An address with no "://", or with an empty scheme, is not taken as an absolute URL.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  URLParts parts;
  parts.scheme = lower(url.substr(0, colon));
  if (!std::all_of(parts.scheme.begin(), parts.scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  // The fragment is dropped first, so a '#' part never reaches the path or the query.
  rest = rest.substr(0, rest.find('#'));
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  rest.remove_prefix(authority.size());
  // A user name before the host stays part of it: no callback address has one.
  size_t at = authority.rfind('@');
  // rfind takes the last '@', so "a@b@host" keeps "a@b@" as the user part.
  std::string_view user = at == std::string_view::npos ? "" : authority.substr(0, at + 1);
  authority.remove_prefix(user.size());
  // A bracketed IPv6 host ends after ']'; otherwise the first ':' starts the port. "[::1]:8080"
  // gives host "[::1]" and port "8080".
  size_t hostEnd = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (authority.starts_with('[')) {
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  }
  hostEnd = std::min(hostEnd, authority.size());
  parts.host = lower(user) + lower(authority.substr(0, hostEnd));
  if (hostEnd < authority.size()) {
    // After a bracketed host, anything other than ':' (as in "[::1]x") rejects the URL.
    if (authority[hostEnd] != ':') return std::nullopt;
    parts.port = authority.substr(hostEnd + 1);
  }
  size_t question = rest.find('?');
  parts.path = rest.substr(0, question);
  if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
  return parts;
}

// The port a URL reaches, also when it is implied by the scheme; -1 when unreadable.
int portNumber(const std::string& port, const std::string& scheme) {
  // An empty port means the scheme's default, so for http "localhost" and "localhost:80" compare
  // equal.
  if (port.empty()) return scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  int number = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Only a whole decimal number is read: "80x" and "+80" give -1.
  if (ec != std::errc() || end != port.data() + port.size()) return -1;
  return number;
}

}  // namespace

bool sameState(std::string_view got, std::string_view want) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ; the length test before it reveals
  // only whether the lengths differ.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::string providerError(const CallbackRequest& redirect) {
  return redirect.param("error") + ": " + redirect.param("error_description");
}

std::expected<std::string, std::string> checkPastedAddress(std::string_view pasted,
                                                           const std::string& redirectURI,
                                                           const std::string& port,
                                                           const std::string& state) {
  // Trims the whitespace that copying often adds around the address.
  pasted = util::trimSpace(pasted);
  auto want = splitURL(redirectURI);
  auto got = splitURL(pasted);
  if (!want || !got || got->scheme != want->scheme) {
    return std::unexpected("That is not an address starting with " + redirectURI + ".");
  }
  // The callback listens on the loopback addresses, which the redirect URI's host names.
  const bool ownHost = got->host == want->host || got->host == "127.0.0.1" || got->host == "[::1]";
  if (!ownHost) {
    return std::unexpected("The address is for host " + util::safeText(got->host) + ", not " +
                           want->host + ".");
  }
  // Ports compare as numbers, with scheme defaults filled in; the expected side is the port
  // argument, not the port in the redirect URI.
  if (portNumber(got->port, got->scheme) != portNumber(port, want->scheme)) {
    return std::unexpected("The address is for port " +
                           util::safeText(got->port.empty() ? "(none)" : got->port) + ", not " +
                           port + ".");
  }
  if (got->path != want->path) {
    return std::unexpected("The address has the path " +
                           util::safeText(got->path.empty() ? "(none)" : got->path) + ", not " +
                           want->path + ".");
  }
  CallbackRequest redirect;
  parseForm(got->query, redirect.params);
  // The state is compared before the error, so a provider error on another sign-in's address is
  // reported as a state mismatch.
  if (!sameState(redirect.param("state"), state)) {
    return std::unexpected(
        std::string("The address is from another sign-in: its state does not match."));
  }
  if (!redirect.param("error").empty()) {
    return std::unexpected("The provider refused the sign-in: " +
                           util::safeText(providerError(redirect)));
  }
  std::string code = redirect.param("code");
  if (code.empty()) return std::unexpected(std::string("The address carries no code."));
  return code;
}

}  // namespace auth
