// The API endpoint settings of this process and the connection made from them.
#pragma once

#include <memory>
#include <string>

#include "client/client.h"
#include "util/error.h"
#include "util/settings.h"

namespace grpcclient {

struct Client {
  std::string addr;  // "host:port"
  bool useTLS = true;
  // Where addr came from, named when it is unusable.
  std::string addrOrigin = "API address";
  // The trusted CA bundle (SSL_CERT_FILE); empty: the system store.
  std::string caFile{};

  // A client whose every call carries token as its bearer token. No network traffic:
  // an unreachable service or a refused token shows in the first call's status.
  util::Result<std::unique_ptr<client::Client>> Connect(const std::string& token) const;
};

// The endpoint of the settings: built into the program, overridden for development
// and tests by RIZEVEV_API_URL (host:port) and RIZEVEV_API_INSECURE (non-empty: plaintext).
Client FromSettings(const util::Settings& settings);

}  // namespace grpcclient
