/*
 * Gives tests loopback TCP ports chosen by the system: binding to port 0 and reading the address
 * back yields a port number that stays held while a LoopbackPort lives. freeLoopbackPort releases
 * it at once, and connectLoopback opens a plain client connection to a given port.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

LoopbackPort::LoopbackPort(bool listening) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port stays zero, so bind picks a free port, and getsockname then reports which one; a
  // failure at any step closes the socket before throwing.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && listen(fd_, 1) != 0) ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() { close(fd_); }

// The temporary closes its socket at the end of this statement, so the port is free but not
// reserved and another process may take it.
int freeLoopbackPort() { return LoopbackPort(false).port; }

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Both socket and connect failures return -1; the caller owns the returned descriptor.
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace testsupport
