/*
 * Assembles one run's Settings from the values compiled into buildinfo and from an environment
 * lookup passed in, so that tests can supply their own variables while processSettings hands in
 * the process environment. Each field is filled once, in order, and the result is returned by
 * value; nothing here reads the environment afterwards.
 */
#include "util/settings.h"

#include <buildinfo.h>

#include <cstdlib>

namespace util {

Settings buildSettings(std::string version, const EnvLookup& getenv) {
  // An unset variable and one set to the empty string both come back as "", so every check below
  // treats the two alike.
  auto env = [&](const char* name) -> std::string {
    const char* value = getenv(name);
    return value ? value : "";
  };
  auto overridden = [&](const char* name, const char* builtIn) {
    std::string value = env(name);
    return value.empty() ? std::string(builtIn) : value;
  };

  Settings s;
  s.version = std::move(version);
  s.oidcIssuer = overridden("RIZEVEV_OIDC_ISSUER", buildinfo::oidcIssuer);
  s.oidcClientID = overridden("RIZEVEV_OIDC_CLIENT_ID", buildinfo::oidcClientID);
  s.oidcPort = buildinfo::oidcPort;
  s.oidcRedirectURI = buildinfo::oidcRedirectURI;
  // The callback listens on the port the provider redirects to.
  if (std::string port = env("RIZEVEV_OIDC_PORT"); !port.empty()) {
    s.oidcPort = port;
    s.oidcRedirectURI = "http://localhost:" + port + "/callback";
  }
  s.authSuccessURL = buildinfo::authSuccessURL;
  s.apiAddress = buildinfo::grpcBaseURL;
  s.apiAddressOrigin = "API address";
  if (std::string url = env("RIZEVEV_API_URL"); !url.empty()) {
    s.apiAddress = url;
    s.apiAddressOrigin = "RIZEVEV_API_URL";
  }
  // Any non-empty value, even "0", turns TLS off; a build compiled without TLS cannot be switched
  // to TLS here.
  s.apiTLS = buildinfo::grpcTLS && env("RIZEVEV_API_INSECURE").empty();
  s.manifestURL = overridden("RIZEVEV_VERSION_MANIFEST_URL", buildinfo::manifestURL);
  s.installURL = buildinfo::installURL;

  s.configDir = env("RIZEVEV_CONFIG_DIR");
  s.cacheDir = env("RIZEVEV_CACHE_DIR");
  s.xdgCacheHome = env("XDG_CACHE_HOME");
  s.home = env("HOME");
  s.kubeconfig = env("KUBECONFIG");
  s.caFile = env("SSL_CERT_FILE");
  s.accessToken = env("RIZEVEV_ACCESS_TOKEN");
  s.keyFile = env("RIZEVEV_KEY_FILE");
  s.federatedTokenFile = env("RIZEVEV_FEDERATED_TOKEN_FILE");
  s.projectID = env("RIZEVEV_PROJECT_ID");
  s.noInput = !env("RIZEVEV_NO_INPUT").empty();
  s.updateCheckOff = !env("RIZEVEV_NO_UPDATE_CHECK").empty() || !env("CI").empty();
  // Unlike the other flags, this one asks getenv directly, so NO_COLOR set to an empty string
  // still counts.
  s.noColor = getenv("NO_COLOR") != nullptr;
  s.term = env("TERM");
  s.colorFGBG = env("COLORFGBG");
  s.colorTerm = env("COLORTERM");
  s.browserDisplay =
      !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty() || !env("BROWSER").empty();
  return s;
}

Settings processSettings(std::string version) {
  return buildSettings(std::move(version), [](const char* name) { return std::getenv(name); });
}

}  // namespace util
