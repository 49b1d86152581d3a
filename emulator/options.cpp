/*
 * Builds the emulator's one command, with its help text, example and flags, and turns an argument
 * list into checked Options. parseOptions and manPage each build a fresh command through define,
 * which registers the flags with defineFlags. parseOptions then executes the command, learns from
 * the Run callback whether it ran or only printed help, and only after that calls readOptions.
 * readOptions copies each flag's value into Options and applies the range and form rules that the
 * flag types cannot express. It reads --trusted-issuer from the raw arguments instead of from the
 * parsed command.
 */
#include "options.h"

#include <ostream>

#include "cli/command.h"
#include "services.h"
#include "util/text.h"

namespace emulator {
namespace {

// Passed with kShort to each command built in this file, so --help and the manual page show the
// same text.
constexpr const char* kAbout =
    R"HELP(Runs the vesk platform API (all eight services, in memory) and its OpenID Connect
identity provider on 127.0.0.1, and prints the environment lines that point rizevev
at them:  eval "$(vesk-emulator --api-port 0 --idp-port 0 &)"  or use --env-file.

Identity provider endpoints (issuer http[s]://127.0.0.1:<idp-port>):
  /.well-known/openid-configuration, /authorize (approves at once as the signed-in user),
  /device/code (device authorization, RFC 8628), /device (its verification page:
  with ?user_code=CODE it approves that code at once as the signed-in user),
  /token (authorization_code with PKCE S256, refresh_token with rotation and reuse
  detection: a spent refresh token presented again revokes every token of its sign-in;
  client_credentials for service accounts and applications with a private_key_jwt
  assertion, RS256 or ES256, single-use jti; urn:ietf:params:oauth:grant-type:jwt-bearer
  for machine users; urn:ietf:params:oauth:grant-type:token-exchange of a JWT from a
  --trusted-issuer, acting as the signed-in user; the device_code grant, polled no faster
  than its interval, else slow_down), /keys (JWKS)
  Redirect URIs accepted: http://localhost:<any port>/callback

Test knobs (loopback only, on the identity provider port):
  POST /admin/fail-next-token              the next token request fails (invalid_grant)
  POST /admin/device?interval=N            device codes issued from now on ask to be polled
                                           every N seconds (default 5)
  POST /admin/device?next=ANSWER           the next device-code poll is answered ANSWER:
                                           slow_down (the interval grows by 5 s),
                                           access_denied or expired_token (the code ends)
  POST /admin/device?offered=0             discovery names no device authorization endpoint
                                           (offered=1 names it again)
  POST /admin/revoke-refresh-tokens        every refresh token issued so far stops working
  POST /admin/no-refresh-token?on=1        issue no refresh tokens (on=0 turns it off)
  POST /admin/access-token-ttl?seconds=N   lifetime of access tokens issued from now on
                                           (negative: born expired)
  POST /admin/user?email=ADDR | ?sub=ID    switch the signed-in user
  POST /admin/reuse-detection?on=0         reused refresh tokens are only refused (on=1, the
                                           default, also revokes the sign-in's tokens)
  POST /admin/service-account?client_id=ID[&alg=RS256|ES256][&user=EMAIL|sub:ID][&path=FILE]
                                           register a service account's new key pair (RS256
                                           by default), acting as user (default: the
                                           signed-in user); answers its key file, and writes
                                           it to the absolute path FILE (mode 0600)
       [&type=application]                 an application's key file instead (clientId)
       ?type=serviceaccount&user_id=ID...  a machine user's key file (userId), for the JWT
                                           bearer grant
       [&pem=pkcs1|pkcs8]                  the key's PEM form; PKCS#1 is the default of the
                                           identity service's formats (type=...)
  GET  /admin/stats                        token requests by grant type, as JSON:
                                           {"tokenGrants":{"refresh_token":2,...}}
  GET  /admin/health                       answers "ok"

Signing in without a desktop browser: /usr/libexec/vesk-emulator holds xdg-open, a
stand-in browser that follows the sign-in redirects on loopback (it needs curl):
  PATH=/usr/libexec/vesk-emulator:$PATH rizevev auth login
In the source tree it is scripts/fake-browser. More: /usr/share/doc/vesk-emulator/README.md.

SIGINT or SIGTERM stops the emulator.
)HELP";

// Each name registered here is read back by the same name in readOptions, so renaming a flag means
// changing both places.
void defineFlags(cli::FlagSet& f) {
  // Zero is a valid value: readOptions accepts ports from 0 to 65535.
  f.Int32P("api-port", "", 0, "gRPC API port; 0 picks a free port");
  f.Int32P("idp-port", "", 0, "identity provider port; 0 picks a free port");
  // readOptions refuses this flag without --tls-key, and --tls-key without it.
  f.StringP("tls-cert", "", "",
            "PEM certificate for the API and the identity provider; it must be\n"
            "valid for 127.0.0.1 and becomes SSL_CERT_FILE. Without it the API\n"
            "is plaintext and the identity provider plain http on loopback");
  f.StringP("tls-key", "", "", "PEM private key of --tls-cert");
  f.StringP("user", "", "demo@example.test",
            "the signed-in user: an e-mail address, or sub:<id> for a user\n"
            "without e-mail");
  // readOptions accepts only a non-empty run of decimal digits, which this default is.
  f.StringP("client-id", "", "318559273091760133", "the registered public client");
  // readOptions refuses negative values, but 0 passes the check.
  f.Int32P("access-token-ttl", "", 3600,
           "lifetime of access tokens in seconds (ID tokens: at least 300)");
  f.StringP("seed", "", "",
            "JSON seed of organizations, projects, members, zones, record\n"
            "sets, clusters, buckets, storage users and keys (format in\n"
            "/usr/share/doc/vesk-emulator/README.md); default: \"Demo Org\"\n"
            "with the projects \"Demo Project\" (cluster demo-cluster) and\n"
            "\"Staging\", the user a member of both");
  f.StringP("env-file", "", "",
            "also write the export lines to this file, once both servers listen");
  // readOptions requires at least 1.
  f.Int32P("page-size", "", kDefaultPageSize,
           "entries per page of the lists that page (organizations, users,\n"
           "projects, Kubernetes clusters, object-storage users) when a\n"
           "request's page.page_size is 0; the answer's next_page_token,\n"
           "sent back as page.page_token, gives the next page and is empty\n"
           "on the last; tokens are opaque");
  f.StringP("request-log", "", "",
            "append every API request that carries a valid token to this file,\n"
            "one line each: the request type and its fields as text; and every\n"
            "request to the identity provider's token and device authorization\n"
            "endpoints: method, path, grant_type and at=<Unix time, ms>");
  // Checked with parseFailRequests in readOptions, so a malformed list stops the emulator before
  // it serves.
  f.StringP("fail-requests", "", "",
            "answer requests of these types (comma-separated full names,\n"
            "e.g. vesk.api.v1.VerifyZoneRequest) with Unavailable, or with\n"
            "the status code named after =, as in\n"
            "vesk.api.v1.ListZonesRequest=PermissionDenied; a count after :\n"
            "fails only that many, as in vesk.api.v1.ListZonesRequest:1");
  // Registered so the parser accepts the flag, but its values are collected by trustedIssuerValues
  // from the raw arguments.
  f.StringP("trusted-issuer", "", "",
            "ISSUER=JWKS_FILE: the token exchange takes JWTs whose iss is\n"
            "ISSUER, signed by a key of the JWKS file (RS256 or ES256),\n"
            "read at start; repeat for more issuers");
}

// Every --trusted-issuer value: the flag parser keeps only the last of a repeated flag.
// Each flag but --help takes a value, which is skipped so it is not taken for a flag.
std::vector<std::string> trustedIssuerValues(const std::vector<std::string>& args) {
  const std::string flag = "--trusted-issuer";
  std::vector<std::string> values;
  // Scanning stops at "--", because no argument after it is a flag.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    // The joined form keeps everything after its first '=', so "--trusted-issuer=a=b" yields
    // "a=b".
    if (a.starts_with(flag + "=")) {
      values.push_back(a.substr(flag.size() + 1));
    } else if (a.starts_with("--") && a.find('=') == std::string::npos && a != "--help" &&
               i + 1 < args.size()) {
      // The separate form takes the next argument; any other "--name" without '=' has its next
      // argument skipped. For --user u --trusted-issuer i=f, "u" is skipped and "i=f" is
      // collected. A flag that is the last argument takes nothing.
      if (a == flag) values.push_back(args[i + 1]);
      ++i;
    }
  }
  return values;
}

// The parsed flags, checked beyond their types.
std::expected<Options, std::string> readOptions(const cli::Command& cmd,
                                                const std::vector<std::string>& args) {
  // Builds every value error in one shape, with flag and value quoted by util::goQuote;
  // parseOptions prints it after "Error: ".
  auto invalid = [](const std::string& flag, const std::string& value, const std::string& rule) {
    return std::unexpected("invalid argument " + util::goQuote(value) + " for " +
                           util::goQuote("--" + flag) + " flag: " + rule);
  };
  Options o;
  // cmd must already have executed with these arguments, as parseOptions ensures; the trusted
  // issuers are the one value not taken from it.
  o.apiPort = cmd.GetInt32("api-port");
  o.idpPort = cmd.GetInt32("idp-port");
  o.tlsCert = cmd.GetString("tls-cert");
  o.tlsKey = cmd.GetString("tls-key");
  o.user = cmd.GetString("user");
  o.clientID = cmd.GetString("client-id");
  o.accessTokenTTL = cmd.GetInt32("access-token-ttl");
  o.seed = cmd.GetString("seed");
  o.envFile = cmd.GetString("env-file");
  o.pageSize = cmd.GetInt32("page-size");
  o.requestLog = cmd.GetString("request-log");
  o.failRequests = cmd.GetString("fail-requests");

  // Both ports share one range check, and the flag name travels with each value so the error names
  // the right flag. For example, --api-port 70000 fails with "must be a port number from 0 to
  // 65535".
  for (const auto& [flag, port] : {std::pair<std::string, int>{"api-port", o.apiPort},
                                   std::pair<std::string, int>{"idp-port", o.idpPort}})
    if (port < 0 || port > 65535)
      return invalid(flag, std::to_string(port), "must be a port number from 0 to 65535");
  if (o.accessTokenTTL < 0)
    return invalid("access-token-ttl", std::to_string(o.accessTokenTTL), "must not be negative");
  if (o.pageSize < 1) return invalid("page-size", std::to_string(o.pageSize), "must be at least 1");
  // The empty id is refused on its own, because find_first_not_of finds nothing in an empty string
  // and the digit test alone would pass it.
  if (o.clientID.empty() || o.clientID.find_first_not_of("0123456789") != std::string::npos)
    return invalid("client-id", o.clientID, "must be decimal digits");
  // Only the error of the parse is used here; the parsed list itself is not kept in Options.
  if (auto failing = parseFailRequests(o.failRequests); !failing)
    return invalid("fail-requests", o.failRequests, failing.error());
  // The two paths must be given together or not at all. This message names both flags, so it does
  // not go through invalid.
  if (o.tlsCert.empty() != o.tlsKey.empty())
    return std::unexpected("--tls-cert and --tls-key go together");
  for (const std::string& value : trustedIssuerValues(args)) {
    const size_t eq = value.find('=');
    // Rejects a missing '=', an empty issuer and an empty file, so "=f", "i" and "i=" all fail.
    // The split is at the first '=', so "i=a=b" gives issuer "i" and file "a=b".
    if (eq == 0 || eq == std::string::npos || eq + 1 == value.size())
      return invalid("trusted-issuer", value, "must be ISSUER=JWKS_FILE");
    std::string issuer = value.substr(0, eq);
    // Duplicates are found by exact string comparison, so issuers that differ in any character
    // count as different. Entries keep the order given.
    for (const auto& [known, file] : o.trustedIssuers)
      if (known == issuer) return invalid("trusted-issuer", value, "issuer given twice");
    o.trustedIssuers.emplace_back(std::move(issuer), value.substr(eq + 1));
  }
  return o;
}

// The command line's one command: its texts and flags.
void define(cli::Command& cmd) {
  // The command takes no positional arguments; any positional argument makes Execute report an
  // error.
  cmd.Args = cli::ExactArgs(0);
  defineFlags(cmd.Flags());
  cmd.Example =
      "# Start on free ports, then point rizevev at it and sign in\n"
      "vesk-emulator --env-file /tmp/vesk.env &\n"
      ". /tmp/vesk.env\n"
      "PATH=/usr/libexec/vesk-emulator:$PATH rizevev auth login\n"
      "rizevev projects list\n\n"
      "# With TLS, your own data, and every request logged\n"
      "vesk-emulator --tls-cert cert.pem --tls-key key.pem --seed seed.json --request-log "
      "requests.log";
}

constexpr const char* kShort = "local stand-in for the vesk cloud platform";

}  // namespace

// Builds the same command that parseOptions uses, so the manual page shows the same flags and
// texts as --help.
std::string manPage(const cli::ManHeader& header) {
  cli::Command cmd("vesk-emulator", kShort, kAbout);
  define(cmd);
  cmd.Run = [](cli::Command&, const std::vector<std::string>&) {};  // runnable: a synopsis
  // Only the first page is used, since define adds no subcommands.
  return cmd.ManPages(header).front().text;
}

std::expected<Options, int> parseOptions(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err) {
  // A fresh command on each call, with help written to out and parse errors to err.
  cli::Command cmd("vesk-emulator", kShort, kAbout);
  define(cmd);
  cmd.SetOut(out);
  cmd.SetErr(err);
  // Run is called only when the command actually runs, so if run stays false after a successful
  // Execute, only help was printed.
  bool run = false;
  cmd.Run = [&run](cli::Command&, const std::vector<std::string>&) { run = true; };
  // Parse errors, such as an unknown flag or a positional argument, return kUsageError without a
  // second message here.
  if (cmd.Execute(args).error) return std::unexpected(kUsageError);
  if (!run) return std::unexpected(0);  // the help was asked for
  // Value checks run only after a successful parse, on the parsed command plus the raw args.
  auto options = readOptions(cmd, args);
  if (!options) {
    // Unlike parse errors, these value errors are printed here, with the usage after them.
    err << "Error: " << options.error() << "\n" << cmd.UsageString() << "\n";
    return std::unexpected(kUsageError);
  }
  return *options;
}

}  // namespace emulator
