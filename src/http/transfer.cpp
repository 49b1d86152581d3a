// The transfer itself, on libcurl: linked into the HTTP module, which the
// programs load on their first request (loader.cpp), and into the tests.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "http/http.h"
#include "util/fs.h"
#include "util/text.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// The parts of a URL that redirects are compared on.
struct Target {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's default when the URL names none
};

util::Result<Target> parseTarget(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  bool parsed = handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  Target target;
  if (parsed) target = {scheme, host, port};
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  if (!parsed) return util::fail("invalid URL " + util::goQuote(url));
  return target;
}

// Whether the request may go to `target`, given the request that redirected to it
// (none for the first request).
util::Result<void> checkTarget(const Target& target, const Target* from, const Request& request) {
  if (from != nullptr && request.redirects == Redirects::SameOrigin &&
      (target.scheme != from->scheme || target.host != from->host || target.port != from->port)) {
    return util::fail("refusing redirect to another origin " +
                      util::goQuote(target.scheme + "://" + target.host + ":" + target.port));
  }
  // https may go anywhere; plain http only when not reached from https and, when the request
  // demands it, only to a loopback host.
  if (target.scheme == "https") return {};
  if (target.scheme != "http")
    return util::fail("unsupported protocol scheme " + util::goQuote(target.scheme));
  // A redirect must not take what TLS protected into the clear.
  if (from != nullptr && from->scheme == "https")
    return util::fail("refusing redirect from https to http");
  if (request.plainHTTPOnlyToLoopback && !isLoopbackHost(target.host)) {
    return util::fail("refusing plain http to " + util::goQuote(target.host) +
                      ": only loopback hosts may be reached without TLS");
  }
  return {};
}

struct Sink {
  std::string body;
  bool overflow = false;
};

// The size check comes before the append, so the body never exceeds kMaxBodyBytes even when the
// server announces no length.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  if (sink->body.size() + size * count > kMaxBodyBytes) {
    sink->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, size * count);
  return size * count;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

util::Result<Response> send(const Request& request) {
  bool post = request.form.has_value();
  std::string url = request.url;
  auto failure = [&](const std::string& reason) {
    return util::fail((post ? "Post " : "Get ") + util::goQuote(url) + ": " + reason);
  };

  // libcurl is set up only when a request is made: most runs make none.
  static std::once_flag curlInit;
  static CURLcode initResult = CURLE_OK;
  std::call_once(curlInit, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initResult != CURLE_OK) return failure(curl_easy_strerror(initResult));

  auto target = parseTarget(url);
  if (!target) return failure(target.error().message);
  if (auto allowed = checkTarget(*target, nullptr, request); !allowed) {
    return failure(allowed.error().message);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return failure("cannot create HTTP client");
  CURL* h = curl.get();
  char errorBuffer[CURL_ERROR_SIZE] = "";
  Sink sink;
  // Only these two protocols are accepted, for the first request as for any redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed below, one checked hop at a time.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Refuses early when the server announces a length above the limit; appendBody covers bodies
  // that announce none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));

  // The list must stay alive while libcurl performs; setHeaders replaces it when a redirect turns
  // the request into a GET, which drops the form's Content-Type.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  auto setHeaders = [&] {
    curl_slist* list = nullptr;
    for (const auto& header : request.headers) list = curl_slist_append(list, header.c_str());
    if (post) list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
    headers.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  };
  setHeaders();
  if (post) {
    // libcurl does not copy these fields; request.form outlives every transfer in this call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.form->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.form->size()));
  }

  // Declared outside the loop so the bundle stays alive through each perform; each https hop reads
  // it again.
  std::shared_ptr<const std::string> pem;
  const auto deadline = Clock::now() + request.timeout;
  for (int redirects = 0;; ++redirects) {
    // Each hop gets only what is left of the whole timeout: with 30000 ms and a first hop taking
    // 12000 ms, the second gets about 18000 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return failure("timed out after " + std::to_string(request.timeout.count()) + " ms");
    }
    if (target->scheme == "https") {
      auto bundle = util::readCABundle(request.caFile);
      if (!bundle) return failure(bundle.error().message);
      pem = *bundle;  // curl reads it in place while the transfer runs
      if (!pem->empty()) {
        curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
      }
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // Reset per hop, so a redirect answer's body never ends up in the final response.
    sink = Sink{};
    errorBuffer[0] = '\0';
    CURLcode code = curl_easy_perform(h);
    if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) {
      return failure("response body larger than " + util::sizeText(kMaxBodyBytes));
    }
    if (code != CURLE_OK) return failure(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));

    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A redirect status without a Location, or any other status, including 304, is returned as the
    // response.
    if (!isRedirect(response.status) || !location) {
      response.body = std::move(sink.body);
      return response;
    }
    // What such a request carries (a code, a refresh token) must not go anywhere else.
    if (request.redirects == Redirects::None) {
      return failure("refusing to follow redirect: status " + std::to_string(response.status));
    }
    // The counter starts at 0, so ten redirects are followed and the eleventh redirect answer
    // fails.
    if (redirects == kMaxRedirects) {
      return failure("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    // Kept before target is overwritten, for the origin and https-to-http checks on the next hop.
    const Target from = *target;
    url = location;
    target = parseTarget(url);
    if (!target) return failure(target.error().message);
    if (auto allowed = checkTarget(*target, &from, request); !allowed) {
      return failure(allowed.error().message);
    }
    // As browsers do: 303, and 301/302 after a POST, continue as GET without the body.
    if (post && response.status != 307 && response.status != 308) {
      post = false;
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      setHeaders();
    }
  }
}

}  // namespace http
