// vesk-emulator: the platform API and its identity provider on this machine, in memory.
#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "idp.h"
#include "options.h"
#include "services.h"
#include "store.h"
#include "util/fs.h"

namespace {

// The largest request or answer: a zone of a million record sets still fits.
constexpr int kMaxMessageBytes = 512 << 20;
// Seeds, key sets and TLS files are small; the bound only keeps a wrong path from being read
// without end.
constexpr size_t kFileLimit = 256 << 20;

// Reports why the emulator cannot run; returns the exit status.
int fail(const std::string& message) {
  std::cerr << "vesk-emulator: " << message << "\n";
  return 1;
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

// A zone of a few hundred thousand record sets takes a few hundred MiB in small blocks, and
// where page faults are dear (virtual machines) taking that memory costs more than filling it.
// Backing the allocator with transparent huge pages (in one arena: the others get none) halves
// a large import's time. glibc reads these settings at start only, so the emulator starts
// itself once more with them, unless its caller chose settings of its own.
void useHugePages(char** argv) {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
  setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1", 1);
  execv("/proc/self/exe", argv);
  unsetenv("GLIBC_TUNABLES");  // it runs as it is
}

}  // namespace

int main(int argc, char** argv) {
  useHugePages(argv);
  auto parsed = emulator::parseOptions({argv + 1, argv + argc}, std::cout, std::cerr);
  if (!parsed) return parsed.error();
  const emulator::Options& opts = *parsed;
  bool tls = !opts.tlsCert.empty();

  // Signals are taken by sigwait below, so every thread started from here blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto key = emulator::SigningKey::generate();
  if (!key) return fail(key.error().message);

  util::Result<std::string> seed = emulator::defaultSeed(opts.user);
  if (!opts.seed.empty()) seed = util::readFile(opts.seed, kFileLimit);
  if (!seed) return fail(seed.error().message);
  emulator::Store store;
  if (auto seeded = emulator::loadSeed(store, *seed); !seeded) return fail(seeded.error().message);

  emulator::IdpSettings idpSettings{
      opts.clientID, opts.user, opts.accessTokenTTL, {}, opts.requestLog};
  for (const auto& [issuer, file] : opts.trustedIssuers) {
    auto jwks = util::readFile(file, kFileLimit);
    auto keys = jwks ? emulator::parseJWKS(*jwks) : std::unexpected(jwks.error());
    if (!keys) return fail("--trusted-issuer " + issuer + "=" + file + ": " + keys.error().message);
    idpSettings.trustedIssuers.emplace(issuer, *std::move(keys));
  }
  emulator::IdentityProvider idp(
      *std::move(key), std::move(idpSettings),
      [&store](const std::string& user) { return store.subjectFor(user); });

  std::unique_ptr<httplib::Server> http;
  std::string certPEM, keyPEM;
  if (tls) {
    auto cert = util::readFile(opts.tlsCert, kFileLimit);
    if (!cert) return fail(cert.error().message);
    auto pem = util::readFile(opts.tlsKey, kFileLimit);
    if (!pem) return fail(pem.error().message);
    certPEM = *cert;
    keyPEM = *pem;
    http = std::make_unique<httplib::SSLServer>(opts.tlsCert.c_str(), opts.tlsKey.c_str());
  } else {
    http = std::make_unique<httplib::Server>();
  }
  if (!http->is_valid()) return fail("cannot load the TLS certificate or key");
  int idpPort = opts.idpPort;
  if (idpPort == 0)
    idpPort = http->bind_to_any_port("127.0.0.1");
  else if (!http->bind_to_port("127.0.0.1", idpPort))
    idpPort = -1;
  if (idpPort < 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(opts.idpPort));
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
  // Zone files and record-set lists of large zones are far beyond gRPC's default 4 MiB.
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  services.registerWith(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || apiPort == 0) {
    http->stop();
    httpThread.join();
    return fail("cannot listen on 127.0.0.1:" + std::to_string(opts.apiPort));
  }

  std::string env = "export RIZEVEV_API_URL=127.0.0.1:" + std::to_string(apiPort) + "\n";
  if (!tls) env += "export RIZEVEV_API_INSECURE=1\n";
  env += "export RIZEVEV_OIDC_ISSUER=" + issuer + "\n";
  env += "export RIZEVEV_OIDC_CLIENT_ID=" + opts.clientID + "\n";
  if (tls)
    env += "export SSL_CERT_FILE=" + shellQuote(std::filesystem::absolute(opts.tlsCert).string()) +
           "\n";
  std::cout << env << std::flush;
  if (!opts.envFile.empty()) {
    // Written whole and renamed into place, so a reader never sees half a file.
    if (auto written = util::writeFileAtomic(opts.envFile, env, 0644); !written) {
      server->Shutdown();
      http->stop();
      httpThread.join();
      return fail(written.error().message);
    }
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
