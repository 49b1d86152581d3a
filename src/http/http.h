// The one outbound HTTP client (identity provider, release manifest) on libcurl:
// TLS always verified against the request's CA bundle or the system store, proxies from the
// environment (libcurl's own http_proxy/https_proxy/no_proxy rules), redirects,
// and the limits that keep a hostile or broken server from hanging or exhausting
// the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace http {

// No answer the program reads comes near this; a larger one is refused.
inline constexpr size_t kMaxBodyBytes = 1 << 20;
// How much of an answer body an error message quotes.
inline constexpr size_t kErrorExcerptBytes = 256;
inline constexpr int kMaxRedirects = 10;

// Which redirects a request follows.
enum class Redirects {
  Follow,      // any, within the checks below
  SameOrigin,  // only to the same scheme, host and port
  None,        // none: a redirect status is an error
};

struct Request {
  std::string url;
  // Sent as a POST of an application/x-www-form-urlencoded body when given, else GET.
  std::optional<std::string> form;
  std::vector<std::string> headers;  // "Name: value"
  // The whole exchange: connecting, every redirect and reading the body.
  std::chrono::milliseconds timeout{30000};
  // Plain http only towards this machine (loopback hosts); https everywhere.
  bool plainHTTPOnlyToLoopback = false;
  // The trusted CA bundle (the file SSL_CERT_FILE names); empty: the system store.
  std::string caFile{};
  Redirects redirects = Redirects::Follow;
};

struct Response {
  long status = 0;
  std::string body;
};

// Sends the request and follows redirects as `request.redirects` allows (at most
// kMaxRedirects, never from https to http). Errors read "Get "<url>": <reason>" (or "Post ...")
// with the URL of the request that failed. Any status is a response; the caller decides what it
// means.
util::Result<Response> send(const Request& request);

// An answer body as an error message may quote it: at most kErrorExcerptBytes
// (cut at a character boundary, "..." marking the cut) and safe to print.
std::string excerpt(std::string_view body);

// Whether `host` (a name or an address, IPv6 possibly in brackets) is this machine.
bool isLoopbackHost(std::string host);

}  // namespace http
