#include "cmd/rpc.h"

#include "auth/session.h"

namespace cmd {

util::Result<void> callAPI(Context& ctx, const Call& call, std::chrono::seconds timeout) {
  const auto deadline = ctx.completionDeadline.value_or(std::chrono::system_clock::now() + timeout);
  config::Config& cfg = ctx.configuration;
  const std::function<util::Result<void>()> attempt = [&]() -> util::Result<void> {
    const std::string token = cfg.Account ? cfg.Account->AccessToken : std::string();
    auto connected = ctx.platform->connect(token);
    if (!connected) return util::wrap("failed to create gRPC client", connected.error());
    auto& api = **connected;
    grpc::ClientContext context;
    context.set_deadline(deadline);
    grpc::Status status = call(context, api);
    (void)api.Close();
    if (!status.ok()) return std::unexpected(client::StatusError(status));
    return {};
  };
  const auth::AuthConfig authConfig = auth::NewAuthConfig(ctx.settings);
  if (ctx.completionDeadline) {
    return auth::WithReauth<void>(
        [&] { return auth::RefreshAccessToken(authConfig, cfg, deadline); }, attempt);
  }
  return auth::WithReauth<void>(authConfig, cfg, ctx.term, attempt);
}

}  // namespace cmd
