#include "http/http.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "util/text.h"

namespace http {

// Decides whether a host names this machine, and shortens answer bodies for error messages.
bool isLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string excerpt(std::string_view body) {
  if (body.size() <= kErrorExcerptBytes) return util::safeText(body, true);
  size_t cut = kErrorExcerptBytes;
  // Back up to the start of a UTF-8 sequence rather than split a character.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return util::safeText(body.substr(0, cut), true) + "...";
}

}  // namespace http
