// The small HTTP server that receives the browser's redirect at the end of a
// sign-in. It listens on the loopback interface only, answers one request per
// connection, and gives every connection a short time to send its request, so
// that no stalled or trickling client can hold up the login or its end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace auth {

// Time a connection has to deliver its whole request (head and body).
inline constexpr std::chrono::seconds kRequestReadLimit{5};
inline constexpr size_t kMaxRequestHeadBytes = 16 << 10;
inline constexpr size_t kMaxRequestBodyBytes = 64 << 10;
// Connections served at once; further ones are closed at once.
inline constexpr size_t kMaxConnections = 32;

struct CallbackRequest {
  std::string method;
  std::string path;
  // Form values of a urlencoded body, then those of the query, each in order.
  std::vector<std::pair<std::string, std::string>> params;
  // The first value of `name`, empty when there is none.
  std::string param(std::string_view name) const;
};

// Appends the values of urlencoded form text ("a=1&b=x+y") to `out`, in order.
void parseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out);

struct CallbackResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::string location;  // sent as Location when not empty
};

class LoopbackServer {
 public:
  using Handler = std::function<CallbackResponse(const CallbackRequest&)>;
  using FailureHandler = std::function<void(const util::Error&)>;

  // `handler` answers every request; `failed` learns that the server stopped on its own.
  LoopbackServer(Handler handler, FailureHandler failed);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 and, where the host has it, ::1 at `port`, and starts serving.
  // Fails with "listen tcp <address>:<port>: bind: <reason>".
  util::Result<void> start(int port);

  // Stops accepting, cuts off connections that are still sending their request and
  // waits for the answers being written.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  FailureHandler failed_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::atomic<bool> stopping_ = false;

  std::mutex mutex_;
  std::condition_variable idle_;
  size_t active_ = 0;
  std::set<int> reading_;  // connections still sending their request
};

}  // namespace auth
