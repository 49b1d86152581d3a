/*
 * Signs in with the device authorization grant: it reserves room for the account, discovers the
 * provider, asks for a device code, shows the code and addresses on the error stream, optionally
 * opens a browser, then polls until the tokens arrive and stores them as a browser sign-in does.
 * awaitApproval keeps the current poll interval, raises it on each slow_down and stops before a
 * sleep would run past the code's expiry.
 */
#include "auth/device.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "auth/login.h"
#include "auth/session.h"
#include "auth/source.h"
#include "logger/logger.h"
#include "util/text.h"
#include "visual/visual.h"

namespace auth {
namespace {

using Clock = std::chrono::steady_clock;

// RFC 8628 3.5: each slow_down asks for this much more time between polls.
constexpr std::chrono::seconds kSlowDownStep{5};

// Only a web address is handed to the opener: it opens files and other schemes too.
bool webAddress(const std::string& url) {
  // Prefix match only; an empty verificationURIComplete matches neither prefix, so no opener is
  // started for it.
  return url.starts_with("https://") || url.starts_with("http://");
}

// Every provider-supplied value goes through safeText before it reaches the terminal. The second
// address appears only when the provider sent one. The flush makes the text visible before the
// blocking poll loop starts.
void showCode(const visual::Terminal& term, const DeviceAuthorization& device) {
  visual::PrintInfo(term, "On any device, open this address in a browser and enter the code " +
                              util::safeText(device.userCode) + ":");
  term.err << "\n" << util::safeText(device.verificationURI) << "\n";
  if (!device.verificationURIComplete.empty()) {
    visual::PrintInfo(term, "Or open this address, which carries the code:");
    term.err << "\n" << util::safeText(device.verificationURIComplete) << "\n";
  }
  visual::PrintInfo(term, "Waiting for the sign-in to be approved (Ctrl-C stops)...");
  term.err << std::flush;
}

// Polls the token endpoint until the user has approved, denied, or the code expired.
util::Result<TokenResult> awaitApproval(const Provider& provider, const AuthConfig& cfg,
                                        const DeviceAuthorization& device) {
  const auto expires = Clock::now() + device.expiresIn;
  const util::Error expired{
      "the code expired before the sign-in was approved; run the command again for a new one"};
  for (auto interval = device.interval;;) {
    // Checked before each sleep. With expiresIn 600 s and a steady 5 s interval, polls happen at
    // 5, 10, … 595 s; at 595 s the next sleep would end at 600 s, so the loop gives up after at
    // most 119 polls.
    if (Clock::now() + interval >= expires) return std::unexpected(expired);
    std::this_thread::sleep_for(interval);
    std::string errorCode;
    // On failure errorCode holds the provider's error code, which the branches below sort;
    // anything else ends the wait.
    auto tokens = deviceCodeGrant(provider, cfg, device.deviceCode, errorCode);
    if (tokens) return tokens;
    if (errorCode == "authorization_pending") continue;
    if (errorCode == "slow_down") {
      // The raise is kept for all later polls: 5 s becomes 10 s, and 15 s after a second
      // slow_down.
      interval += kSlowDownStep;
      Debug("The provider asked to poll more slowly: every " + std::to_string(interval.count()) +
            " s");
      continue;
    }
    if (errorCode == "access_denied")
      return util::fail("the sign-in was denied on the other device");
    if (errorCode == "expired_token") return std::unexpected(expired);
    // Unknown error codes and transport failures return the grant's own error.
    return std::unexpected(tokens.error());
  }
}

}  // namespace

util::Result<void> DeviceLogin(const AuthConfig& cfg, config::Config& configuration,
                               const visual::Terminal& term, const DeviceLoginOptions& options) {
  // No code is asked for tokens that could not be stored.
  auto space =
      configuration.ReserveAccountSpace(TokenSource(config::Account{}).keepsRefreshToken());
  if (!space) return util::wrap("failed to save account", space.error());
  auto provider = discover(cfg.Issuer, cfg.CAFile);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  if (provider->deviceAuthorizationEndpoint.empty())
    return util::fail(
        "the identity provider offers no sign-in on another device (its discovery document "
        "names no device_authorization_endpoint); sign in with 'rizevev auth login "
        "--no-browser' instead");
  auto device = requestDeviceCode(*provider, cfg);
  if (!device) return util::wrap("failed to start the device sign-in", device.error());

  showCode(term, *device);
  const std::string& complete = device->verificationURIComplete;
  // The empty callback ignores an opener failure: the code already on screen lets the user carry
  // on by hand.
  if (options.browserDisplay && webAddress(complete)) openBrowser(complete, [] {});

  auto tokens = awaitApproval(*provider, cfg, *device);
  if (!tokens) return std::unexpected(tokens.error());
  // The reservation made before any request is handed on here, so the tokens fill the space
  // checked at the start.
  return storePersonSignIn(configuration, term, *tokens, std::move(*space));
}

}  // namespace auth
