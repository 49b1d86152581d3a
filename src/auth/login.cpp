#include "auth/login.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "auth/loopback.h"
#include "auth/redirect.h"
#include "auth/session.h"
#include "auth/source.h"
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

// The one-slot hand-over to the waiting login: the token result (from the
// server's threads or a pasted address) or the server's failure, and the news
// that the browser opener failed. It wakes a login that also waits for pasted
// lines; the opener's reaper may outlive the login, so the slot is shared.
class Handover {
 public:
  enum class Event { Done, OpenerFailed, Notice, Input };

  static util::Result<Handover> create() {
    auto slot = std::make_shared<Slot>();
    if (::pipe2(slot->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      return util::fail("failed to wait for the sign-in: pipe: " + util::errnoText(errno), errno);
    }
    return Handover(std::move(slot));
  }

  void offer(TokenResult tokens) {
    slot_->update([&](Slot& s) {
      if (!s.tokens) s.tokens = std::move(tokens);
    });
  }
  void fail(util::Error error) {
    slot_->update([&](Slot& s) {
      if (!s.failure) s.failure = std::move(error);
    });
  }
  // Something for the waiting login to tell the user; it prints on its own thread.
  void notify(std::string notice) {
    slot_->update([&](Slot& s) { s.notices.push_back(std::move(notice)); });
  }
  std::vector<std::string> takeNotices() {
    std::lock_guard lock(slot_->mutex);
    return std::exchange(slot_->notices, {});
  }
  // What the opener's reaper calls when the opener ends with an error.
  std::function<void()> openerFailed() const {
    return [slot = slot_] { slot->update([](Slot& s) { s.openerFailed = true; }); };
  }

  // Waits for the result, the opener's failure (reported once) or, when `input`
  // is not -1, for something to read there.
  Event wait(int input) {
    for (;;) {
      {
        std::lock_guard lock(slot_->mutex);
        if (slot_->tokens || slot_->failure) return Event::Done;
        if (slot_->openerFailed && !slot_->openerReported) {
          slot_->openerReported = true;
          return Event::OpenerFailed;
        }
        if (!slot_->notices.empty()) return Event::Notice;
      }
      pollfd fds[] = {{slot_->wake[0], POLLIN, 0}, {input, POLLIN, 0}};
      if (::poll(fds, input < 0 ? 1 : 2, -1) < 0) {
        if (errno == EINTR) continue;
        fail({"failed to wait for the sign-in: poll: " + util::errnoText(errno), errno});
        continue;
      }
      char drain[64];
      while (::read(slot_->wake[0], drain, sizeof drain) > 0) {
      }
      if (input >= 0 && fds[1].revents != 0) return Event::Input;
    }
  }

  util::Result<TokenResult> take() {
    std::lock_guard lock(slot_->mutex);
    if (slot_->tokens) return std::move(*slot_->tokens);
    return std::unexpected(*slot_->failure);
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<TokenResult> tokens;
    std::optional<util::Error> failure;
    std::vector<std::string> notices;
    bool openerFailed = false;
    bool openerReported = false;
    int wake[2] = {-1, -1};

    ~Slot() {
      for (int fd : wake)
        if (fd >= 0) ::close(fd);
    }
    template <class F>
    void update(F change) {
      std::lock_guard lock(mutex);
      change(*this);
      (void)!::write(wake[1], "x", 1);
    }
  };

  explicit Handover(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

CallbackResponse plain(int status, std::string body) {
  return {status, kPlain, std::move(body), ""};
}

// The code of the provider's redirect, however it arrived, exchanged with this
// login's verifier and its ID token verified; the tokens go to the waiting login.
util::Result<void> redeem(const LoginSession& session, Handover& handover,
                          const std::string& code) {
  auto tokens = exchangeCode(session.provider, session.cfg, code, session.verifier);
  if (!tokens) return util::wrap("failed to exchange token", tokens.error());
  // The provider sends the same claims on every try: the login ends here.
  if (auto user = accountUser(tokens->claims); !user) {
    handover.fail(user.error());
    return std::unexpected(user.error());
  }
  handover.offer(std::move(*tokens));
  return {};
}

CallbackResponse handleCallback(const LoginSession& session, Handover& handover,
                                const CallbackRequest& req) {
  if (!sameState(req.param("state"), session.state)) return plain(401, "");
  // The browser shows why; the terminal, where the user waits, too.
  auto refused = [&](int status, std::string cause) {
    handover.notify(util::safeText(cause) + "; try again in the browser, or press Ctrl-C");
    return plain(status, std::move(cause));
  };
  if (!req.param("error").empty()) return refused(500, providerError(req));
  if (auto redeemed = redeem(session, handover, req.param("code")); !redeemed)
    return refused(401, redeemed.error().message);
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

bool openBrowser(const std::string& url, std::function<void()> failed) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    Debug("could not start xdg-open");
    return false;
  }
  // Reaped in the background: the login never waits for the opener.
  std::thread([pid, failed = std::move(failed)] {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      failed();
  }).detach();
  return true;
}

LoginTerminal::LoginTerminal(bool inIsTerminal) {
  if (inIsTerminal) {
    fd_ = STDIN_FILENO;
    return;
  }
  fd_ = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  owned_ = fd_ >= 0;
}

LoginTerminal::~LoginTerminal() {
  if (owned_) ::close(fd_);
}

namespace {

// Asks for the address the browser ended on while the callback waits too, and
// tries each line pasted.
class PastePrompt {
 public:
  PastePrompt(const LoginSession& session, Handover& handover, const visual::Terminal& term,
              const LoginOptions& options)
      : session_(session), handover_(handover), term_(term), options_(options) {}
  PastePrompt(const PastePrompt&) = delete;
  PastePrompt& operator=(const PastePrompt&) = delete;
  // What was typed but not read must not reach the shell once the program ends.
  ~PastePrompt() {
    if (begun_ && options_.pasteInputIsTerminal) tcflush(options_.pasteInput, TCIFLUSH);
  }

  // Asks once; without an input, the callback alone finishes the sign-in.
  void begin() {
    if (begun_ || options_.pasteInput < 0) return;
    begun_ = reading_ = true;
    visual::PrintInfo(term_, "After signing in, the browser goes to an address starting with " +
                                 util::safeText(session_.cfg.RedirectURI) +
                                 ", which may fail to load there. Copy that whole address and "
                                 "paste it here.");
    prompt();
  }

  // A warning while the prompt may be waiting: the prompt comes again below it.
  void warn(const std::string& text) {
    visual::PrintWarning(term_, text);
    prompt();
  }

  // The descriptor to wait on; -1 while nothing is to be read.
  int input() const { return reading_ ? options_.pasteInput : -1; }

  // Reads what has arrived and tries each complete line.
  void receive() {
    char chunk[4096];
    ssize_t n = ::read(options_.pasteInput, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      // The end of the input: the callback alone can finish the sign-in now.
      reading_ = false;
      if (!pending_.empty()) tryLine(std::exchange(pending_, {}));
      return;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    for (size_t end; reading_ && (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      tryLine(line);
    }
  }

 private:
  void prompt() {
    if (reading_) visual::PrintPrompt(term_, "Paste the address:");
  }

  // The pasted address is never logged: it carries the code.
  void tryLine(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return prompt();
    auto code =
        checkPastedAddress(line, session_.cfg.RedirectURI, session_.cfg.Port, session_.state);
    if (!code) {
      visual::PrintWarning(term_, code.error());
      return prompt();
    }
    if (auto redeemed = redeem(session_, handover_, *code); !redeemed) {
      visual::PrintWarning(term_, util::safeText(redeemed.error().message));
      return prompt();
    }
    reading_ = false;
  }

  const LoginSession& session_;
  Handover& handover_;
  const visual::Terminal& term_;
  const LoginOptions& options_;
  bool begun_ = false, reading_ = false;
  std::string pending_;
};

}  // namespace

util::Result<TokenResult> codeFlow(const LoginSession& session, const visual::Terminal& term,
                                   const LoginOptions& options) {
  auto port = parsePort(session.cfg.Port);
  if (!port) return util::wrap("callback server failed", port.error());

  auto handover = Handover::create();
  if (!handover) return std::unexpected(handover.error());
  LoopbackServer server([&](const CallbackRequest& req) { return route(session, *handover, req); },
                        [&](const util::Error& error) {
                          handover->fail(util::wrap("callback server failed", error).error());
                        });
  if (auto started = server.start(*port); !started) {
    return util::wrap("callback server failed", started.error());
  }

  PastePrompt paste(session, *handover, term, options);
  if (options.noBrowser) {
    paste.begin();
  } else {
    const bool started =
        openBrowser("http://localhost:" + session.cfg.Port + "/login", handover->openerFailed());
    if (!started || !options.browserDisplay) paste.begin();
  }
  for (Handover::Event event; (event = handover->wait(paste.input())) != Handover::Event::Done;) {
    if (event == Handover::Event::OpenerFailed) paste.begin();
    if (event == Handover::Event::Notice) {
      for (const auto& notice : handover->takeNotices()) paste.warn(notice);
    }
    if (event == Handover::Event::Input) paste.receive();
  }
  // Returns once the successful answer is written; requests still arriving are cut off.
  server.stop();
  return handover->take();
}

namespace {

// The browser sign-in proper; the caller holds the sign-in lock.
util::Result<void> browserLogin(config::Config& configuration, const AuthConfig& cfg,
                                const visual::Terminal& term, const LoginOptions& options) {
  // No code is redeemed for tokens that could not be stored.
  auto space =
      configuration.ReserveAccountSpace(TokenSource(config::Account{}).keepsRefreshToken());
  if (!space) return util::wrap("failed to save account", space.error());
  auto session = newLoginSession(cfg);
  if (!session) return std::unexpected(session.error());

  // The endpoint comes from the provider's discovery document.
  if (options.noBrowser) {
    visual::PrintInfo(term, "Open this address in a browser on any machine to sign in:");
    term.err << "\n";
  } else {
    term.err << "Opening browser for login. If it doesn't launch automatically, visit:\n\n";
  }
  term.err << util::safeText(session->authURL) << "\n" << std::flush;

  auto tokens = codeFlow(*session, term, options);
  if (!tokens) return std::unexpected(tokens.error());
  return storePersonSignIn(configuration, term, *tokens, std::move(*space));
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
    if (auto expired = TokenSource(**stored).expired(); expired && !*expired) return **stored;
  }
  return std::nullopt;
}

}  // namespace

util::Result<void> HandleLogin(const AuthConfig& cfg, config::Config& configuration,
                               const visual::Terminal& term, const LoginOptions& options) {
  auto lock = awaitSignInLock(configuration, term);
  if (!lock) return std::unexpected(lock.error());
  return browserLogin(configuration, cfg, term, options);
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
  return browserLogin(configuration, cfg, term, {});
}

}  // namespace auth
