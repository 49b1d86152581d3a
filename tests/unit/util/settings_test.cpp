/*
 * Tests how settingsWith builds util::Settings from an environment map and a version: build-time
 * defaults from buildinfo, environment overrides, the update-check and browser flags, and paths
 * passed through unchanged.
 */
#include "util/settings.h"

#include <buildinfo.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/settings.h"

namespace {

using testing_store::settingsWith;

TEST(BuildSettings, BuildTimeValuesStandWithoutTheEnvironment) {
  // An empty map and a map of empty values must both give the same build-time settings.
  for (const std::map<std::string, std::string>& env : {
           std::map<std::string, std::string>{},
           // An empty variable counts as unset.
           std::map<std::string, std::string>{{"RIZEVEV_OIDC_ISSUER", ""},
                                              {"RIZEVEV_OIDC_CLIENT_ID", ""},
                                              {"RIZEVEV_OIDC_PORT", ""},
                                              {"RIZEVEV_API_URL", ""},
                                              {"RIZEVEV_API_INSECURE", ""},
                                              {"RIZEVEV_VERSION_MANIFEST_URL", ""},
                                              {"RIZEVEV_NO_UPDATE_CHECK", ""},
                                              {"CI", ""}},
       }) {
    SCOPED_TRACE(env.empty() ? "unset" : "empty");
    const util::Settings s = settingsWith(env, "2026.07.3");
    EXPECT_EQ(s.version, "2026.07.3");
    EXPECT_EQ(s.oidcIssuer, buildinfo::oidcIssuer);
    EXPECT_EQ(s.oidcClientID, buildinfo::oidcClientID);
    EXPECT_EQ(s.oidcPort, buildinfo::oidcPort);
    EXPECT_EQ(s.oidcRedirectURI, buildinfo::oidcRedirectURI);
    EXPECT_EQ(s.authSuccessURL, buildinfo::authSuccessURL);
    EXPECT_EQ(s.apiAddress, buildinfo::grpcBaseURL);
    // With no override, the origin is this generic label; when the API address comes from the
    // environment, the origin is the variable's name.
    EXPECT_EQ(s.apiAddressOrigin, "API address");
    EXPECT_EQ(s.apiTLS, buildinfo::grpcTLS);
    EXPECT_EQ(s.manifestURL, buildinfo::manifestURL);
    EXPECT_EQ(s.installURL, buildinfo::installURL);
    EXPECT_FALSE(s.updateCheckOff);
  }
}

TEST(BuildSettings, EnvironmentOverridesTheBuild) {
  const util::Settings s = settingsWith({
      {"RIZEVEV_OIDC_ISSUER", "http://127.0.0.1:5556"},
      {"RIZEVEV_OIDC_CLIENT_ID", "emulator"},
      {"RIZEVEV_OIDC_PORT", "19999"},
      {"RIZEVEV_API_URL", "127.0.0.1:8443"},
      {"RIZEVEV_API_INSECURE", "0"},  // any value
      {"RIZEVEV_VERSION_MANIFEST_URL", "http://127.0.0.1:8080/version.json"},
  });
  EXPECT_EQ(s.oidcIssuer, "http://127.0.0.1:5556");
  EXPECT_EQ(s.oidcClientID, "emulator");
  // The provider redirects to the port the callback listens on.
  EXPECT_EQ(s.oidcPort, "19999");
  // The redirect URI is rebuilt from the overridden port rather than taken from the build.
  EXPECT_EQ(s.oidcRedirectURI, "http://localhost:19999/callback");
  EXPECT_EQ(s.apiAddress, "127.0.0.1:8443");
  EXPECT_EQ(s.apiAddressOrigin, "RIZEVEV_API_URL");
  // Setting the insecure variable, even to 0, turns TLS off.
  EXPECT_FALSE(s.apiTLS);
  EXPECT_EQ(s.manifestURL, "http://127.0.0.1:8080/version.json");
  // Not overridable.
  EXPECT_EQ(s.authSuccessURL, buildinfo::authSuccessURL);
  EXPECT_EQ(s.installURL, buildinfo::installURL);
}

// Any non-empty value of either variable turns the check off, even false; with both empty the
// check stays on.
TEST(BuildSettings, ReleaseCheckIsOffUnderEitherVariable) {
  const struct {
    std::map<std::string, std::string> env;
    bool off;
  } cases[] = {
      {{{"RIZEVEV_NO_UPDATE_CHECK", "1"}}, true},
      {{{"RIZEVEV_NO_UPDATE_CHECK", "false"}}, true},  // any value
      {{{"CI", "true"}}, true},
      {{{"CI", ""}, {"RIZEVEV_NO_UPDATE_CHECK", ""}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsWith(c.env).updateCheckOff, c.off);
}

// A non-empty DISPLAY, WAYLAND_DISPLAY or BROWSER is enough on its own; with all three empty there
// is no display.
TEST(BuildSettings, ABrowserCanShowUnderADisplayOrBROWSER) {
  const struct {
    std::map<std::string, std::string> env;
    bool display;
  } cases[] = {
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"BROWSER", "w3m"}}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"BROWSER", ""}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsWith(c.env).browserDisplay, c.display);
}

// Values are copied as given, so a relative config directory stays relative and KUBECONFIG keeps
// its colon-separated list; with nothing set, every one of these fields is empty.
TEST(BuildSettings, DirectoriesAndFilesAreTakenAsGiven) {
  const util::Settings given = settingsWith({
      {"RIZEVEV_CONFIG_DIR", "rel/conf"},
      {"RIZEVEV_CACHE_DIR", "/cache"},
      {"XDG_CACHE_HOME", "/xdg"},
      {"HOME", "/home/u"},
      {"KUBECONFIG", "/a:/b"},
      {"SSL_CERT_FILE", "/ca.pem"},
  });
  EXPECT_EQ(given.configDir, "rel/conf");
  EXPECT_EQ(given.cacheDir, "/cache");
  EXPECT_EQ(given.xdgCacheHome, "/xdg");
  EXPECT_EQ(given.home, "/home/u");
  EXPECT_EQ(given.kubeconfig, "/a:/b");
  EXPECT_EQ(given.caFile, "/ca.pem");

  const util::Settings none = settingsWith({});
  for (const std::string* value : {&none.configDir, &none.cacheDir, &none.xdgCacheHome, &none.home,
                                   &none.kubeconfig, &none.caFile})
    EXPECT_EQ(*value, "");
}

}  // namespace
