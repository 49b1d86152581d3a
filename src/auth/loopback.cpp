/*
 * Binds a listener on IPv4 loopback and, where the host supports it, IPv6 loopback, then runs an
 * acceptor thread that polls them together with a wake pipe and gives each accepted connection its
 * own detached thread. Each serving thread reads one request under a single deadline, parses it
 * into a CallbackRequest, asks the handler for the answer (or answers 400 itself), writes it and
 * closes the connection. The mutex guards the count of live connections and the set still sending
 * their request. stop() wakes the acceptor through the pipe, cuts off those readers and waits on
 * the condition variable until the count falls to zero.
 */
#include "auth/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fs.h"

namespace auth {
namespace {

using Clock = std::chrono::steady_clock;

// Complete means the head and the whole declared body arrived; Malformed still gets a 400 answer;
// Gone gets no answer at all.
enum class Received { Complete, Malformed, Gone };

// Any code not listed keeps its own number in the status line but gets this default reason phrase,
// so 403 would be sent as "403 Internal Server Error".
std::string statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Returns -1 for a character that is not a hex digit, so unescape can leave an invalid escape as
// literal text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns '+' into a space and decodes '%' only when two hex digits follow it, so "x+y%2F" becomes
// "x y/", while "%4" and "%zz" are kept as written.
std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of header `name` in a request head, and whether it is present.
std::pair<std::string, bool> header(std::string_view head, std::string_view name) {
  // Starts after the first CRLF to skip the request line. Each pass takes the text up to the next
  // CRLF, and the head keeps the final CRLF, so the last header line is also seen. The name match
  // ignores case, and only the first matching header counts.
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t end = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(pos + 2, end - pos - 2);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoreCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return {std::string(value), true};
    }
    pos = end;
  }
  return {"", false};
}

// Receives more bytes before `deadline`; false when the peer is gone, cut off or too slow.
bool receive(int fd, std::string& buffer, Clock::time_point deadline) {
  // The deadline belongs to the whole request, so a client sending a byte at a time cannot stretch
  // the total beyond kRequestReadLimit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  // An interrupted wait returns true so the caller loops and recomputes the time left.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

Received readRequest(int fd, std::string& head, std::string& body) {
  const auto deadline = Clock::now() + kRequestReadLimit;
  std::string buffer;
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each receive, so the head can exceed kMaxRequestHeadBytes by up
    // to one chunk and still be accepted if the blank line is in it.
    if (buffer.size() > kMaxRequestHeadBytes) return Received::Malformed;
    if (!receive(fd, buffer, deadline)) return Received::Gone;
  }
  // The head keeps the CRLF that ends its last header line, as header() requires; bytes already
  // read past the blank line start the body.
  head = buffer.substr(0, end + 2);
  body = buffer.substr(end + 4);
  // Only bodies delimited by Content-Length are read, so any Transfer-Encoding is refused.
  if (header(head, "Transfer-Encoding").second) return Received::Malformed;
  auto [lengthText, hasLength] = header(head, "Content-Length");
  size_t length = 0;
  if (hasLength) {
    // Plain digits only, at most nine, so stoul cannot overflow or see a sign; "0012" is read as
    // 12.
    if (lengthText.empty() || lengthText.size() > 9 ||
        lengthText.find_first_not_of("0123456789") != std::string::npos)
      return Received::Malformed;
    length = std::stoul(lengthText);
  }
  if (length > kMaxRequestBodyBytes) return Received::Malformed;
  while (body.size() < length) {
    if (!receive(fd, body, deadline)) return Received::Gone;
  }
  // Bytes beyond the declared length, such as a second pipelined request, are dropped.
  body.resize(length);
  return Received::Complete;
}

// The request line must be "METHOD target HTTP/1.x" with single spaces, and the target must start
// with '/'. Body values are added before query values, so param() prefers the body.
bool parseRequest(const std::string& head, const std::string& body, CallbackRequest& request) {
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1."))
    return false;
  request.method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  if (!target.starts_with('/')) return false;
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  auto [type, hasType] = header(head, "Content-Type");
  // Any parameters after ';' are ignored, but the media type itself is compared case-sensitively.
  if (hasType &&
      std::string_view(type).substr(0, type.find(';')) == "application/x-www-form-urlencoded")
    parseForm(body, request.params);
  if (question != std::string_view::npos) parseForm(target.substr(question + 1), request.params);
  return true;
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends resume, and any
// error or send timeout ends the write silently.
void writeAll(int fd, const std::string& data) {
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

std::string render(const CallbackResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    statusText(response.status) + "\r\nContent-Type: " + response.contentType +
                    "\r\nContent-Length: " + std::to_string(response.body.size()) +
                    "\r\nConnection: close\r\nX-Content-Type-Options: nosniff"
                    "\r\nCache-Control: no-store\r\n";
  if (!response.location.empty()) out += "Location: " + response.location + "\r\n";
  return out + "\r\n" + response.body;
}

}  // namespace

// Splits on '&' before decoding, so an encoded "%26" stays inside its value. Empty pieces as in
// "a=1&&b" are skipped, and a key without '=' gets an empty value.
void parseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
  while (!text.empty()) {
    std::string_view pair = text.substr(0, text.find('&'));
    // The min covers the last piece, which has no '&' after it.
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    out.emplace_back(unescape(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1)));
  }
}

std::string CallbackRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return "";
}

LoopbackServer::LoopbackServer(Handler handler, FailureHandler failed)
    : handler_(std::move(handler)), failed_(std::move(failed)) {}

LoopbackServer::~LoopbackServer() { stop(); }

// The fail lambda closes any listener already opened, so a failed start leaves no port bound.
util::Result<void> LoopbackServer::start(int port) {
  auto fail = [&](const std::string& address, const char* op, int err) {
    for (int fd : listeners_) ::close(fd);
    listeners_.clear();
    return util::fail("listen tcp " + address + ":" + std::to_string(port) + ": " + op + ": " +
                          util::errnoText(err),
                      err);
  };
  // IPv4 is tried first and must succeed; IPv6 is skipped when the host lacks it.
  for (bool v6 : {false, true}) {
    std::string address = v6 ? "[::1]" : "127.0.0.1";
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      if (v6 && errno == EAFNOSUPPORT) continue;
      return fail(address, "socket", errno);
    }
    int yes = 1;
    // Reuse after close only; never share the port with another listener.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound;
    if (v6) {
      // IPV6_V6ONLY keeps the ::1 socket from also claiming the IPv4 port.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(static_cast<uint16_t>(port));
      addr.sin6_addr = in6addr_loopback;
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (bound != 0) {
      int err = errno;
      ::close(fd);
      // A host without IPv6 loopback is served on IPv4 alone.
      if (v6 && (err == EADDRNOTAVAIL || err == EAFNOSUPPORT)) continue;
      return fail(address, "bind", err);
    }
    if (::listen(fd, 64) != 0) {
      int err = errno;
      ::close(fd);
      return fail(address, "listen", err);
    }
    listeners_.push_back(fd);
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("127.0.0.1", "pipe", errno);
  // Started only after listeners_ and wake_ are filled, since the thread reads both without the
  // lock.
  acceptor_ = std::thread([this] { acceptLoop(); });
  return {};
}

void LoopbackServer::acceptLoop() {
  std::vector<pollfd> fds;
  for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake_[0], POLLIN, 0});
  while (!stopping_) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      failed_({"poll: " + util::errnoText(errno), errno});
      return;
    }
    // Any event on the wake pipe, the last entry, ends the loop even if connections are waiting.
    if (fds.back().revents != 0) return;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        int err = errno;
        if (err == EAGAIN || err == EINTR || err == ECONNABORTED) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // Out of resources for now: try again shortly, as servers do.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        failed_({"accept: " + util::errnoText(err), err});
        return;
      }
      {
        std::lock_guard lock(mutex_);
        // The count is checked and raised under the same lock that serve() lowers it under, so at
        // most kMaxConnections run at once.
        if (active_ >= kMaxConnections) {
          ::close(fd);
          continue;
        }
        ++active_;
        // Registered before the thread starts so stop() can cut off this connection's reads.
        reading_.insert(fd);
      }
      // Detached; stop() waits on active_ instead of joining.
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }
}

void LoopbackServer::serve(int fd) {
  std::string head, body;
  Received received = readRequest(fd, head, body);
  {
    std::lock_guard lock(mutex_);
    // Removed before the answer is written, so stop() no longer shuts down this connection from
    // then on.
    reading_.erase(fd);
  }
  if (received != Received::Gone) {
    CallbackRequest request;
    // Used for a Malformed read and for a request line that fails to parse.
    CallbackResponse response{400, "text/plain; charset=utf-8", "400 Bad Request", ""};
    if (received == Received::Complete && parseRequest(head, body, request))
      response = handler_(request);
    // The five-second send timeout keeps a client that never reads from blocking stop() for long.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    writeAll(fd, render(response));
  }
  ::close(fd);
  // The last touch of this object: stop() may return as soon as the lock is released.
  std::lock_guard lock(mutex_);
  --active_;
  idle_.notify_all();
}

void LoopbackServer::stop() {
  // After the join the thread is no longer joinable, so a second call, such as the destructor's,
  // returns at once, as does a call on a server that never started.
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::unique_lock lock(mutex_);
  // Requests still arriving will not be answered; answers being written are waited for.
  for (int fd : reading_) ::shutdown(fd, SHUT_RD);
  idle_.wait(lock, [this] { return active_ == 0; });
}

}  // namespace auth
