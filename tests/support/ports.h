// Loopback ports for tests: a socket bound to a port of the system's choice.
#pragma once

namespace testsupport {

// Holds 127.0.0.1:<port> while it lives; listening when asked (a taken port).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int port = 0;

 private:
  int fd_ = -1;
};

// A loopback port that was free a moment ago and has no listener.
int freeLoopbackPort();

// A socket connected to 127.0.0.1:<port>; -1 when the connection fails.
int connectLoopback(int port);

}  // namespace testsupport
