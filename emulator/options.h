// The emulator's command line.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

namespace emulator {

// What the flags ask for; their defaults are in the flags' definitions.
struct Options {
  int apiPort = 0;  // 0: a free port
  int idpPort = 0;
  std::string tlsCert, tlsKey;  // both or neither
  std::string user;
  std::string clientID;
  int accessTokenTTL = 0;
  int pageSize = 0;
  std::string seed, envFile, requestLog, failRequests;
  // --trusted-issuer, each as issuer and JWKS file, in the order given.
  std::vector<std::pair<std::string, std::string>> trustedIssuers;
};

// The exit status of a command line the emulator cannot run with.
inline constexpr int kUsageError = 2;

// Reads the arguments after the program name. Help goes to `out`, a usage error and the
// usage to `err`. Returns the options to run with, or the status to exit with at once:
// 0 after --help, kUsageError after a usage error.
std::expected<Options, int> parseOptions(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err);

}  // namespace emulator
