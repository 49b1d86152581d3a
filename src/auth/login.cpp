#include "auth/login.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/lock.h"
#include "logger/logger.h"
#include "util/fs.h"
#include "util/text.h"
#include "visual/visual.h"

extern char** environ;

namespace auth {
namespace {

constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kSuccessPage =
    "<p><strong>Success!</strong></p><p>You are authenticated and can now return to the CLI.</p>";

// The one-slot hand-over from the server threads to the waiting login.
class Handover {
 public:
  void offer(TokenResult tokens) {
    std::lock_guard lock(mutex_);
    if (!tokens_) tokens_ = std::move(tokens);
    ready_.notify_all();
  }
  void fail(util::Error error) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(error);
    ready_.notify_all();
  }
  util::Result<TokenResult> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return tokens_ || failure_; });
    if (tokens_) return std::move(*tokens_);
    return std::unexpected(*failure_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<TokenResult> tokens_;
  std::optional<util::Error> failure_;
};

bool sameState(const std::string& got, const std::string& want) {
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

void answer(httplib::Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.set_content(body, type);
}

void handleCallback(const LoginSession& session, Handover& handover, const httplib::Request& req,
                    httplib::Response& res) {
  if (!sameState(req.get_param_value("state"), session.state)) {
    answer(res, 401, "", kPlain);
    return;
  }
  if (std::string error = req.get_param_value("error"); !error.empty()) {
    answer(res, 500, error + ": " + req.get_param_value("error_description"), kPlain);
    return;
  }
  auto tokens =
      exchangeCode(session.provider, session.cfg, req.get_param_value("code"), session.verifier);
  if (!tokens) {
    answer(res, 401, "failed to exchange token: " + tokens.error().message, kPlain);
    return;
  }
  handover.offer(std::move(*tokens));
  if (!session.cfg.SuccessURL.empty()) {
    res.set_redirect(session.cfg.SuccessURL, 302);
    res.set_header("Content-Type", kPlain);
  } else {
    answer(res, 200, kSuccessPage, "text/html; charset=utf-8");
  }
}

void configure(httplib::Server& server, const LoginSession& session, Handover& handover) {
  server.set_default_headers(
      {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
  // One request per connection and short idle waits, so that stopping after the
  // successful answer does not wait for idle browser connections.
  server.set_keep_alive_max_count(1);
  server.set_keep_alive_timeout(1);
  // The library's default shares the port (SO_REUSEPORT) with any listener of
  // the same user, which could then receive the code; only reuse after close.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) res.set_content("404 page not found\n", kPlain);
  });
  httplib::Server::Handler login = [&session](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(session.authURL, 302);
    res.set_header("Content-Type", kPlain);
  };
  httplib::Server::Handler callback = [&session, &handover](const httplib::Request& req,
                                                            httplib::Response& res) {
    handleCallback(session, handover, req, res);
  };
  for (const auto& [path, handler] :
       {std::pair{"/login", login}, std::pair{"/callback", callback}}) {
    server.Get(path, handler);
    server.Post(path, handler);
    server.Put(path, handler);
    server.Patch(path, handler);
    server.Delete(path, handler);
    server.Options(path, handler);
  }
}

util::Result<int> parsePort(const std::string& text) {
  int port = -1;
  const char* end = text.data() + text.size();
  auto [last, ec] = std::from_chars(text.data(), end, port);
  if (ec != std::errc() || last != end || port < 0 || port > 65535) {
    return util::fail("invalid port " + util::goQuote(text));
  }
  return port;
}

}  // namespace

util::Result<LoginSession> newLoginSession(const AuthConfig& cfg) {
  auto provider = discover(cfg.Issuer);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  auto state = randomURLSafe();
  if (!state) return std::unexpected(state.error());
  auto verifier = randomURLSafe();
  if (!verifier) return std::unexpected(verifier.error());
  LoginSession session{std::move(*provider), cfg, std::move(*state), std::move(*verifier), ""};
  session.authURL = authorizationURL(session.provider, cfg, session.state, session.verifier);
  return session;
}

void openBrowser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    Debug("could not start xdg-open");
    return;
  }
  // Reaped in the background: the login never waits for the opener.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

util::Result<TokenResult> codeFlow(const LoginSession& session) {
  auto port = parsePort(session.cfg.Port);
  if (!port) return util::wrap("callback server failed", port.error());

  Handover handover;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  // Loopback only: the code must never be reachable from the network.
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto server = std::make_unique<httplib::Server>();
    configure(*server, session, handover);
    errno = 0;
    if (!server->bind_to_port(host, *port)) {
      int err = errno;
      bool v6 = std::string_view(host) == "::1";
      if (v6 && (err == 0 || err == EADDRNOTAVAIL || err == EAFNOSUPPORT)) continue;
      std::string address = v6 ? "[::1]" : host;
      return util::fail("callback server failed: listen tcp " + address + ":" + session.cfg.Port +
                            ": bind: " + (err ? util::errnoText(err) : "cannot bind"),
                        err);
    }
    servers.push_back(std::move(server));
  }

  std::atomic<bool> stopping = false;
  std::vector<std::atomic<bool>> ended(servers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < servers.size(); ++i) {
    threads.emplace_back([&, i] {
      servers[i]->listen_after_bind();
      ended[i] = true;
      if (!stopping) handover.fail({"callback server failed: server closed unexpectedly"});
    });
  }
  // stop() only reaches a server that has entered its accept loop.
  for (size_t i = 0; i < servers.size(); ++i) {
    while (!servers[i]->is_running() && !ended[i]) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  openBrowser("http://localhost:" + session.cfg.Port + "/login");
  auto result = handover.wait();

  // Stopping joins the server's workers, so the successful answer is written by then.
  stopping = true;
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return result;
}

namespace {

// The browser sign-in proper; the caller holds the sign-in lock.
util::Result<void> browserLogin(config::Config& configuration, const AuthConfig& cfg) {
  auto session = newLoginSession(cfg);
  if (!session) return std::unexpected(session.error());

  std::fprintf(stderr, "Opening browser for login. If it doesn't launch automatically, visit:\n");
  std::fprintf(stderr, "\n%s\n", session->authURL.c_str());

  auto tokens = codeFlow(*session);
  if (!tokens) return std::unexpected(tokens.error());

  auto claim = [&](const char* name) {
    auto it = tokens->claims.find(name);
    return it != tokens->claims.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string user = claim("email");
  if (user.empty()) user = claim("sub");

  visual::PrintSuccess("Authentication successful!");
  visual::PrintInfo("Logged in as: " + user + "\n");

  auto saved = configuration.SaveAccount(
      {user, tokens->accessToken, tokens->refreshToken, expiryText(*tokens)});
  if (!saved) return util::wrap("failed to save account", saved.error());
  return {};
}

// One browser sign-in at a time: a second one would find the callback port taken.
util::Result<config::FileLock> awaitSignInLock() {
  auto lock = config::FileLock::tryLock(config::kSignInLock);
  if (!lock) return util::wrap("failed to wait for another sign-in", lock.error());
  if (*lock) return std::move(**lock);
  visual::PrintInfo("Another rizevev process is signing in; waiting for it to finish.");
  auto waitedFor = config::FileLock::lock(config::kSignInLock, std::nullopt);
  if (!waitedFor) return util::wrap("failed to wait for another sign-in", waitedFor.error());
  return waitedFor;
}

// The account that a sign-in of another process has just stored, if there is a
// usable one: the account in effect with new tokens, or else an entry that
// changed since `before` was read.
std::optional<config::Account> recentSignIn(const config::Config& configuration,
                                            const std::vector<config::StoredAccount>& before) {
  auto lock = config::StoreLock::acquire();
  if (!lock) return std::nullopt;
  std::vector<std::string> users;
  if (configuration.Account) users.push_back(configuration.Account->User);
  if (auto now = configuration.GetAccounts()) {
    for (const auto& entry : *now) {
      auto old = std::find_if(before.begin(), before.end(),
                              [&](const auto& b) { return b.User == entry.User; });
      if (old == before.end() || old->AccessTokenID != entry.AccessTokenID)
        users.push_back(entry.User);
    }
  }
  const std::string own = configuration.Account ? configuration.Account->AccessToken : "";
  for (const auto& user : users) {
    auto stored = configuration.ReadStoredAccount(user);
    if (!stored || !*stored || (*stored)->AccessToken == own) continue;
    if (auto expired = (*stored)->IsAccessTokenExpired(); expired && !*expired) return **stored;
  }
  return std::nullopt;
}

}  // namespace

util::Result<void> HandleLogin(config::Config& configuration) {
  const AuthConfig* cfg = installedAuthConfig();
  if (!cfg) return util::fail("auth configuration not initialized");
  auto lock = awaitSignInLock();
  if (!lock) return std::unexpected(lock.error());
  return browserLogin(configuration, *cfg);
}

util::Result<void> JoinOrHandleLogin(config::Config& configuration) {
  const AuthConfig* cfg = installedAuthConfig();
  if (!cfg) return util::fail("auth configuration not initialized");
  // The store as it was before waiting tells which account a sign-in that
  // finishes meanwhile has stored.
  auto before = configuration.GetAccounts();
  auto lock = awaitSignInLock();
  if (!lock) return std::unexpected(lock.error());
  if (auto account =
          recentSignIn(configuration, before.value_or(std::vector<config::StoredAccount>{}))) {
    Debug("Using the account " + account->User + " that another process signed in");
    configuration.Account = std::move(*account);
    return {};
  }
  return browserLogin(configuration, *cfg);
}

}  // namespace auth
