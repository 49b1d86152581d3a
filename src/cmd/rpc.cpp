#include "cmd/rpc.h"

#include <array>
#include <random>
#include <thread>

#include "auth/session.h"
#include "cmd/tree.h"
#include "logger/logger.h"

namespace cmd {

namespace {

// The pauses before the second and the third sending of a repeatable call.
constexpr std::array<std::chrono::milliseconds, 2> kRepeatPauses{std::chrono::milliseconds(100),
                                                                 std::chrono::milliseconds(400)};

// `pause` give or take a fifth, so that clients that failed together do not all
// come back at the same moment.
std::chrono::milliseconds jittered(std::chrono::milliseconds pause) {
  static std::minstd_rand random(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<std::chrono::milliseconds::rep> spread(-pause.count() / 5,
                                                                       pause.count() / 5);
  return pause + std::chrono::milliseconds(spread(random));
}

}  // namespace

util::Result<void> callAPI(Context& ctx, const Call& call, std::chrono::seconds timeout,
                           Repeat repeat) {
  config::Config& cfg = ctx.configuration;
  // A leaf that forgot to declare needs::account must fail here, not send an empty token.
  if (!cfg.Account) return util::fail(kNotAuthenticated);
  const auto deadline = ctx.completionDeadline.value_or(std::chrono::system_clock::now() + timeout);
  const std::function<util::Result<void>()> once = [&]() -> util::Result<void> {
    auto connected = ctx.platform->connect(cfg.Account->AccessToken);
    if (!connected) return util::wrap("failed to create gRPC client", connected.error());
    auto& api = **connected;
    grpc::ClientContext context;
    context.set_deadline(deadline);
    grpc::Status status = call(context, api);
    (void)api.Close();
    if (!status.ok()) return std::unexpected(client::StatusError(status));
    return {};
  };
  const std::function<util::Result<void>()> attempt = [&]() -> util::Result<void> {
    for (size_t repeated = 0;; ++repeated) {
      auto result = once();
      if (result || repeat == Repeat::Never || repeated == kRepeatPauses.size() ||
          result.error().rpcCode != static_cast<int>(grpc::StatusCode::UNAVAILABLE)) {
        return result;
      }
      const auto pause = jittered(kRepeatPauses[repeated]);
      if (std::chrono::system_clock::now() + pause >= deadline) return result;
      Debug("Unavailable; sending the call again in " + std::to_string(pause.count()) + " ms");
      std::this_thread::sleep_for(pause);
    }
  };
  const auth::AuthConfig authConfig = auth::NewAuthConfig(ctx.settings);
  if (ctx.completionDeadline) {
    return auth::WithReauth<void>(
        [&] { return auth::RefreshAccessToken(authConfig, cfg, deadline); }, attempt);
  }
  return auth::WithReauth<void>(authConfig, cfg, ctx.term, attempt);
}

}  // namespace cmd
