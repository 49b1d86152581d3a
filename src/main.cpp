#include <buildinfo.h>

#include <string>
#include <vector>

#include "api/grpcclient.h"
#include "auth/auth.h"
#include "cmd/root.h"
#include "config/config.h"

int main(int argc, char** argv) {
  auth::InstallAuthConfig({
      .Issuer = buildinfo::oidcIssuer,
      .ClientID = buildinfo::oidcClientID,
      .RedirectURI = buildinfo::oidcRedirectURI,
      .Port = buildinfo::oidcPort,
      .Scopes = {"openid", "email", "profile", "offline_access"},
      .SuccessURL = buildinfo::authSuccessURL,
  });
  const config::Preferences preferences = config::LoadPreferences();
  const grpcclient::Client grpcClient =
      grpcclient::FromSettings(buildinfo::grpcBaseURL, buildinfo::grpcTLS);
  return cmd::Execute(RIZEVEV_VERSION, preferences, grpcClient,
                      std::vector<std::string>(argv + 1, argv + argc));
}
