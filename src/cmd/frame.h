// The frame every platform command goes through: a signed-in account first,
// then each API operation through grpcCall.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <expected>
#include <functional>

#include "api/client.h"
#include "api/status.h"
#include "auth/auth.h"
#include "cmd/root.h"
#include "util/error.h"

namespace cmd {

// Returns only when an account is signed in; otherwise signs the user in
// (interactive terminals) or ends the process.
void requireAuth();

// The configuration in effect; the pre-run hook has loaded it.
config::Config& configuration();

// One API operation under a 30-second deadline that also covers renewing the
// session and the second attempt. Every attempt connects afresh with the
// account's current access token and closes the connection afterwards.
template <class Response>
std::expected<Response, util::Error> grpcCall(
    const std::function<grpc::Status(grpc::ClientContext&, client::Client&, Response&)>&
        operation) {
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(30);
  config::Config& cfg = configuration();
  std::function<std::expected<Response, util::Error>()> attempt =
      [&]() -> std::expected<Response, util::Error> {
    const std::string token = cfg.Account ? cfg.Account->AccessToken : std::string();
    auto connected = state().grpcClient.Connect(token);
    if (!connected) return util::wrap("failed to create gRPC client", connected.error());
    auto& api = **connected;
    grpc::ClientContext context;
    context.set_deadline(deadline);
    Response response;
    grpc::Status status = operation(context, api, response);
    (void)api.Close();
    if (!status.ok()) return std::unexpected(api::StatusError(status));
    return response;
  };
  return auth::WithReauth<Response>(cfg, attempt);
}

}  // namespace cmd
