// A throw-away certificate authority for TLS tests: a CA and a server certificate
// for "localhost" signed by it, all in PEM.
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

TestPKI makePKI();

}  // namespace testsupport
