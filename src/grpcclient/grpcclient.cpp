/*
 * Checks an API endpoint address and turns the process settings into a client connection.
 * FromSettings copies the address, its origin, the TLS choice and the CA file out of the settings.
 * Connect checks the address's shape first, then passes the address, TLS credentials or plaintext,
 * and the bearer token to client::New.
 */
#include "grpcclient/grpcclient.h"

#include <cctype>

#include "util/text.h"

namespace grpcclient {
namespace {

// "host:port", "[v6]:port": a non-empty host without blanks and a port of 1 to 65535.
bool validAddr(const std::string& addr) {
  // The last colon splits host from port, so "[::1]:443" gives host "[::1]" and port "443"; an
  // empty host (colon first) is rejected, so host.front() below is safe.
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = addr.substr(0, colon);
  const std::string port = addr.substr(colon + 1);
  // A bracketed host must hold at least one character; an unbracketed host containing a colon is a
  // bare IPv6 address, where the port cannot be told apart, so it fails.
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;
  }
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isspace(c) || std::iscntrl(c) || c == '/' || c == '[' || c == ']') return false;
  }
  // Five digits at most keeps stoi from overflowing; "99999" passes this and the digit check but
  // fails the range check, as does "0".
  if (port.empty() || port.size() > 5) return false;
  for (char ch : port) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isdigit(c)) return false;
  }
  const int n = std::stoi(port);
  return n >= 1 && n <= 65535;
}

}  // namespace

util::Result<std::unique_ptr<client::Client>> Client::Connect(const std::string& token) const {
  if (!validAddr(addr)) {
    return util::fail("invalid " + addrOrigin + " " + util::goQuote(addr) + ": want host:port");
  }
  std::vector<client::Option> opts{client::WithAddr(addr)};
  if (useTLS) {
    auto tls = client::defaultTLSCredentials(caFile);
    if (!tls) return std::unexpected(tls.error());
    opts.push_back(client::WithTLS(*tls));
  } else {
    opts.push_back(client::WithInsecure());
  }
  opts.push_back(client::WithToken(token));
  return client::New(opts);
}

Client FromSettings(const util::Settings& settings) {
  return {settings.apiAddress, settings.apiTLS, settings.apiAddressOrigin, settings.caFile};
}

}  // namespace grpcclient
