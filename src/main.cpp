#include <buildinfo.h>

#include <string>
#include <vector>

#include "api/grpcclient.h"
#include "auth/auth.h"
#include "cmd/execute.h"
#include "cmd/frame.h"
#include "cmd/handlers.h"
#include "config/config.h"
#include "logger/logger.h"

int main(int argc, char** argv) {
  auth::InstallAuthConfig({
      .Issuer = buildinfo::oidcIssuer,
      .ClientID = buildinfo::oidcClientID,
      .RedirectURI = buildinfo::oidcRedirectURI,
      .Port = buildinfo::oidcPort,
      .Scopes = {"openid", "email", "profile", "offline_access"},
      .SuccessURL = buildinfo::authSuccessURL,
  });
  const auto preferences = config::LoadPreferences();
  if (!preferences) logger::Fatal(preferences.error().message);
  cmd::Platform platform{grpcclient::FromSettings(buildinfo::grpcBaseURL, buildinfo::grpcTLS)};
  cmd::Handlers handlers;
  cmd::addLocalHandlers(handlers);
  cmd::addPlatformHandlers(handlers);
  return cmd::Execute(RIZEVEV_VERSION, *preferences, handlers, &platform,
                      std::vector<std::string>(argv + 1, argv + argc));
}
