// Sign-in, sign-out and the kubectl credential with renewal: the session
// program's.
#include <expected>
#include <optional>
#include <string>

#include "auth/login.h"
#include "auth/session.h"
#include "auth/source.h"
#include "auth/unattended.h"
#include "cmd/auth/credential.h"
#include "cmd/auth/tree.h"
#include "cmd/session.h"
#include "util/text.h"
#include "visual/visual.h"

namespace cmd {

namespace {

std::unexpected<Failure> loginFailed(const std::string& cause) {
  // Paths and the provider's texts come from outside.
  return fatal("Login failed: " + util::safeText(cause, true));
}

// The unattended credential that `auth login` was given: a flag, or
// RIZEVEV_FEDERATED_TOKEN_FILE; none for a browser sign-in.
std::expected<std::optional<config::Credential>, Failure> unattendedSource(Context& ctx) {
  // An empty value (an unset variable in a CI script) must not start a browser
  // sign-in that nobody finishes.
  for (const char* flag : {"key-file", "federated-token-file"}) {
    if (ctx.command.Changed(flag) && ctx.command.GetString(flag).empty())
      return loginFailed(std::string("--") + flag + " is empty: name the file");
  }
  const std::string keyFile = ctx.command.GetString("key-file");
  std::string federated = ctx.command.GetString("federated-token-file");
  if (!keyFile.empty() && !federated.empty())
    return loginFailed("--key-file and --federated-token-file exclude each other");
  if (!keyFile.empty()) return config::Credential{config::CredentialKind::KeyFile, keyFile};
  if (federated.empty()) federated = ctx.settings.federatedTokenFile;
  if (!federated.empty()) return config::Credential{config::CredentialKind::Federated, federated};
  return std::nullopt;
}

}  // namespace

Result runLogin(Context& ctx, const std::vector<std::string>&) {
  auto source = unattendedSource(ctx);
  if (!source) return std::unexpected(source.error());
  if (*source) {
    if (auto login = auth::UnattendedLogin(auth::NewAuthConfig(ctx.settings), ctx.configuration,
                                           ctx.term, **source);
        !login)
      return loginFailed(login.error().message);
    return {};
  }
  if (auto may = askable(ctx, kSignInUnattended); !may) return may;
  if (auto login = handleLogin(ctx); !login) return loginFailed(login.error().message);
  return {};
}

Result runLogout(Context& ctx, const std::vector<std::string>&) {
  if (auto logout = auth::HandleLogout(ctx.configuration); !logout) {
    return fatal("Logout failed: " + util::safeText(logout.error().message, true));
  }
  visual::PrintSuccess(ctx.term, "Logout successful");
  return {};
}

namespace {

// The account's token made valid: renewed first when it is no longer.
Result renewIfExpired(Context& ctx) {
  const auth::TokenSource source(*ctx.account);
  auto expired = source.expired();
  if (!expired) return fatal("Failed to check token expiration: " + expired.error().message);
  if (*expired) {
    if (auto refreshed =
            auth::RefreshAccessToken(auth::NewAuthConfig(ctx.settings), ctx.configuration);
        !refreshed) {
      return fatal("Session expired and refresh failed: " +
                   util::safeText(refreshed.error().message, true) + "\n" + source.signInAdvice());
    }
  }
  return {};
}

}  // namespace

Result runGetToken(Context& ctx, const std::vector<std::string>&) {
  if (auto valid = renewIfExpired(ctx); !valid) return valid;
  printExecCredential(ctx.term.out, *ctx.account);
  return {};
}

Result runAuthToken(Context& ctx, const std::vector<std::string>&) {
  if (auto valid = renewIfExpired(ctx); !valid) return valid;
  ctx.term.out << ctx.account->AccessToken << '\n';
  return {};
}

}  // namespace cmd
