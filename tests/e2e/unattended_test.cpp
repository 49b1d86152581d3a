// Sign-in without a person against the emulator: a service account's key file,
// a federated token file, and an access token from the environment. No run has
// a terminal, a browser opener or a display.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "emulator.h"
#include "support/jose.h"
#include "support/pki.h"
#include "util/base64.h"
#include "util/text.h"

namespace {

using e2e::slurp;
using e2e::spit;
using nlohmann::json;

// The issuer of the CI tokens. emulatorArgs pairs it with the JWKS of issuerKey, so only tokens
// carrying this iss and signed by that key are trusted; another iss is refused as untrusted.
constexpr const char* kIssuer = "https://ci.example.test";

// Wall-clock seconds since the epoch, the unit of the iat and exp claims.
long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Unattended : public e2e::PlatformSandbox {
 protected:
  // The key pair and its JWKS file are written before the base SetUp, so the file named in
  // emulatorArgs already exists when the sandbox uses it. The environment changes come after the
  // base SetUp.
  void SetUp() override {
    issuerDir = testsupport::makeTempDir();
    issuerKey = testsupport::makeKeyPair(emulator::Alg::RS256, "ci-1");
    testsupport::writeJWKS(issuerDir + "/jwks.json", {issuerKey});
    PlatformSandbox::SetUp();
    // Nothing could open a browser or ask anyone: no opener on PATH, no display, and
    // standard input is /dev/null.
    env["PATH"] = home + "/empty";
    // The program then shows times in UTC, as the fixed "...Z" expiry strings in these tests
    // expect.
    env["TZ"] = "UTC";
  }
  // The base teardown runs before the issuer directory is deleted, the reverse of the order in
  // SetUp.
  void TearDown() override {
    PlatformSandbox::TearDown();
    std::filesystem::remove_all(issuerDir);
  }
  // extraEmulatorArgs is appended after the trusted issuer, so a subclass that fills it before
  // SetUp adds its own flags.
  std::vector<std::string> emulatorArgs() const override {
    std::vector<std::string> args = {"--trusted-issuer",
                                     std::string(kIssuer) + "=" + issuerDir + "/jwks.json"};
    args.insert(args.end(), extraEmulatorArgs.begin(), extraEmulatorArgs.end());
    return args;
  }

  // A key file for a new key of `client`, written by the emulator.
  std::string keyFile(const std::string& client, const char* alg = "RS256") const {
    // The file name joins client and algorithm: keyFile("ci-rsa", "RS256") writes
    // home/keys/ci-rsa-RS256.json, the path the first test expects in the stored configuration.
    return keyFileOf(client + "-" + alg, "client_id=" + client + "&alg=" + alg);
  }
  // The key file home/keys/<name>.json that the emulator's knob writes for `query`.
  std::string keyFileOf(const std::string& name, const std::string& query) const {
    // The directory is created here because the emulator writes the file straight to this path.
    const std::string path = home + "/keys/" + name + ".json";
    std::filesystem::create_directories(home + "/keys");
    emulator->admin("service-account?" + query + "&path=" + path);
    return path;
  }

  // A CI system's token for `subject`, signed by the trusted issuer.
  std::string ciToken(const std::string& subject, long long lifetime = 600) const {
    // aud is the program's own client id. lifetime may be negative: -60 gives a token already
    // expired. A value of 2 gives one that expires during a 3-second sleep.
    const json claims = {{"iss", kIssuer},
                         {"sub", subject},
                         {"aud", emulator->env.at("RIZEVEV_OIDC_CLIENT_ID")},
                         {"iat", unixNow()},
                         {"exp", unixNow() + lifetime}};
    // The kid "ci-1" is the one the JWKS written in SetUp lists for issuerKey.
    return testsupport::signJWT(issuerKey, "ci-1", claims);
  }

  json stored() const { return json::parse(slurp(configPath())); }
  // The expiry of the stored access token as shown (TZ=UTC): the provider sends none.
  std::string tokenExpiry() const {
    // The claims are the second dot-separated segment. For "h.p.s", dot is 1 and the next dot is
    // 3, so the substring starts at 2 with length 3-1-1 = 1, giving "p". The optional returned by
    // the decoder is dereferenced without a check.
    const std::string token = accessToken();
    const size_t dot = token.find('.');
    const json claims = json::parse(
        *util::base64URLDecode(token.substr(dot + 1, token.find('.', dot + 1) - dot - 1)));
    return util::formatRFC3339Local(std::chrono::system_clock::time_point(
        std::chrono::seconds(claims["exp"].get<long long>())));
  }
  std::string accessToken() const {
    // Only the first stored account is read; tests that use this start from an empty configuration
    // or sign in once.
    const json account = stored()["accounts"][0];
    return slurp(cacheDir + "/oidc/" + account["accessTokenId"].get<std::string>());
  }
  size_t tokenFiles() const {
    // Zero when the directory is absent, as after the cache is removed or when nothing was ever
    // stored.
    if (!std::filesystem::exists(cacheDir + "/oidc")) return 0;
    // Every entry counts, including reservation files and directories, not only finished token
    // files.
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(cacheDir + "/oidc"),
                      std::filesystem::directory_iterator()));
  }

  // A temporary directory holding jwks.json. It is removed in TearDown.
  std::string issuerDir;
  emulator::SigningKey issuerKey;
  // Filled by UnattendedTLS before SetUp, so emulatorArgs carries its TLS flags.
  std::vector<std::string> extraEmulatorArgs;
};

TEST_F(Unattended, EachWayInSignsInAndListsProjects) {
  const std::string tokenFile = home + "/ci/token";
  // The federated cases read this file. The "federated flag" case names it relatively, as
  // "ci/token", and relies on the working directory being home.
  spit(tokenFile, ciToken("repo:acme/web:ref:refs/heads/main") + "\n");
  const struct Case {
    std::string name;
    std::vector<std::string> login;
    std::map<std::string, std::string> env;
    std::string user, stored;
  } cases[] = {
      {"key file RS256",
       {"auth", "login", "--key-file", keyFile("ci-rsa", "RS256")},
       {},
       "ci-rsa",
       R"("keyFile": ")" + home + "/keys/ci-rsa-RS256.json\""},
      {"key file ES256",
       {"auth", "login", "--key-file", keyFile("ci-ec", "ES256")},
       {},
       "ci-ec",
       R"("keyFile": ")" + home + "/keys/ci-ec-ES256.json\""},
      // The identity service's own key files: a machine user's, an application's.
      {"machine user's key",
       {"auth", "login", "--key-file", keyFileOf("m-ci", "type=serviceaccount&user_id=m-ci")},
       {},
       "m-ci",
       R"("keyFile": ")" + home + "/keys/m-ci.json\""},
      {"application's key",
       {"auth", "login", "--key-file", keyFileOf("app-ci", "type=application&client_id=app-ci")},
       {},
       "app-ci",
       R"("keyFile": ")" + home + "/keys/app-ci.json\""},
      // A relative path is stored as an absolute one: renewal runs anywhere.
      {"federated flag",
       {"auth", "login", "--federated-token-file", "ci/token"},
       {},
       "repo:acme/web:ref:refs/heads/main",
       R"("federatedTokenFile": ")" + tokenFile + "\""},
      {"federated variable",
       {"auth", "login"},
       {{"RIZEVEV_FEDERATED_TOKEN_FILE", tokenFile}},
       "repo:acme/web:ref:refs/heads/main",
       R"("federatedTokenFile": ")" + tokenFile + "\""},
  };
  // Each case starts without a configuration or cache, so its account is at index 0 and earlier
  // cases leave nothing behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(configDir);
    std::filesystem::remove_all(cacheDir);
    auto caseEnv = env;
    for (const auto& [k, v] : c.env) caseEnv[k] = v;
    // cwd is home so the relative "ci/token" resolves to tokenFile, which is the absolute path the
    // case expects stored.
    testsupport::RunOptions options{.args = c.login, .env = caseEnv, .cwd = home};
    auto login = testsupport::run(testsupport::binaryPath("rizevev"), options);
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "");
    // Sign-in reports go to stderr; stdout stays empty.
    EXPECT_EQ(login.err, "\n✓ Authentication successful!\n\nℹ Logged in as: " + c.user + "\n\n");
    EXPECT_EQ(stored()["accounts"][0]["user"], c.user);
    EXPECT_NE(slurp(configPath()).find(c.stored), std::string::npos) << slurp(configPath());
    // None of these ways yields a refresh token: renewal goes back to the key or token file
    // instead.
    EXPECT_FALSE(stored()["accounts"][0].contains("refreshTokenId"));
    auto projects = run({"projects", "list"});
    EXPECT_EQ(projects.status, 0) << projects.err;
    EXPECT_NE(projects.out.find("ID"), std::string::npos) << projects.out;

    // The same token, from the environment: nothing stored, nothing read.
    const std::string token = accessToken();
    std::filesystem::remove_all(configDir);
    std::filesystem::remove_all(cacheDir);
    env["RIZEVEV_ACCESS_TOKEN"] = token;
    // "--account nobody" names no stored account, and both directories were just removed. The run
    // still succeeds because the environment token is used.
    auto viaEnv = run({"projects", "list", "--account", "nobody"});
    // Erased at once so the next case signs in from its own credentials.
    env.erase("RIZEVEV_ACCESS_TOKEN");
    EXPECT_EQ(viaEnv.status, 0) << viaEnv.err;
    EXPECT_EQ(viaEnv.out, projects.out);
    EXPECT_FALSE(std::filesystem::exists(configDir));
    EXPECT_FALSE(std::filesystem::exists(cacheDir));
  }
}

// Born expired, the access token is renewed at the first call: by a new assertion,
// or by exchanging the file again, whose token the CI system has meanwhile replaced.
TEST_F(Unattended, ExpiredTokensAreRenewedWithoutAPerson) {
  const std::string tokenFile = home + "/ci/token";
  const struct Case {
    std::string name;
    std::vector<std::string> login;
    std::string grant;
  } cases[] = {
      {"key file", {"auth", "login", "--key-file", keyFile("ci-bot")}, "client_credentials"},
      {"federated",
       {"auth", "login", "--federated-token-file", tokenFile},
       "urn:ietf:params:oauth:grant-type:token-exchange"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(configDir);
    std::filesystem::remove_all(cacheDir);
    // The CI token is good for the sign-in only.
    spit(tokenFile, ciToken("ci-subject", 2));
    // Access tokens from this sign-in are born expired. The TTL goes back to 3600 so the renewed
    // token is valid.
    emulator->admin("access-token-ttl?seconds=-60");
    ASSERT_EQ(run(c.login).status, 0);
    emulator->admin("access-token-ttl?seconds=3600");
    const std::string expired = accessToken();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    spit(tokenFile, ciToken("ci-subject"));

    auto projects = run({"projects", "list"});
    EXPECT_EQ(projects.status, 0) << projects.err;
    EXPECT_EQ(projects.err, "");
    EXPECT_NE(accessToken(), expired);
    // Two grants: the sign-in and the one renewal done by projects list.
    EXPECT_EQ(emulator->tokenGrants(c.grant), 2);
    // The renewed token replaces the old file rather than sitting beside it.
    EXPECT_EQ(tokenFiles(), 1u);

    // kubectl's credential renews the same way.
    emulator->admin("access-token-ttl?seconds=-60");
    ASSERT_EQ(run(c.login).status, 0);
    emulator->admin("access-token-ttl?seconds=3600");
    auto credential = run({"auth", "get-token"});
    EXPECT_EQ(credential.status, 0) << credential.err;
    EXPECT_NE(credential.out.find(accessToken()), std::string::npos);
    // Four: the second sign-in and the renewal done by get-token, added to the earlier two.
    EXPECT_EQ(emulator->tokenGrants(c.grant), 4);
  }
}

// A failed renewal ends the command: no browser, no question; the platform's
// refusal stays the cause, and the way to sign in again is the account's own.
TEST_F(Unattended, AFailedRenewalEndsTheCommand) {
  const std::string key = keyFile("ci-bot");
  emulator->admin("access-token-ttl?seconds=-60");
  ASSERT_EQ(run({"auth", "login", "--key-file", key}).status, 0);
  // With the key file gone, the born-expired session cannot be renewed.
  std::filesystem::remove(key);
  auto projects = run({"projects", "list"});
  EXPECT_EQ(projects.status, 1);
  // The message keeps the cause and suggests signing in again with the same key path.
  EXPECT_EQ(projects.err,
            "\n✗ Error fetching projects: session expired and refresh failed: key "
            "file " +
                key +
                ": no such file or directory\n\nℹ The platform "
                "refused the session. Sign in again with 'rizevev auth login "
                "--key-file " +
                key + "', then repeat the command.\n");
  auto credential = run({"auth", "get-token"});
  EXPECT_EQ(credential.status, 1);
  // get-token reports the same cause in its own wording.
  EXPECT_EQ(credential.err, "\n✗ Session expired and refresh failed: key file " + key +
                                ": no such file or directory\nPlease run 'veskctl auth login "
                                "--key-file " +
                                key + "' to re-authenticate.\n");
  auto status = run({"auth", "status"});
  // Status exits 1 because the active account's session can no longer be renewed.
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err,
            "\n✗ The session of ci-bot cannot be renewed. Please run 'veskctl auth "
            "login --key-file " +
                key + "' to re-authenticate.\n");
}

TEST_F(Unattended, TheEnvironmentTokenIsNeverRenewed) {
  // 2020-01-01T00:00:00Z; the test runs in UTC.
  const json expiredClaims = {{"sub", "ci"}, {"exp", 1577836800}};
  const std::string expired = testsupport::signJWT(issuerKey, "ci-1", expiredClaims);
  env["RIZEVEV_ACCESS_TOKEN"] = expired;
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"projects", "list"}, {"auth", "get-token"}, {"kubernetes", "get-token"}}) {
    SCOPED_TRACE(command[0]);
    auto r = run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "\n✗ The token in RIZEVEV_ACCESS_TOKEN expired at 2020-01-01T00:00:00Z; it is never "
              "renewed: set a new one\n");
  }
  EXPECT_FALSE(std::filesystem::exists(configDir));
  EXPECT_FALSE(std::filesystem::exists(cacheDir));

  // Not expired, but not the platform's: the API's refusal is final.
  const json foreignClaims = {{"sub", "ci"}, {"exp", unixNow() + 600}};
  env["RIZEVEV_ACCESS_TOKEN"] = testsupport::signJWT(issuerKey, "ci-1", foreignClaims);
  // The token passes the local expiry check but is signed by a key the platform does not issue.
  // The API refuses it, and no renewal is tried, as the refresh_token count of 0 shows.
  auto rejected = run({"projects", "list"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err,
            "\n✗ Error fetching projects: the token in RIZEVEV_ACCESS_TOKEN was rejected or has "
            "expired; it is never renewed: set a new one\n");
  EXPECT_EQ(emulator->tokenGrants("refresh_token"), 0);

  // kubectl's credential: the expiry from the token's "exp" (2100-01-01T00:00:00Z), none
  // for an opaque token.
  const json lastingClaims = {{"sub", "ci"}, {"exp", 4102444800}};
  const std::string lasting = testsupport::signJWT(issuerKey, "ci-1", lastingClaims);
  env["RIZEVEV_ACCESS_TOKEN"] = lasting;
  // For a JWT, the ExecCredential carries an expirationTimestamp taken from exp.
  auto jwt = run({"auth", "get-token"});
  EXPECT_EQ(jwt.status, 0) << jwt.err;
  EXPECT_EQ(
      jwt.out,
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"expirationTimestamp":"2100-01-01T00:00:00Z","token":")" +
          lasting + "\"}}\n");
  env["RIZEVEV_ACCESS_TOKEN"] = "opaque-token";
  // An opaque token has no expiry to read, so the credential has no expirationTimestamp.
  auto opaque = run({"auth", "get-token"});
  EXPECT_EQ(opaque.status, 0) << opaque.err;
  EXPECT_EQ(
      opaque.out,
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"opaque-token"}})"
      "\n");
}

// With the environment token only a command that stores something writes: a default
// project, or a sign-in kept for later runs, creates the configuration it needs.
TEST_F(Unattended, WithTheEnvironmentTokenTheStoringCommandsStillStore) {
  env["RIZEVEV_ACCESS_TOKEN"] = "opaque-token";
  // Even with the environment token in use, setting a project creates the configuration it needs.
  auto set = run({"config", "set", "project", "proj-ci"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(stored()["projectId"], "proj-ci");
  // Signing in keeps the project that was already stored.
  auto login = run({"auth", "login", "--key-file", keyFile("ci-rsa")});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(stored()["accounts"][0]["user"], "ci-rsa");
  EXPECT_EQ(stored()["projectId"], "proj-ci");
  std::filesystem::remove_all(configDir);
  // The configuration was removed just before, yet unset still succeeds and writes a new one.
  auto unset = run({"config", "unset", "project"});
  EXPECT_EQ(unset.status, 0) << unset.err;
  // stored() returns a temporary, and operator[] on it yields null whether the key is null or
  // absent, so either passes.
  EXPECT_EQ(stored()["projectId"], nullptr);
}

// Each refused at the provider or before it, with its reason; nothing is stored.
TEST_F(Unattended, RefusedCredentialsStoreNothing) {
  const std::string key = keyFile("ci-bot");
  // Registers other-bot with the provider, so the other-client case is refused for the kid, not
  // for an unknown client.
  keyFile("other-bot");
  const std::string keys = home + "/keys/";
  // Copies ci-bot's key file, or the one given in from, applies one change and writes it with mode
  // 0600. Only the intended fault differs from a good file.
  auto rewritten = [&](const std::string& name, const std::function<void(json&)>& change,
                       const std::string& from = "") {
    json document = json::parse(slurp(from.empty() ? key : from));
    change(document);
    const std::string path = keys + name;
    spit(path, document.dump());
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  };
  // An unchanged copy, then group read is added: 0600 becomes 0640, the mode quoted in the
  // expected reason.
  const std::string groupReadable = rewritten("group.json", [](json&) {});
  std::filesystem::permissions(groupReadable, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  // Only client_id changes, so the kid still belongs to ci-bot and the provider says it is not a
  // key of other-bot.
  const std::string otherClient =
      rewritten("other.json", [](json& d) { d["client_id"] = "other-bot"; });
  // ci-bot's key id with another client's key.
  const std::string wrongKey = rewritten("wrong.json", [&](json& d) {
    // Keeps ci-bot's key id but signs with third-bot's key, so the provider reports an invalid
    // signature.
    d["private_key"] = json::parse(slurp(keyFile("third-bot")))["private_key"];
  });
  const std::string notServiceAccount =
      rewritten("type.json", [](json& d) { d["type"] = "authorized_user"; });
  // A machine user's key: under a key id the provider does not know, for a user it does
  // not know (whose id, echoed in the refusal, would restyle a terminal), and broken.
  const std::string machine = keyFileOf("m-bot", "type=serviceaccount&user_id=m-bot");
  // These three cases start from the machine user's file through from, not from ci-bot's.
  const std::string unknownKid = rewritten(
      "kid.json", [](json& d) { d["keyId"] = "k-0"; }, machine);
  const std::string unknownUser = rewritten(
      "user.json", [](json& d) { d["userId"] = "m-\x1b[31mbot"; }, machine);
  const std::string brokenKey = rewritten(
      "broken.json", [](json& d) { d["key"] = d["key"].get<std::string>().substr(0, 900); },
      machine);

  const std::string ci = ciToken("ci-subject");
  // Another subject under the trusted issuer's signature.
  const json otherSubject = {
      {"iss", kIssuer}, {"sub", "admin"}, {"aud", "x"}, {"exp", unixNow() + 600}};
  // dot ends the header and second ends the payload. The tampered token keeps the original header
  // and signature around a new payload, so the signature no longer matches.
  const auto dot = ci.find('.'), second = ci.find('.', dot + 1);
  const std::string tampered =
      ci.substr(0, dot + 1) + util::base64URLEncode(otherSubject.dump()) + ci.substr(second);
  // Same kid "ci-1" but a different key pair and a foreign iss, so only the issuer check can
  // decide.
  const auto stranger = testsupport::makeKeyPair(emulator::Alg::RS256, "ci-1");
  const json strangerClaims = {
      {"iss", "https://elsewhere.test"}, {"sub", "x"}, {"exp", unixNow() + 600}};
  spit(home + "/ci/tampered", tampered);
  spit(home + "/ci/untrusted", testsupport::signJWT(stranger, "ci-1", strangerClaims));

  const struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"group-readable key file",
       {"--key-file", groupReadable},
       "key file " + groupReadable +
           ": group or others may access it (mode 0640); it must be 0600 or stricter"},
      {"an unknown type",
       {"--key-file", notServiceAccount},
       "key file " + notServiceAccount +
           ": \"type\" is not \"service_account\", \"serviceaccount\" or \"application\""},
      {"a machine user's unknown key id",
       {"--key-file", unknownKid},
       "signing in with key file " + unknownKid +
           ": oauth2: \"invalid_grant\" \"the assertion's kid is not a key of machine user "
           "m-bot\""},
      {"an unknown machine user",
       {"--key-file", unknownUser},
       "signing in with key file " + unknownUser +
           ": oauth2: \"invalid_grant\" \"the assertion's iss m-^[[31mbot is not a registered "
           "machine user\""},
      // The key is not quoted, not even in part.
      {"a broken key",
       {"--key-file", brokenKey},
       "key file " + brokenKey + ": private key: not a PEM private key"},
      {"another client's key",
       {"--key-file", otherClient},
       "signing in with key file " + otherClient +
           ": oauth2: \"invalid_client\" \"the assertion's kid is not a key of client "
           "other-bot\""},
      {"a wrong key",
       {"--key-file", wrongKey},
       "signing in with key file " + wrongKey +
           ": oauth2: \"invalid_client\" \"the assertion's signature is invalid\""},
      {"tampered federated token",
       {"--federated-token-file", home + "/ci/tampered"},
       "exchanging federated token file " + home +
           "/ci/tampered: oauth2: \"invalid_grant\" \"the subject token's signature is "
           "invalid\""},
      {"untrusted issuer",
       {"--federated-token-file", home + "/ci/untrusted"},
       "exchanging federated token file " + home +
           "/ci/untrusted: oauth2: \"invalid_grant\" \"the subject token's issuer is not "
           "trusted\""},
      {"both flags",
       {"--key-file", key, "--federated-token-file", home + "/ci/forged"},
       "--key-file and --federated-token-file exclude each other"},
  };
  // Each refusal exits 1 with empty stdout and one "Login failed" line. The configuration keeps an
  // empty accounts array and no token file exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\n✗ Login failed: " + c.reason + "\n");
    EXPECT_EQ(stored()["accounts"], json::array());
    EXPECT_EQ(tokenFiles(), 0u);
  }
}

TEST_F(Unattended, AuthStatus) {
  // An empty variable counts as unset, so nobody is signed in.
  env["RIZEVEV_ACCESS_TOKEN"] = "";
  auto nobody = run({"auth", "status"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.out, "");
  EXPECT_EQ(nobody.err, "\n✗ Not authenticated. Please run 'veskctl auth login' first.\n");
  env.erase("RIZEVEV_ACCESS_TOKEN");

  // Valid, then expired but renewable by the key file.
  const std::string key = keyFile("ci-bot");
  ASSERT_EQ(run({"auth", "login", "--key-file", key}).status, 0);
  ASSERT_EQ(run({"config", "set", "project", "proj-1"}).status, 0);
  auto valid = run({"auth", "status"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  // The provider sends no expiry, so the expected time comes from the stored token's own exp
  // claim.
  const std::string expiry = tokenExpiry();
  EXPECT_EQ(valid.out, "* ci-bot (key file " + key + "): valid until " + expiry +
                           "\nDefault project: proj-1\n");
  EXPECT_EQ(valid.err, "");

  emulator->admin("access-token-ttl?seconds=-60");
  // Signing in again with the TTL at -60 gives an expired token. Status still exits 0 because the
  // key file can renew it ("renewable": true).
  ASSERT_EQ(run({"auth", "login", "--key-file", key}).status, 0);
  const std::string past = tokenExpiry();
  auto expired = run({"auth", "status", "-o", "json"});
  EXPECT_EQ(expired.status, 0) << expired.err;
  EXPECT_EQ(expired.out, R"({
  "accounts": [
    {
      "user": "ci-bot",
      "active": true,
      "credential": "key-file",
      "file": ")" + key + R"(",
      "token": "expired",
      "expiry": ")" + past + R"(",
      "renewable": true
    }
  ],
  "projectId": "proj-1"
}
)");

  // The environment's token comes first, as the one in use.
  const json claims = {{"sub", "ci"}, {"exp", 1577836800}};
  // The environment token is listed first and marked with "*" as the one in use. The stored
  // account follows, and status exits 1 because the token in use has expired.
  env["RIZEVEV_ACCESS_TOKEN"] = testsupport::signJWT(issuerKey, "ci-1", claims);
  auto environment = run({"auth", "status"});
  EXPECT_EQ(environment.status, 1);
  EXPECT_EQ(environment.out,
            "* ci (environment token RIZEVEV_ACCESS_TOKEN): expired at 2020-01-01T00:00:00Z\n"
            "  ci-bot (key file " +
                key + "): expired at " + past +
                ", renewed when next used\nDefault project: proj-1\n");
  EXPECT_EQ(environment.err,
            "\n✗ The token in RIZEVEV_ACCESS_TOKEN expired at 2020-01-01T00:00:00Z; it is never "
            "renewed: set a new one\n");
}

// Grant types as the emulator's tokenGrants counts them.
constexpr const char* kExchange = "urn:ietf:params:oauth:grant-type:token-exchange";
constexpr const char* kJwtBearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// A job token that is no regular file could block the read for ever (a FIFO), or be
// whatever the renewing process's input then is (/dev/stdin): refused at once, before
// anything is sent, at sign-in and at renewal, when the store lock is held.
TEST_F(Unattended, AJobTokenThatIsNoRegularFileIsRefusedAtOnce) {
  std::filesystem::create_directories(home + "/ci");
  const std::string fifo = home + "/ci/fifo";
  // Opening a FIFO for reading blocks until a writer appears, so reading it would hang the
  // sign-in.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, the process's standard input, a character device and a directory: four things that are
  // not regular files.
  const std::string cases[] = {fifo, "/dev/stdin", "/dev/null", home + "/ci"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    auto r = run({"auth", "login", "--federated-token-file", path});
    // Staying under 10 seconds shows the FIFO was never opened for a blocking read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ Login failed: federated token file " + path + ": not a regular file\n");
    EXPECT_EQ(stored()["accounts"], json::array());
  }
  // None of the four reached the provider.
  EXPECT_EQ(emulator->tokenGrants(kExchange), 0);

  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  emulator->admin("access-token-ttl?seconds=-60");
  ASSERT_EQ(run({"auth", "login", "--federated-token-file", tokenFile}).status, 0);
  std::filesystem::remove(tokenFile);
  // The sign-in spent one exchange grant. The file is then replaced by a FIFO, so renewal must
  // refuse it while leaving the count at 1.
  ASSERT_EQ(mkfifo(tokenFile.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  auto renewal = run({"auth", "get-token"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(renewal.status, 1);
  EXPECT_EQ(renewal.err, "\n✗ Session expired and refresh failed: federated token file " +
                             tokenFile + ": not a regular file\nPlease run 'veskctl auth login " +
                             "--federated-token-file " + tokenFile + "' to re-authenticate.\n");
  EXPECT_EQ(emulator->tokenGrants(kExchange), 1);
}

// A key-file account's token files are a cache: whatever became of them (a cleared
// ~/.cache included), the account renews from its key. Renewal still refuses a
// credential file that now signs in as someone else.
TEST_F(Unattended, AnAccountRenewsFromItsFileWhateverBecameOfItsTokenFile) {
  const std::string key = keyFile("ci-bot");
  ASSERT_EQ(run({"auth", "login", "--key-file", key}).status, 0);
  // Reads the id from the current configuration on each call, so each case spoils the file
  // currently named.
  auto tokenPath = [&] {
    return cacheDir + "/oidc/" + stored()["accounts"][0]["accessTokenId"].get<std::string>();
  };
  const struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"removed", [](const std::string& path) { std::filesystem::remove(path); }},
      {"a directory",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
      {"a FIFO",
       [](const std::string& path) {
         std::filesystem::remove(path);
         mkfifo(path.c_str(), 0600);
       }},
      {"over the size limit",
       [](const std::string& path) { spit(path, std::string(2 << 20, 'x')); }},
      {"garbage", [](const std::string& path) { spit(path, "garbage"); }},
      {"the cache cleared", [&](const std::string&) { std::filesystem::remove_all(cacheDir); }},
  };
  int grants = emulator->tokenGrants("client_credentials");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(tokenPath());
    auto projects = run({"projects", "list"});
    EXPECT_EQ(projects.status, 0) << projects.err;
    // Each spoiled cache costs exactly one new grant. The next pass's ++grants also proves
    // get-token spent none.
    EXPECT_EQ(emulator->tokenGrants("client_credentials"), ++grants);
    auto credential = run({"kubernetes", "get-token"});
    EXPECT_EQ(credential.status, 0) << credential.err;
    EXPECT_NE(credential.out.find(accessToken()), std::string::npos);
  }

  // The same file, now a job token of another subject.
  ASSERT_EQ(run({"auth", "logout"}).status, 0);
  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  emulator->admin("access-token-ttl?seconds=-60");
  ASSERT_EQ(run({"auth", "login", "--federated-token-file", tokenFile}).status, 0);
  // Renewal reads a token for another subject and refuses it rather than signing in as someone
  // else.
  spit(tokenFile, ciToken("someone-else"));
  auto swapped = run({"auth", "get-token"});
  EXPECT_EQ(swapped.status, 1);
  EXPECT_EQ(swapped.err, "\n✗ Session expired and refresh failed: the federated token file " +
                             tokenFile +
                             " now signs in as \"someone-else\", not \"ci-subject\"\n"
                             "Please run 'veskctl auth login --federated-token-file " +
                             tokenFile + "' to re-authenticate.\n");
}

// Renewal makes room before it spends an assertion or a job token: on a full disk
// it asks the provider nothing and says what it could not reserve; with 64 KiB free
// (room for what the program accepts, not more), it works.
TEST_F(Unattended, RenewalOnAFullDiskSpendsNothing) {
  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  const struct Case {
    std::vector<std::string> login;
    std::string grant;
  } cases[] = {
      {{"auth", "login", "--key-file", keyFile("ci-bot")}, "client_credentials"},
      {{"auth", "login", "--federated-token-file", tokenFile}, kExchange},
  };
  auto shell = env;
  // The script needs the system's tools, which the fixture's empty PATH hides.
  shell["PATH"] = "/usr/bin:/bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grant);
    std::filesystem::remove_all(configDir);
    std::filesystem::remove_all(cacheDir);
    emulator->admin("access-token-ttl?seconds=-60");
    ASSERT_EQ(run(c.login).status, 0);
    emulator->admin("access-token-ttl?seconds=3600");
    const int grants = emulator->tokenGrants(c.grant);
    // The script runs get-token twice: on a filled disk, with stderr kept in full.err, and with 64
    // KiB left. It echoes each exit status.
    auto r = e2e::onSmallDisk(shell, cacheDir,
                              "fill; \"$RZ\" kubernetes get-token >/dev/null 2>\"$HOME/full.err\";"
                              " echo \"full: $?\"; leave 64;"
                              " \"$RZ\" kubernetes get-token >/dev/null; echo \"room: $?\"");
    SKIP_WITHOUT_SMALL_DISK(r);
    EXPECT_EQ(r.out, "full: 1\nroom: 0\n") << r.err;
    EXPECT_NE(slurp(home + "/full.err")
                  .find("failed to save refreshed tokens: failed to save access token: failed to "
                        "reserve 16 KiB for a token file: write "),
              std::string::npos)
        << slurp(home + "/full.err");
    // Only the second run spent a grant; the full-disk run asked the provider nothing.
    EXPECT_EQ(emulator->tokenGrants(c.grant), grants + 1);
  }
}

// RIZEVEV_KEY_FILE and RIZEVEV_FEDERATED_TOKEN_FILE are the credential of the run:
// nothing is read from or written to a configuration, which here cannot even be
// made. The token is cached, so a second command spends no second grant; without a
// cache that can be made, each command spends one and still works.
TEST_F(Unattended, PerRunCredentialsStoreNothing) {
  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  // A regular file, so no directory can be made under it: blocker/config and blocker/cache can
  // never exist.
  spit(home + "/blocker", "");
  const struct Case {
    std::string variable, file, grant, kind;
  } cases[] = {
      {"RIZEVEV_KEY_FILE", keyFile("ci-bot"), "client_credentials", "run-key-file"},
      // The identity service's own key files, in the form it writes (PKCS#1) and PKCS#8.
      {"RIZEVEV_KEY_FILE", keyFileOf("m-1", "type=serviceaccount&user_id=m-1"), kJwtBearer,
       "run-key-file"},
      {"RIZEVEV_KEY_FILE", keyFileOf("m-8", "type=serviceaccount&user_id=m-8&pem=pkcs8"),
       kJwtBearer, "run-key-file"},
      {"RIZEVEV_KEY_FILE", keyFileOf("app", "type=application&client_id=app"), "client_credentials",
       "run-key-file"},
      {"RIZEVEV_FEDERATED_TOKEN_FILE", tokenFile, kExchange, "run-federated"},
  };
  env["RIZEVEV_CONFIG_DIR"] = home + "/blocker/config";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(cacheDir);
    env["RIZEVEV_CACHE_DIR"] = cacheDir;
    env[c.variable] = c.file;
    const int grants = emulator->tokenGrants(c.grant);
    // --verbose adds debug output, which the key check below searches.
    auto first = run({"projects", "list", "-o", "json", "--verbose"});
    EXPECT_EQ(first.status, 0) << first.err;
    // The key itself is in no debug line and no file of ours.
    if (c.variable == "RIZEVEV_KEY_FILE") {
      const json document = json::parse(slurp(c.file));
      // Identity service files hold the PEM under "key", the others under "private_key". If
      // neither exists, pem is empty, find gives npos and npos + 1 is 0, so substr returns nothing
      // and the size assertion fails.
      const std::string pem = document.value("key", document.value("private_key", ""));
      // 40 characters from the line after the PEM header, a piece of the key body.
      const std::string secret = pem.substr(pem.find('\n') + 1, 40);
      ASSERT_EQ(secret.size(), 40u);
      EXPECT_EQ(first.err.find(secret), std::string::npos);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(cacheDir)) {
        if (entry.is_regular_file()) {
          EXPECT_EQ(slurp(entry.path().string()).find(secret), std::string::npos) << entry.path();
        }
      }
    }
    // The second command uses the cached token: still one grant in total and one token file.
    auto token = run({"auth", "token"});
    EXPECT_EQ(token.status, 0) << token.err;
    EXPECT_EQ(emulator->tokenGrants(c.grant), grants + 1);
    EXPECT_EQ(tokenFiles(), 1u);
    auto status = run({"auth", "status", "-o", "json"});
    EXPECT_EQ(status.status, 0) << status.err;
    const json shown = json::parse(status.out)["accounts"];
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["credential"], c.kind) << status.out;
    EXPECT_EQ(shown[0]["token"], "per-run") << status.out;

    // The cache now cannot be made, so each of the two runs spends a grant: grants + 3 in all.
    env["RIZEVEV_CACHE_DIR"] = home + "/blocker/cache";
    for (int i = 0; i < 2; ++i) {
      auto uncached = run({"projects", "list", "-o", "json"});
      EXPECT_EQ(uncached.status, 0) << uncached.err;
      EXPECT_EQ(uncached.out, first.out);
    }
    EXPECT_EQ(emulator->tokenGrants(c.grant), grants + 3);
    // Removed so the next case's variable is the only credential in the environment.
    env.erase(c.variable);
  }
  EXPECT_FALSE(std::filesystem::exists(configDir));
}

// The environment's credentials come before the stored account, in their order, and
// `auth login` with a flag still stores an account.
TEST_F(Unattended, TheEnvironmentsCredentialsComeFirstInTheirOrder) {
  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  const std::string key = keyFile("run-bot");
  // stored-bot is the stored account; run-bot's key is given only through the environment.
  ASSERT_EQ(run({"auth", "login", "--key-file", keyFile("stored-bot")}).status, 0);
  const std::string config = slurp(configPath());
  const struct Case {
    std::map<std::string, std::string> set;
    std::string kind, file;
  } cases[] = {
      {{}, "key-file", home + "/keys/stored-bot-RS256.json"},
      {{{"RIZEVEV_FEDERATED_TOKEN_FILE", tokenFile}}, "run-federated", tokenFile},
      {{{"RIZEVEV_FEDERATED_TOKEN_FILE", tokenFile}, {"RIZEVEV_KEY_FILE", key}},
       "run-key-file",
       key},
      {{{"RIZEVEV_FEDERATED_TOKEN_FILE", tokenFile},
        {"RIZEVEV_KEY_FILE", key},
        {"RIZEVEV_ACCESS_TOKEN", "opaque"}},
       "environment",
       ""},
      // Empty is unset: a CI script's variable that was never filled in.
      {{{"RIZEVEV_KEY_FILE", ""}, {"RIZEVEV_ACCESS_TOKEN", ""}},
       "key-file",
       home + "/keys/stored-bot-RS256.json"},
  };
  for (const auto& c : cases) {
    // Each case adds its variables to a copy-saved env and restores it afterwards. insert does not
    // overwrite, which works only because no key is present beforehand.
    auto withSet = env;
    env.insert(c.set.begin(), c.set.end());
    auto r = run({"auth", "status", "-o", "json", "-a", "stored-bot"});
    // Empty stdout is parsed as "{}", so a failed run shows up as a mismatched field instead of a
    // parse exception.
    const json status = json::parse(r.out.empty() ? "{}" : r.out);
    EXPECT_EQ(status["accounts"][0]["credential"], c.kind) << r.out << r.err;
    // The environment token has no file field, hence the expected "".
    EXPECT_EQ(status["accounts"][0].value("file", ""), c.file);
    env = withSet;
  }
  EXPECT_EQ(slurp(configPath()), config);
}

// What `auth status` exits with: 0 only when the credential in use can be sent and is
// valid, renews itself, or cannot be judged here; --check asks the platform.
TEST_F(Unattended, AuthStatusExitsOneWhenTheCredentialCannotServe) {
  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  const std::string gone = keyFile("gone-bot");
  emulator->admin("access-token-ttl?seconds=-60");
  // ci-subject and gone-bot sign in with born-expired tokens. ci-bot, signed in last with a valid
  // token, becomes the active account.
  ASSERT_EQ(run({"auth", "login", "--federated-token-file", tokenFile}).status, 0);
  ASSERT_EQ(run({"auth", "login", "--key-file", gone}).status, 0);
  emulator->admin("access-token-ttl?seconds=3600");
  ASSERT_EQ(run({"auth", "login", "--key-file", keyFile("ci-bot")}).status, 0);
  std::filesystem::remove(gone);
  // gone-bot's key is removed and the job token is rewritten already expired, so neither account
  // can renew.
  spit(tokenFile, ciToken("ci-subject", -60));
  const struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> set;
    int status;
    std::string line, err;
  } cases[] = {
      {"opaque environment token",
       {},
       {{"RIZEVEV_ACCESS_TOKEN", "opaque"}},
       0,
       "* RIZEVEV_ACCESS_TOKEN (environment token RIZEVEV_ACCESS_TOKEN): not checked (its "
       "expiry is unknown; --check asks the platform)",
       ""},
      {"token that no request can carry",
       {},
       {{"RIZEVEV_ACCESS_TOKEN", "op\x01aque"}},
       1,
       "* RIZEVEV_ACCESS_TOKEN (environment token RIZEVEV_ACCESS_TOKEN): unusable (it holds "
       "characters that no request can carry)",
       "\n✗ The token of RIZEVEV_ACCESS_TOKEN can never be sent. Set a new token in "
       "RIZEVEV_ACCESS_TOKEN.\n"},
      {"opaque token refused by the platform",
       {"--check"},
       {{"RIZEVEV_ACCESS_TOKEN", "opaque"}},
       1,
       "* RIZEVEV_ACCESS_TOKEN (environment token RIZEVEV_ACCESS_TOKEN): not checked (its "
       "expiry is unknown; --check asks the platform)",
       "\n✗ The platform refuses the credential: the token in RIZEVEV_ACCESS_TOKEN was "
       "rejected or has expired; it is never renewed: set a new one\n"},
      {"expired job token file",
       {"-a", "ci-subject"},
       {},
       1,
       "* ci-subject (federated token file " + tokenFile + "): expired at ",
       "\n✗ The session of ci-subject cannot be renewed. Please run 'veskctl auth login "
       "--federated-token-file " +
           tokenFile + "' to re-authenticate.\n"},
      {"key file gone",
       {"-a", "gone-bot"},
       {},
       1,
       "  ci-subject (federated token file " + tokenFile + "): expired at ",
       "\n✗ The session of gone-bot cannot be renewed. Please run 'veskctl auth login "
       "--key-file " +
           gone + "' to re-authenticate.\n"},
      {"key file accepted by the platform",
       {"-a", "ci-bot", "--check"},
       {},
       0,
       "  ci-subject (federated token file " + tokenFile + "): expired at ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto withSet = env;
    env.insert(c.set.begin(), c.set.end());
    std::vector<std::string> args = {"auth", "status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    // env is restored before the checks, so the next case starts clean.
    env = withSet;
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the first line is compared. ci-subject is listed first: with "*" when -a selects it,
    // indented otherwise.
    EXPECT_TRUE(r.out.starts_with(c.line)) << r.out;
    // The platform line appears only for the last case: the only one that both exits 0 and ends
    // with --check.
    EXPECT_EQ(r.out.find("Platform: accepts the credential\n") != std::string::npos,
              c.status == 0 && !c.args.empty() && c.args.back() == "--check")
        << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

// `auth token`: the access token in effect and a newline, nothing else; renewed
// first when it has expired.
TEST_F(Unattended, AuthTokenPrintsExactlyTheToken) {
  emulator->admin("access-token-ttl?seconds=-60");
  ASSERT_EQ(run({"auth", "login", "--key-file", keyFile("ci-bot")}).status, 0);
  emulator->admin("access-token-ttl?seconds=3600");
  const std::string expired = accessToken();
  auto renewed = run({"auth", "token"});
  EXPECT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_NE(accessToken(), expired);
  EXPECT_EQ(renewed.out, accessToken() + "\n");
  EXPECT_EQ(renewed.err, "");
  auto valid = run({"auth", "token"});
  // A second call finds the renewed token valid and prints it unchanged.
  EXPECT_EQ(valid.out, renewed.out);

  env["RIZEVEV_ACCESS_TOKEN"] = "opaque-token";
  // The environment token is printed as given, even an opaque one.
  EXPECT_EQ(run({"auth", "token"}).out, "opaque-token\n");
  env.erase("RIZEVEV_ACCESS_TOKEN");
  ASSERT_EQ(run({"auth", "logout"}).status, 0);
  auto nobody = run({"auth", "token"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.out, "");
  EXPECT_EQ(nobody.err, "\n✗ Not authenticated. Please run 'veskctl auth login' first.\n");
}

// Every line `auth login` fails with shows a path from outside inert.
TEST_F(Unattended, EveryLoginFailureShowsTheGivenPathInert) {
  const std::string evil = home + "/evil\x1b]0;owned\x07\x1b[2J";
  // The ESC and BEL bytes of evil appear in caret form, as ^[ and ^G.
  const std::string shown = home + "/evil^[]0;owned^G^[[2J";
  std::filesystem::create_directories(evil);
  spit(evil + "/open.json", R"({"type":"service_account"})");
  // 0644 makes the permissions check refuse open.json.
  chmod((evil + "/open.json").c_str(), 0644);
  spit(evil + "/plain.json", "not json");
  // 0600 passes that check, so the refusal comes from JSON parsing.
  chmod((evil + "/plain.json").c_str(), 0600);
  spit(evil + "/token", "not a jwt");
  const struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--key-file", evil + "/missing.json"},
       "key file " + shown + "/missing.json: no such file or directory"},
      {{"--key-file", evil + "/open.json"},
       "key file " + shown +
           "/open.json: group or others may access it (mode 0644); it must be 0600 or stricter"},
      {{"--key-file", evil + "/plain.json"},
       "key file " + shown + "/plain.json: not a JSON object"},
      {{"--key-file", evil}, "key file " + shown + ": not a regular file"},
      {{"--federated-token-file", evil + "/missing"},
       "federated token file " + shown + "/missing: no such file or directory"},
      {{"--federated-token-file", evil + "/token"},
       "federated token file " + shown +
           "/token: not a JSON Web Token (token is malformed: token contains an invalid number "
           "of segments)"},
      {{"--federated-token-file", evil}, "federated token file " + shown + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ Login failed: " + c.reason + "\n");
  }
}

// An empty value (an unset variable in a CI script) never starts a browser sign-in.
TEST_F(Unattended, AnEmptyCredentialFlagIsAnError) {
  const struct Case {
    std::vector<std::string> args;
    std::string flag;
  } cases[] = {
      {{"--key-file", ""}, "--key-file"},
      {{"--key-file="}, "--key-file"},
      {{"--federated-token-file", ""}, "--federated-token-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"auth", "login"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A short run shows no browser sign-in was started and waited on.
    const auto started = std::chrono::steady_clock::now();
    auto r = run(args);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ Login failed: " + c.flag + " is empty: name the file\n");
  }
}

// Files reserved for tokens never outlive their process: SIGTERM or SIGHUP removes
// them as the process ends, and a run that takes the store lock removes those of a
// process that was killed outright. `auth logout` leaves another process's alone.
TEST_F(Unattended, ReservedFilesGoWithTheirProcess) {
  // Collects every name containing ".tmp-" in the token directory and the configuration directory.
  auto temps = [&] {
    std::vector<std::string> found;
    for (const auto& dir : {cacheDir + "/oidc", configDir}) {
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.find(".tmp-") != std::string::npos) found.push_back(name);
      }
    }
    return found;
  };
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // With --no-browser the sign-in stops at the paste prompt while holding its reservations.
    testsupport::RunOptions options{.args = {"auth", "login", "--no-browser"}, .env = env};
    testsupport::PtySession login(testsupport::binaryPath("rizevev"), options, {});
    ASSERT_TRUE(login.waitFor("Paste the address:")) << login.output();
    EXPECT_EQ(temps().size(), 3u) << "the configuration's and two token files' room";
    login.signal(signal);
    // 128 plus the signal number: 143 for SIGTERM (15), 129 for SIGHUP (1).
    EXPECT_EQ(login.wait().status, 128 + signal);
    EXPECT_EQ(temps(), std::vector<std::string>{});
  }

  // Left by a process that is gone, and by one that is running (this test).
  std::filesystem::create_directories(cacheDir + "/oidc");
  // INT32_MAX is above any pid Linux assigns, so the owner is gone. live carries this test's own
  // pid, a running process.
  const std::string dead = cacheDir + "/oidc/.abc.tmp-" + std::to_string(INT32_MAX) + "-AbCdEf";
  const std::string live = cacheDir + "/oidc/.abc.tmp-" + std::to_string(getpid()) + "-AbCdEf";
  spit(dead, "");
  spit(live, "");
  const std::string key = keyFile("ci-bot");
  // This sign-in removes only the dead process's file.
  ASSERT_EQ(run({"auth", "login", "--key-file", key}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  ASSERT_EQ(run({"auth", "logout"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(live)) << "another process's reservation";
  // The one entry left in the token directory is the live reservation.
  EXPECT_EQ(tokenFiles(), 1u);
}

// Sign-outs racing sign-ins: each sign-in succeeds, or fails with a clean message,
// never by a reservation deleted from under it.
TEST_F(Unattended, LogoutRacingSignInsLeavesThemWhole) {
  const std::string key = keyFile("ci-bot");
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<testsupport::RunResult>> runs;
    for (int i = 0; i < 6; ++i) {
      // i is captured by value because the loop variable changes. Even indexes sign in and odd
      // ones sign out: three of each per round.
      runs.push_back(std::async(std::launch::async, [&, i] {
        return run(i % 2 == 0 ? std::vector<std::string>{"auth", "login", "--key-file", key}
                              : std::vector<std::string>{"auth", "logout"});
      }));
    }
    for (int i = 0; i < 6; ++i) {
      auto r = runs[static_cast<size_t>(i)].get();
      if (i % 2 == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
      } else {
        // A logout may find nothing to remove, if it runs before any sign-in or after another
        // logout.
        EXPECT_TRUE(r.status == 0 || r.err == "\n✗ Logout failed: no accounts to logout\n")
            << r.err;
      }
    }
  }
}

// Over TLS, the identity provider and the API both verified with the test CA.
class UnattendedTLS : public Unattended {
 protected:
  // The certificate is issued for IP 127.0.0.1. extraEmulatorArgs is filled before
  // Unattended::SetUp so emulatorArgs passes the TLS flags. SSL_CERT_FILE is set afterwards so the
  // program trusts the test CA.
  void SetUp() override {
    const auto pki = testsupport::makePKI("IP:127.0.0.1");
    pkiDir = testsupport::makeTempDir();
    spit(pkiDir + "/server.pem", pki.server.certPEM);
    spit(pkiDir + "/server.key", pki.server.keyPEM);
    spit(pkiDir + "/ca.pem", pki.ca.certPEM);
    extraEmulatorArgs = {"--tls-cert", pkiDir + "/server.pem", "--tls-key", pkiDir + "/server.key"};
    Unattended::SetUp();
    env["SSL_CERT_FILE"] = pkiDir + "/ca.pem";
  }
  void TearDown() override {
    Unattended::TearDown();
    std::filesystem::remove_all(pkiDir);
  }
  // keyFile over TLS: the knob is the test's own, on loopback.
  std::string tlsKeyFile(const std::string& client) const {
    const std::string path = home + "/keys/" + client + ".json";
    std::filesystem::create_directories(home + "/keys");
    httplib::SSLClient idp("127.0.0.1", emulator->idpPort);
    idp.enable_server_certificate_verification(false);
    auto res = idp.Post(
        ("/admin/service-account?client_id=" + client + "&alg=ES256&path=" + path).c_str());
    EXPECT_TRUE(res && res->status == 200);
    return path;
  }

  std::string pkiDir;
};

TEST_F(UnattendedTLS, EachWayIn) {
  // Confirms the provider is really reached over https.
  ASSERT_TRUE(emulator->env["RIZEVEV_OIDC_ISSUER"].starts_with("https://"));
  const std::string tokenFile = home + "/ci/token";
  spit(tokenFile, ciToken("ci-subject"));
  for (const auto& login : std::vector<std::vector<std::string>>{
           {"auth", "login", "--key-file", tlsKeyFile("ci-bot")},
           {"auth", "login", "--federated-token-file", tokenFile}}) {
    // login[2] is the credential flag, which names the case.
    SCOPED_TRACE(login[2]);
    std::filesystem::remove_all(configDir);
    std::filesystem::remove_all(cacheDir);
    auto signedIn = run(login);
    ASSERT_EQ(signedIn.status, 0) << signedIn.err;
    auto projects = run({"projects", "list"});
    EXPECT_EQ(projects.status, 0) << projects.err;

    // The token from the stored account is also accepted when passed through the environment over
    // TLS.
    env["RIZEVEV_ACCESS_TOKEN"] = accessToken();
    auto viaEnv = run({"projects", "list"});
    env.erase("RIZEVEV_ACCESS_TOKEN");
    EXPECT_EQ(viaEnv.status, 0) << viaEnv.err;
    EXPECT_EQ(viaEnv.out, projects.out);
  }
}

}  // namespace
