// The frame every platform command goes through: a signed-in account first, the
// project in effect (both set up by Execute as the leaf declares, see Need),
// then each API operation through grpcCall (rpc.h).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "cmd/context.h"
#include "cmd/session.h"
#include "cmd/tree.h"
#include "config/config.h"
#include "util/text.h"

namespace cmd {

struct Platform {
  // Opens a connection whose every call carries `token`: to the API endpoint in
  // the program, to services of their own in tests.
  std::function<util::Result<std::unique_ptr<client::Client>>(const std::string& token)> connect;
};

// The answer to a yes/no question: yes without asking under --yes, else the
// user's reply (PromptConfirmation); with input off, the failure naming --yes.
std::expected<bool, Failure> confirmed(Context& ctx, std::string_view question);

// A failed operation as the command's "✗" line, "<context>: <cause>"; the cause
// carries the service's own text, so it is made safe to print.
inline std::unexpected<Failure> fatal(std::string_view context, const util::Error& cause) {
  return std::unexpected(
      Failure{.message = std::string(context) + ": " + util::safeText(cause.message, true),
              .rpcCode = cause.rpcCode});
}

// The lower-case word of a ResourceStatus ("ready"); an unknown number in digits.
std::string statusString(int status);

}  // namespace cmd
