#include "auth/login.h"

#include <openssl/crypto.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "auth/loopback.h"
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

CallbackResponse plain(int status, std::string body) {
  return {status, kPlain, std::move(body), ""};
}

CallbackResponse handleCallback(const LoginSession& session, Handover& handover,
                                const CallbackRequest& req) {
  if (!sameState(req.param("state"), session.state)) return plain(401, "");
  if (std::string error = req.param("error"); !error.empty()) {
    return plain(500, error + ": " + req.param("error_description"));
  }
  auto tokens = exchangeCode(session.provider, session.cfg, req.param("code"), session.verifier);
  if (!tokens) return plain(401, "failed to exchange token: " + tokens.error().message);
  // The provider sends the same claims on every try: the login ends here.
  if (auto user = accountUser(tokens->claims); !user) {
    handover.fail(user.error());
    return plain(401, user.error().message);
  }
  handover.offer(std::move(*tokens));
  if (!session.cfg.SuccessURL.empty()) return {302, kPlain, "", session.cfg.SuccessURL};
  return {200, "text/html; charset=utf-8", kSuccessPage, ""};
}

CallbackResponse route(const LoginSession& session, Handover& handover,
                       const CallbackRequest& req) {
  if (req.path == "/login") return {302, kPlain, "", session.authURL};
  if (req.path == "/callback") return handleCallback(session, handover, req);
  return plain(404, "404 page not found\n");
}

util::Result<int> parsePort(const std::string& text) {
  int port = -1;
  const char* end = text.data() + text.size();
  auto [last, ec] = std::from_chars(text.data(), end, port);
  // Port 0 would make the system pick one that neither the browser nor the provider knows.
  if (ec != std::errc() || last != end || port < 1 || port > 65535) {
    return util::fail("invalid port " + util::goQuote(text) + ": must be between 1 and 65535");
  }
  return port;
}

}  // namespace

util::Result<LoginSession> newLoginSession(const AuthConfig& cfg) {
  // Checked before the provider is asked and the URL printed: a bad port cannot finish a login.
  if (auto port = parsePort(cfg.Port); !port)
    return util::wrap("callback server failed", port.error());
  auto provider = discover(cfg.Issuer, cfg.CAFile);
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
  LoopbackServer server([&](const CallbackRequest& req) { return route(session, handover, req); },
                        [&](const util::Error& error) {
                          handover.fail(util::wrap("callback server failed", error).error());
                        });
  if (auto started = server.start(*port); !started) {
    return util::wrap("callback server failed", started.error());
  }

  openBrowser("http://localhost:" + session.cfg.Port + "/login");
  auto result = handover.wait();
  // Returns once the successful answer is written; requests still arriving are cut off.
  server.stop();
  return result;
}

namespace {

// The browser sign-in proper; the caller holds the sign-in lock.
util::Result<void> browserLogin(config::Config& configuration, const AuthConfig& cfg,
                                const visual::Terminal& term) {
  auto session = newLoginSession(cfg);
  if (!session) return std::unexpected(session.error());

  // The endpoint comes from the provider's discovery document.
  term.err << "Opening browser for login. If it doesn't launch automatically, visit:\n\n"
           << util::safeText(session->authURL) << "\n"
           << std::flush;

  auto tokens = codeFlow(*session);
  if (!tokens) return std::unexpected(tokens.error());

  auto user = accountUser(tokens->claims);
  if (!user) return std::unexpected(user.error());

  visual::PrintSuccess(term, "Authentication successful!");
  visual::PrintInfo(term, "Logged in as: " + util::safeText(*user) + "\n");

  auto saved = configuration.SaveAccount(
      {*user, tokens->accessToken, tokens->refreshToken, expiryText(*tokens)});
  if (!saved) return util::wrap("failed to save account", saved.error());
  return {};
}

// One browser sign-in at a time: a second one would find the callback port taken.
util::Result<config::FileLock> awaitSignInLock(const config::Config& configuration,
                                               const visual::Terminal& term) {
  auto lock = config::FileLock::tryLock(configuration.Cache, config::kSignInLock);
  if (!lock) return util::wrap("failed to wait for another sign-in", lock.error());
  if (*lock) return std::move(**lock);
  visual::PrintInfo(term, "Another rizevev process is signing in; waiting for it to finish.");
  auto waitedFor = config::FileLock::lock(configuration.Cache, config::kSignInLock, std::nullopt);
  if (!waitedFor) return util::wrap("failed to wait for another sign-in", waitedFor.error());
  return waitedFor;
}

// The account that a sign-in of another process has just stored, if there is a
// usable one: the account in effect with new tokens, or else an entry that
// changed since `before` was read.
std::optional<config::Account> recentSignIn(const config::Config& configuration,
                                            const std::vector<config::StoredAccount>& before) {
  auto lock = config::StoreLock::acquire(configuration.Cache);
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

util::Result<void> HandleLogin(const AuthConfig& cfg, config::Config& configuration,
                               const visual::Terminal& term) {
  auto lock = awaitSignInLock(configuration, term);
  if (!lock) return std::unexpected(lock.error());
  return browserLogin(configuration, cfg, term);
}

util::Result<void> JoinOrHandleLogin(const AuthConfig& cfg, config::Config& configuration,
                                     const visual::Terminal& term) {
  // The store as it was before waiting tells which account a sign-in that
  // finishes meanwhile has stored.
  auto before = configuration.GetAccounts();
  auto lock = awaitSignInLock(configuration, term);
  if (!lock) return std::unexpected(lock.error());
  if (auto account =
          recentSignIn(configuration, before.value_or(std::vector<config::StoredAccount>{}))) {
    Debug("Using the account " + util::safeText(account->User) + " that another process signed in");
    configuration.Account = std::move(*account);
    return {};
  }
  return browserLogin(configuration, cfg, term);
}

}  // namespace auth
