// A throw-away certificate authority for TLS tests: a CA and a server certificate
// signed by it, all in PEM.
#pragma once

#include <string>

namespace testsupport {

struct KeyPair {
  std::string certPEM;
  std::string keyPEM;
};

struct TestPKI {
  KeyPair ca;
  KeyPair server;
};

// `serverNames`: the server certificate's subjectAltName (an emulator on
// 127.0.0.1 needs "IP:127.0.0.1").
TestPKI makePKI(const char* serverNames = "DNS:localhost");

}  // namespace testsupport
