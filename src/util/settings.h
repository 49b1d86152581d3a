// What the build and the environment decide for one run: built once when a
// program starts and handed down, so that no layer reads the environment itself.
#pragma once

#include <functional>
#include <string>

namespace util {

// An environment lookup in the form of getenv: nullptr when the variable is unset.
using EnvLookup = std::function<const char*(const char*)>;

struct Settings {
  std::string version;

  // Build-time values, each replaced by its variable when that is set and not
  // empty (local development, tests, the emulator).
  std::string oidcIssuer;       // RIZEVEV_OIDC_ISSUER
  std::string oidcClientID;     // RIZEVEV_OIDC_CLIENT_ID
  std::string oidcPort;         // RIZEVEV_OIDC_PORT
  std::string oidcRedirectURI;  // follows RIZEVEV_OIDC_PORT
  std::string authSuccessURL;
  std::string apiAddress;  // RIZEVEV_API_URL, "host:port"
  // Where apiAddress came from, named when it is unusable.
  std::string apiAddressOrigin;
  bool apiTLS = true;       // RIZEVEV_API_INSECURE (non-empty: plaintext)
  std::string manifestURL;  // RIZEVEV_VERSION_MANIFEST_URL
  std::string installURL;

  // The environment alone; empty when a variable is unset or empty.
  std::string configDir;     // RIZEVEV_CONFIG_DIR
  std::string cacheDir;      // RIZEVEV_CACHE_DIR
  std::string xdgCacheHome;  // XDG_CACHE_HOME
  std::string home;          // HOME
  std::string kubeconfig;    // KUBECONFIG
  std::string caFile;        // SSL_CERT_FILE: the trusted CA bundle, else the system store
  // RIZEVEV_ACCESS_TOKEN: a bearer token used as it is, in place of any stored account.
  std::string accessToken;
  // RIZEVEV_KEY_FILE and RIZEVEV_FEDERATED_TOKEN_FILE: the credential of every command of
  // the run, nothing stored (after RIZEVEV_ACCESS_TOKEN, in this order); `auth login` with
  // no flag signs in with one and stores the account.
  std::string keyFile;
  std::string federatedTokenFile;
  // RIZEVEV_PROJECT_ID: the project when --project-id is not given, ahead of the default.
  std::string projectID;
  // RIZEVEV_NO_INPUT: nothing is asked (as --no-input).
  bool noInput = false;
  // RIZEVEV_NO_UPDATE_CHECK or CI: no release check after commands.
  bool updateCheckOff = false;
  // How the terminal shows colour.
  bool noColor = false;   // NO_COLOR, set to any value
  std::string term;       // TERM
  std::string colorFGBG;  // COLORFGBG: the terminal's foreground and background
  std::string colorTerm;  // COLORTERM: "truecolor" or "24bit" for 24-bit colour
  // DISPLAY, WAYLAND_DISPLAY or BROWSER: the browser opener has somewhere to show a browser.
  bool browserDisplay = false;
};

// The settings of a program of `version`, from the build-time values and `getenv`.
Settings buildSettings(std::string version, const EnvLookup& getenv);

// The settings of this process: buildSettings over its environment.
Settings processSettings(std::string version);

}  // namespace util
