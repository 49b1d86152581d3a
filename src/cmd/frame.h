// The frame every platform command goes through: a signed-in account first, the
// project in effect, then each API operation through grpcCall (rpc.h).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.h"
#include "auth/auth.h"
#include "cmd/context.h"
#include "config/config.h"
#include "util/text.h"

namespace cmd {

struct Platform {
  // Opens a connection whose every call carries `token`: to the API endpoint in
  // the program, to services of their own in tests.
  std::function<util::Result<std::unique_ptr<client::Client>>(const std::string& token)> connect;
  // Sign-in and renewal at the identity provider.
  auth::AuthConfig authConfig{};
};

// Succeeds only when an account is signed in; otherwise signs the user in
// (interactive terminals) or fails.
Result requireAuth(Context& ctx);

// The project in effect: --project-id, else the default project, else an
// interactive choice that becomes the default.
std::expected<std::string, Failure> resolveProjectID(Context& ctx);

// --project-id, else the default project; empty when there is neither.
std::string givenProjectID(Context& ctx);

// The start of every project-scoped command: requireAuth, then resolveProjectID.
std::expected<std::string, Failure> requireProject(Context& ctx);

// A failed operation as the command's "✗" line, "<context>: <cause>"; the cause
// carries the service's own text, so it is made safe to print.
inline std::unexpected<Failure> fatal(std::string_view context, const util::Error& cause) {
  return fatal(std::string(context) + ": " + util::safeText(cause.message, true));
}

// The lower-case word of a ResourceStatus ("ready"); an unknown number in digits.
std::string statusString(int status);

}  // namespace cmd
