// The outbound HTTP client against servers in this process: plain http on loopback
// and https with a CA made here and handed over as the request's CA bundle.
#include "http/http.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/pki.h"

namespace {

using namespace std::chrono_literals;

// A server on a loopback address running on its own thread for the test's lifetime.
template <class Server>
class Running {
 public:
  template <class... Args>
  explicit Running(Args&&... args) : server(std::forward<Args>(args)...) {}
  // Binds first to a free port on `host`, so `port` is known before any request is built, then
  // runs the accept loop on its own thread; polling `is_running` keeps a test's first request from
  // reaching a socket that is not yet listening.
  void start(const char* host = "127.0.0.1") {
    port = server.bind_to_any_port(host);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // `stop` must come before `join`: `listen_after_bind` only returns once the server is stopped,
  // so joining first would hang the test.
  ~Running() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  Server server;
  // Zero until `start` has bound the server.
  int port = 0;

 private:
  std::thread thread_;
};

// Streams `total` bytes of 'x' without a Content-Length, in pieces of at most `piece` bytes with
// `pause` before each. For example, /drip sends 1 MiB one byte every 50ms, far longer than any
// timeout here, and /big-chunked offers 64 MiB in 64 KiB pieces.
void chunked(httplib::Response& res, size_t total, std::chrono::milliseconds pause, size_t piece) {
  res.set_chunked_content_provider("text/plain",
                                   [total, pause, piece](size_t offset, httplib::DataSink& sink) {
                                     // `offset` counts the bytes already sent; once it reaches
                                     // `total`, `done` ends the stream.
                                     if (offset >= total) {
                                       sink.done();
                                       return true;
                                     }
                                     std::this_thread::sleep_for(pause);
                                     // The `min` trims the last piece so the stream never runs
                                     // past `total`.
                                     std::string data(std::min(piece, total - offset), 'x');
                                     // The write's result is handed back so that a failed write
                                     // ends the provider.
                                     return sink.write(data.data(), data.size());
                                   });
}

class HttpSend : public testing::Test {
 protected:
  void SetUp() override {
    auto& s = plain_.server;
    s.Get("/data", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
    // Echoes the method and body, so a test can see whether a redirect turned a POST into a GET
    // and dropped its body.
    auto method = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    };
    s.Get("/method", method);
    s.Post("/method", method);
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      // The `code` parameter picks the redirect status, with 302 when it is absent. `to` becomes
      // the Location, whether relative or absolute.
      int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
      res.set_redirect(req.get_param_value("to"), code);
    };
    s.Get("/redirect", redirect);
    s.Post("/redirect", redirect);
    // Redirects to itself forever; the client must give up on its own.
    s.Get("/loop", [](const auto&, auto& res) { res.set_redirect("/loop"); });
    // Each of these two routes waits 250ms. One hop fits within a 400ms limit, but both together
    // take 500ms.
    s.Get("/slow-hop", [](const auto&, auto& res) {
      std::this_thread::sleep_for(250ms);
      res.set_redirect("/slow-data");
    });
    s.Get("/slow-data", [](const auto&, auto& res) {
      std::this_thread::sleep_for(250ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/exact", [](const auto&, auto& res) {
      // Exactly at the cap, with a Content-Length, so it must be accepted; /big is one byte over
      // and must be refused.
      res.set_content(std::string(http::kMaxBodyBytes, 'x'), "text/plain");
    });
    s.Get("/big", [](const auto&, auto& res) {
      res.set_content(std::string(http::kMaxBodyBytes + 1, 'x'), "text/plain");
    });
    s.Get("/big-chunked", [](const auto&, auto& res) { chunked(res, 64 << 20, 0ms, 64 << 10); });
    s.Get("/drip", [](const auto&, auto& res) { chunked(res, 1 << 20, 50ms, 1); });
    plain_.start();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_.port) + path;
  }
  // The request fields go by position: URL, no form (so the request is a GET), no headers, the
  // timeout, the flag that HttpsSend passes as `loopbackOnly`, and the CA bundle path.
  static util::Result<http::Response> get(const std::string& url,
                                          std::chrono::milliseconds timeout = 5s,
                                          const std::string& caFile = "") {
    return http::send({url, std::nullopt, {}, timeout, true, caFile});
  }

  Running<httplib::Server> plain_;
};

TEST_F(HttpSend, FollowsRedirectsAsBrowsersDo) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> form;
    std::string body;  // the answer, or the error when `fails`
    bool fails = false;
  } cases[] = {
      {"relative", url("/redirect?to=/data"), std::nullopt, "ok"},
      {"absolute", url("/redirect?to=") + url("/data"), std::nullopt, "ok"},
      {"POST then 303 continues as GET", url("/redirect?code=303&to=/method"), "a=1", "GET:"},
      {"POST then 302 continues as GET", url("/redirect?code=302&to=/method"), "a=1", "GET:"},
      {"POST then 307 stays POST", url("/redirect?code=307&to=/method"), "a=1", "POST:a=1"},
      {"endless", url("/loop"), std::nullopt,
       "Get \"" + url("/loop") + "\": stopped after 10 redirects", true},
      {"off loopback in the clear", url("/redirect?to=http://192.0.2.1/x"), std::nullopt,
       "Get \"http://192.0.2.1/x\": refusing plain http to \"192.0.2.1\": only loopback hosts "
       "may be reached without TLS",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A present `form` makes the request a POST, as the "Post" errors and the "/method" echoes
    // below show.
    auto response = http::send({c.url, c.form, {}, 5s, true});
    if (c.fails) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message, c.body);
    } else {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, c.body);
    }
  }
}

// A second server on another loopback address counts every request it receives. Each case must
// either stay on its origin or be refused before sending, so the count has to end at zero.
TEST_F(HttpSend, RedirectLimitsKeepRequestsAtTheirOrigin) {
  // Another origin: a second loopback address, counting what reaches it.
  Running<httplib::Server> other;
  std::atomic<int> reached = 0;
  other.server.Get("/data", [&](const auto&, auto& res) {
    ++reached;
    res.set_content("elsewhere", "text/plain");
  });
  other.server.Post("/method", [&](const auto&, auto&) { ++reached; });
  other.start("127.0.0.2");
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(other.port);
  // The fixture's host with the other server's port, so it differs from the origin only by port.
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(other.port);

  using enum http::Redirects;
  struct Case {
    const char* name;
    http::Redirects redirects;
    std::string url;
    std::optional<std::string> form;
    std::string want;  // the answer, or the error
    bool fails = true;
  } cases[] = {
      {"none: POST 307 to another host", None,
       url("/redirect?code=307&to=") + elsewhere + "/method", "code=secret",
       "Post \"" + url("/redirect?code=307&to=") + elsewhere +
           "/method\": refusing to follow redirect: status 307"},
      {"none: not even within the origin", None, url("/redirect?code=308&to=/method"), "a=1",
       "Post \"" + url("/redirect?code=308&to=/method") +
           "\": refusing to follow redirect: status 308"},
      {"same origin: within", SameOrigin, url("/redirect?to=/data"), std::nullopt, "ok", false},
      {"same origin: another host", SameOrigin, url("/redirect?to=") + elsewhere + "/data",
       std::nullopt,
       "Get \"" + elsewhere + "/data\": refusing redirect to another origin \"http://127.0.0.2:" +
           std::to_string(other.port) + "\""},
      {"same origin: another port", SameOrigin, url("/redirect?to=") + otherPort + "/data",
       std::nullopt,
       "Get \"" + otherPort + "/data\": refusing redirect to another origin \"http://127.0.0.1:" +
           std::to_string(other.port) + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The seventh field is the redirect policy; the CA bundle stays empty because every URL here
    // is plain http.
    auto response = http::send({c.url, c.form, {}, 5s, true, "", c.redirects});
    if (c.fails) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message, c.want);
    } else {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, c.want);
    }
  }
  // A zero count proves that no refused redirect reached the other server, including the 307 POST
  // that would have carried its form along.
  EXPECT_EQ(reached.load(), 0);
}

TEST_F(HttpSend, AnswersAreCappedWithBoundedWork) {
  // A body of exactly `kMaxBodyBytes` passes, so the cap is inclusive.
  auto exact = get(url("/exact"));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), http::kMaxBodyBytes);

  // Announced by Content-Length, and streamed without one (64 MiB that are never read).
  for (const char* path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    auto big = get(url(path));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "Get \"" + url(path) + "\": response body larger than 1 MiB");
    // Finishing within 2s shows that the client stops at the cap and does not drain the 64 MiB
    // stream first.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
}

// The timeout bounds the whole exchange, all reads and all redirect hops together, rather than
// each read or hop on its own.
TEST_F(HttpSend, TheLimitCoversTheWholeExchange) {
  struct Case {
    const char* name;
    std::string path;
    std::string failsAt;  // the request the error names
  } cases[] = {
      {"a body that drips", "/drip", "/drip"},
      // Each hop alone is within the limit; the two together are not.
      {"slow redirects", "/slow-hop", "/slow-data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    auto response = get(url(c.path), 400ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response);
    // The error names the request in flight when time ran out. For the slow redirects that is the
    // second hop: 250ms have passed before it starts, leaving 150ms for a 250ms wait.
    EXPECT_TRUE(
        response.error().message.starts_with("Get \"" + url(c.failsAt) + "\": Operation timed out"))
        << response.error().message;
    // The 1500ms bound leaves slack over the 400ms limit while still catching a client that waits
    // out the whole drip or both hops.
    EXPECT_LT(took, 1500ms);
  }
}

// Adds a TLS server whose certificate comes from a CA made by `makePKI`. The PEM files are written
// to a temporary directory, and requests are given ca.pem as their CA bundle.
class HttpsSend : public HttpSend {
 protected:
  void SetUp() override {
    HttpSend::SetUp();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() / ("rz-http-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    auto pki = testsupport::makePKI();
    // The files must exist before the `SSLServer` is constructed, because it is given their paths.
    std::ofstream(dir_ / "ca.pem") << pki.ca.certPEM;
    std::ofstream(dir_ / "cert.pem") << pki.server.certPEM;
    std::ofstream(dir_ / "key.pem") << pki.server.keyPEM;
    tls_ = std::make_unique<Running<httplib::SSLServer>>((dir_ / "cert.pem").c_str(),
                                                         (dir_ / "key.pem").c_str());
    auto& s = tls_->server;
    s.Get("/data", [](const auto&, auto& res) { res.set_content("secure", "text/plain"); });
    s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to"));
    });
    tls_->start();
  }
  void TearDown() override {
    // Stops the TLS server before its certificate directory is removed.
    tls_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string secure(const std::string& path) const {
    return "https://localhost:" + std::to_string(tls_->port) + path;
  }
  util::Result<http::Response> getSecure(const std::string& url) const {
    return get(url, 5s, (dir_ / "ca.pem").string());
  }

  std::filesystem::path dir_;
  std::unique_ptr<Running<httplib::SSLServer>> tls_;
};

TEST_F(HttpsSend, NeverRedirectsFromHttpsToHttp) {
  auto direct = getSecure(secure("/data"));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "secure");
  auto staysSecure = getSecure(secure("/redirect?to=" + secure("/data")));
  ASSERT_TRUE(staysSecure) << staysSecure.error().message;
  EXPECT_EQ(staysSecure->body, "secure");

  // Also when plain http is otherwise allowed everywhere, as for the release manifest.
  for (bool loopbackOnly : {true, false}) {
    auto downgraded = http::send({secure("/redirect?to=" + url("/data")),
                                  std::nullopt,
                                  {},
                                  5s,
                                  loopbackOnly,
                                  (dir_ / "ca.pem").string()});
    ASSERT_FALSE(downgraded);
    // The error names the http target of the redirect, not the https URL that was requested.
    EXPECT_EQ(downgraded.error().message,
              "Get \"" + url("/data") + "\": refusing redirect from https to http");
  }
}

// A FIFO with no writer would block a read, and /dev/zero never ends, so both must be refused
// before reading, by file type.
TEST_F(HttpsSend, CABundleThatIsNoRegularFileFailsAtOnce) {
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
  for (std::string bundle : {fifo, (dir_ / "zero").string()}) {
    SCOPED_TRACE(bundle);
    auto response = get(secure("/data"), 5s, bundle);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "Get \"" + secure("/data") +
                                            "\": failed to read SSL_CERT_FILE: read " + bundle +
                                            ": not a regular file");
  }
}

// Excerpts are cut to `kErrorExcerptBytes` with "..." appended, and control bytes come back in
// caret notation, as the third case shows.
TEST(Excerpt, ShortAndInert) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"plain words", "plain words"},
      {"two\nlines", "two\nlines"},
      {"\x1b]0;title\x07\x1b[2J", "^[]0;title^G^[[2J"},
      {std::string(http::kErrorExcerptBytes, 'x'), std::string(http::kErrorExcerptBytes, 'x')},
      {std::string(http::kErrorExcerptBytes + 1, 'x'),
       std::string(http::kErrorExcerptBytes, 'x') + "..."},
      // Cut before a character that does not fit whole.
      {std::string(http::kErrorExcerptBytes - 1, 'x') + "é and more",
       std::string(http::kErrorExcerptBytes - 1, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(http::excerpt(c.body), c.want);
}

}  // namespace
