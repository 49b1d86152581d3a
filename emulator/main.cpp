// vesk-emulator: the platform API and its identity provider on this machine, in memory.
#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "idp.h"
#include "services.h"
#include "store.h"

namespace {

constexpr const char* kHelp = R"HELP(Usage: vesk-emulator [flags]

Runs the vesk platform API (all eight services, in memory) and its OpenID Connect
identity provider on 127.0.0.1, and prints the environment lines that point rizevev
at them:  eval "$(vesk-emulator --api-port 0 --idp-port 0 &)"  or use --env-file.

Flags:
  --api-port PORT          gRPC API port; 0 picks a free port (default 0)
  --idp-port PORT          identity provider port; 0 picks a free port (default 0)
  --tls-cert FILE          PEM certificate for the API and the identity provider; it must be
                           valid for 127.0.0.1 and becomes SSL_CERT_FILE. Without it the API
                           is plaintext and the identity provider plain http on loopback
  --tls-key FILE           PEM private key of --tls-cert
  --user USER              the signed-in user: an e-mail address, or sub:<id> for a user
                           without e-mail (default demo@example.test)
  --client-id ID           the registered public client (default 318559273091760133)
  --access-token-ttl SECS  lifetime of access tokens (default 3600; ID tokens: at least 300)
  --seed FILE              JSON seed of organizations, projects, members, zones, record
                           sets, clusters, buckets, storage users and keys (format in
                           emulator/README.md); default: "Demo Org" with the projects
                           "Demo Project" (cluster demo-cluster) and "Staging", the user a
                           member of both
  --env-file FILE          also write the export lines to FILE, once both servers listen
  --page-size N            entries per page of the lists that page (organizations, users,
                           projects, Kubernetes clusters, object-storage users) when a
                           request's page.page_size is 0 (default 100); the answer's
                           next_page_token, sent back as page.page_token, gives the next
                           page and is empty on the last; tokens are opaque
  --request-log FILE       append every API request that carries a valid token to FILE,
                           one line each: the request type and its fields as text
  --fail-requests TYPES    answer requests of these types (comma-separated full names,
                           e.g. vesk.api.v1.VerifyZoneRequest) with Unavailable
  -h, --help               show this help

Identity provider endpoints (issuer http[s]://127.0.0.1:<idp-port>):
  /.well-known/openid-configuration, /authorize (approves at once as the signed-in user),
  /token (authorization_code with PKCE S256, refresh_token with rotation and reuse
  detection: a spent refresh token presented again revokes every token of its sign-in),
  /keys (JWKS)
  Redirect URIs accepted: http://localhost:<any port>/callback

Test knobs (loopback only, on the identity provider port):
  POST /admin/fail-next-token              the next token request fails (invalid_grant)
  POST /admin/revoke-refresh-tokens        every refresh token issued so far stops working
  POST /admin/no-refresh-token?on=1        issue no refresh tokens (on=0 turns it off)
  POST /admin/access-token-ttl?seconds=N   lifetime of access tokens issued from now on
                                           (negative: born expired)
  POST /admin/user?email=ADDR | ?sub=ID    switch the signed-in user
  POST /admin/reuse-detection?on=0         reused refresh tokens are only refused (on=1, the
                                           default, also revokes the sign-in's tokens)
  GET  /admin/stats                        token requests by grant type, as JSON:
                                           {"tokenGrants":{"refresh_token":2,...}}
  GET  /admin/health                       answers "ok"

SIGINT or SIGTERM stops the emulator.
)HELP";

struct Options {
  int apiPort = 0;
  int idpPort = 0;
  std::string tlsCert, tlsKey, user = "demo@example.test", clientID = "318559273091760133";
  int accessTokenTTL = 3600;
  int pageSize = emulator::kDefaultPageSize;
  std::string seed, envFile, requestLog, failRequests;
};

[[noreturn]] void usageError(const std::string& message) {
  std::cerr << "vesk-emulator: " << message << "\nRun 'vesk-emulator --help' for usage.\n";
  std::exit(2);
}

int parseNumber(const std::string& flag, const std::string& value, int max) {
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) > max)
    usageError("invalid value \"" + value + "\" for " + flag);
  return std::stoi(value);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string*> strings = {{"--tls-cert", &o.tlsCert},
                                                 {"--tls-key", &o.tlsKey},
                                                 {"--user", &o.user},
                                                 {"--client-id", &o.clientID},
                                                 {"--seed", &o.seed},
                                                 {"--env-file", &o.envFile},
                                                 {"--request-log", &o.requestLog},
                                                 {"--fail-requests", &o.failRequests}};
  std::map<std::string, std::pair<int*, int>> numbers = {
      {"--api-port", {&o.apiPort, 65535}},
      {"--idp-port", {&o.idpPort, 65535}},
      {"--access-token-ttl", {&o.accessTokenTTL, 999999999}},
      {"--page-size", {&o.pageSize, 999999999}}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kHelp;
      std::exit(0);
    }
    std::string value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (!strings.contains(arg) && !numbers.contains(arg)) usageError("unknown flag " + arg);
    if (!inlineValue) {
      if (i + 1 >= argc) usageError("flag needs a value: " + arg);
      value = argv[++i];
    }
    if (auto s = strings.find(arg); s != strings.end())
      *s->second = value;
    else
      *numbers[arg].first = parseNumber(arg, value, numbers[arg].second);
  }
  if (o.tlsCert.empty() != o.tlsKey.empty()) usageError("--tls-cert and --tls-key go together");
  if (o.pageSize < 1) usageError("--page-size must be at least 1");
  if (o.clientID.empty() || o.clientID.find_first_not_of("0123456789") != std::string::npos)
    usageError("--client-id must be decimal digits");
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "vesk-emulator: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A value the shell reads back unchanged.
std::string shellQuote(const std::string& v) {
  if (!v.empty() && v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789_./:@-") == std::string::npos)
    return v;
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Written beside the target and renamed, so a reader never sees half a file.
bool writeAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text).flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts = parseArgs(argc, argv);
  bool tls = !opts.tlsCert.empty();

  // Signals are taken by sigwait below, so every thread started from here blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto key = emulator::SigningKey::generate();
  if (!key) {
    std::cerr << "vesk-emulator: " << key.error().message << "\n";
    return 1;
  }

  emulator::Store store;
  auto seeded = emulator::loadSeed(
      store, opts.seed.empty() ? emulator::defaultSeed(opts.user) : readFile(opts.seed));
  if (!seeded) {
    std::cerr << "vesk-emulator: " << seeded.error().message << "\n";
    return 1;
  }

  emulator::IdentityProvider idp(
      *std::move(key), {opts.clientID, opts.user, opts.accessTokenTTL},
      [&store](const std::string& user) { return store.subjectFor(user); });

  std::unique_ptr<httplib::Server> http;
  std::string certPEM, keyPEM;
  if (tls) {
    certPEM = readFile(opts.tlsCert);
    keyPEM = readFile(opts.tlsKey);
    http = std::make_unique<httplib::SSLServer>(opts.tlsCert.c_str(), opts.tlsKey.c_str());
  } else {
    http = std::make_unique<httplib::Server>();
  }
  if (!http->is_valid()) {
    std::cerr << "vesk-emulator: cannot load the TLS certificate or key\n";
    return 1;
  }
  int idpPort = opts.idpPort;
  if (idpPort == 0)
    idpPort = http->bind_to_any_port("127.0.0.1");
  else if (!http->bind_to_port("127.0.0.1", idpPort))
    idpPort = -1;
  if (idpPort < 0) {
    std::cerr << "vesk-emulator: cannot listen on 127.0.0.1:" << opts.idpPort << "\n";
    return 1;
  }
  std::string issuer =
      std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(idpPort);
  idp.install(*http, issuer);
  std::thread httpThread([&] { http->listen_after_bind(); });

  emulator::ApiServices services(store, idp, opts.pageSize, {opts.requestLog, opts.failRequests});
  grpc::ServerBuilder builder;
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (tls) {
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({keyPEM, certPEM});
    creds = grpc::SslServerCredentials(ssl);
  }
  int apiPort = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(opts.apiPort), creds, &apiPort);
  services.registerWith(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || apiPort == 0) {
    std::cerr << "vesk-emulator: cannot listen on 127.0.0.1:" << opts.apiPort << "\n";
    http->stop();
    httpThread.join();
    return 1;
  }

  std::string env = "export RIZEVEV_API_URL=127.0.0.1:" + std::to_string(apiPort) + "\n";
  if (!tls) env += "export RIZEVEV_API_INSECURE=1\n";
  env += "export RIZEVEV_OIDC_ISSUER=" + issuer + "\n";
  env += "export RIZEVEV_OIDC_CLIENT_ID=" + opts.clientID + "\n";
  if (tls)
    env += "export SSL_CERT_FILE=" + shellQuote(std::filesystem::absolute(opts.tlsCert).string()) +
           "\n";
  std::cout << env << std::flush;
  if (!opts.envFile.empty() && !writeAtomically(opts.envFile, env)) {
    std::cerr << "vesk-emulator: cannot write " << opts.envFile << "\n";
    server->Shutdown();
    http->stop();
    httpThread.join();
    return 1;
  }
  std::cerr << "vesk-emulator: API on 127.0.0.1:" << apiPort << ", identity provider at " << issuer
            << ", signed-in user " << opts.user << "\n";

  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::cerr << "vesk-emulator: stopping\n";
  server->Shutdown();
  http->stop();
  httpThread.join();
  return 0;
}
