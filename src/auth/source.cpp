#include "auth/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/fs.h"
#include "util/text.h"

namespace auth {
namespace {

// Far above a key file or a JWT; keeps something else in their place from exhausting memory.
constexpr size_t kCredentialFileLimit = 64 << 10;

std::string fileError(const char* what, const std::string& path, const std::string& reason) {
  return std::string(what) + " " + util::safeText(path) + ": " + reason;
}

// Whether `path`, followed through its symbolic links, names a descriptor of the
// reading process (/dev/stdin, /dev/fd/N, /proc/self/fd/N) rather than a file:
// read at each renewal, that would be whatever that process's input then is.
bool namesDescriptor(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    if (path.starts_with("/proc/") || path.starts_with("/dev/fd/")) return true;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    std::string next(target, static_cast<size_t>(n));
    path = next.starts_with('/') ? next : util::joinPath(util::dirName(path), next);
  }
  return false;
}

// What sets one way in apart, as far as it is known without the network.
struct Way {
  const char* name;
  // Whether its access token may be opaque (no JSON Web Token): then its expiry is unknown.
  bool opaque;
  bool refreshToken;  // whether its grant may bring one to keep
  bool browser;       // whether a person signs it in again in a browser
  // The environment variable that gives it to each run, never stored; null for an account
  // of the configuration.
  const char* variable;
  Renewal (*renewal)(const config::Account&);
  std::string (*signIn)(const config::Account&);  // empty: no command signs it in
  std::string (*text)(const config::Account&);
  const char* advice;  // what to do instead, when no command signs it in
};

// The job token's "exp" has passed: exchanging it again cannot succeed.
bool jobTokenExpired(const std::string& path) {
  auto token = readCredentialFile("federated token file", path, false);
  if (!token) return false;  // said when renewal reads it
  auto claims = config::unverifiedClaims(util::trimSpace(*token));
  if (!claims) return false;
  auto exp = claims->find("exp");
  return exp != claims->end() && exp->is_number() &&
         exp->get<double>() <= static_cast<double>(Clock::to_time_t(Clock::now()));
}

// A credential file that renewal will read: the key or the job token must still be
// there, and a job token must not have expired.
Renewal fileRenewal(const config::Account& account) {
  struct stat st;
  const std::string& file = account.Source.file;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Renewal::Person;
  const bool jobToken = account.Source.kind == config::CredentialKind::Federated ||
                        account.Source.kind == config::CredentialKind::RunFederated;
  return jobToken && jobTokenExpired(file) ? Renewal::Person : Renewal::Unattended;
}

std::string keyFileText(const config::Account& a) { return "key file " + a.Source.file; }
std::string jobTokenText(const config::Account& a) {
  return "federated token file " + a.Source.file;
}
std::string noCommand(const config::Account&) { return ""; }

constexpr Way kBrowser{"browser",
                       false,
                       true,
                       true,
                       nullptr,
                       [](const config::Account& a) {
                         return a.RefreshToken.empty() ? Renewal::Person : Renewal::Unattended;
                       },
                       [](const config::Account&) { return std::string("auth login"); },
                       [](const config::Account&) { return std::string("browser sign-in"); },
                       nullptr};

constexpr Way kKeyFile{"key-file",
                       false,
                       false,
                       false,
                       nullptr,
                       fileRenewal,
                       [](const config::Account& a) {
                         return "auth login --key-file " + util::shellWord(a.Source.file);
                       },
                       keyFileText,
                       nullptr};

constexpr Way kFederated{"federated",
                         false,
                         false,
                         false,
                         nullptr,
                         fileRenewal,
                         [](const config::Account& a) {
                           return "auth login --federated-token-file " +
                                  util::shellWord(a.Source.file);
                         },
                         jobTokenText,
                         nullptr};

constexpr Way kEnvironment{"environment",
                           true,
                           false,
                           false,
                           config::kAccessTokenVariable,
                           [](const config::Account&) { return Renewal::Never; },
                           noCommand,
                           [](const config::Account&) {
                             return std::string("environment token ") +
                                    config::kAccessTokenVariable;
                           },
                           "Set a new token in RIZEVEV_ACCESS_TOKEN."};

constexpr Way kRunKeyFile{"run-key-file",
                          false,
                          false,
                          false,
                          config::kKeyFileVariable,
                          fileRenewal,
                          noCommand,
                          keyFileText,
                          "Set RIZEVEV_KEY_FILE to a key file that signs in."};

constexpr Way kRunFederated{"run-federated",
                            false,
                            false,
                            false,
                            config::kFederatedTokenFileVariable,
                            fileRenewal,
                            noCommand,
                            jobTokenText,
                            "Set RIZEVEV_FEDERATED_TOKEN_FILE to a current job token file."};

const Way& wayOf(config::CredentialKind kind) {
  switch (kind) {
    case config::CredentialKind::Browser:
      return kBrowser;
    case config::CredentialKind::KeyFile:
      return kKeyFile;
    case config::CredentialKind::Federated:
      return kFederated;
    case config::CredentialKind::Environment:
      return kEnvironment;
    case config::CredentialKind::RunKeyFile:
      return kRunKeyFile;
    case config::CredentialKind::RunFederated:
      return kRunFederated;
  }
  return kBrowser;  // not reached: every kind is listed above
}

// What providers wrote before an expiry was known: Go's zero time. It means "unknown".
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

using Seconds = std::chrono::sys_seconds;

// The "exp" of `token` when it is a JSON Web Token: nullopt inside when it names none.
util::Result<std::optional<Seconds>> tokenExp(const std::string& token) {
  auto claims = config::unverifiedClaims(token);
  if (!claims) return std::unexpected(claims.error());
  auto exp = claims->find("exp");
  if (exp == claims->end()) return std::nullopt;
  if (!exp->is_number()) return util::fail("token has invalid claims: exp is not a number");
  // NumericDate has whole-second precision: a fractional part is dropped. Bounded to what
  // a time point of the clock holds, so that a bogus value cannot overflow it.
  const double seconds = std::clamp(std::floor(exp->get<double>()), -9e9, 9e9);
  return Seconds(std::chrono::seconds(static_cast<long long>(seconds)));
}

}  // namespace

// A credential file's text. It must be a regular file (a symbolic link to one will
// do): a FIFO or a device could block or feed anything, and the file is read again
// at every renewal, with the store lock held. A private one (a key) must be closed
// to group and others. What is checked is the file that was opened.
util::Result<std::string> readCredentialFile(const char* what, const std::string& path,
                                             bool isPrivate) {
  if (namesDescriptor(path)) return util::fail(fileError(what, path, "not a regular file"));
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return util::fail(fileError(what, path, util::errnoText(errno)), errno);
  struct stat st {};
  util::Result<std::string> data = util::fail("");
  if (fstat(fd, &st) != 0) {
    data = util::fail(fileError(what, path, util::errnoText(errno)), errno);
  } else if (!S_ISREG(st.st_mode)) {
    data = util::fail(fileError(what, path, "not a regular file"));
  } else if (isPrivate && (st.st_mode & 077) != 0) {
    // As ssh refuses a private key that others may read: it may already have leaked.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    data = util::fail(fileError(what, path,
                                std::string("group or others may access it (mode ") + mode +
                                    "); it must be 0600 or stricter"));
  } else {
    data = util::readAll(fd, util::safeText(path), kCredentialFileLimit);
    if (!data) data = util::fail(fileError(what, path, data.error().message), data.error().errnum);
  }
  close(fd);
  return data;
}

util::Result<bool> TokenSource::expired(Clock::time_point now) const {
  if (account_.AccessToken.empty()) return true;
  const std::string& stored = account_.Expiry;
  const bool storedKnown = !stored.empty() && stored != kZeroTime;
  const auto storedTime = util::parseRFC3339(stored);
  auto exp = tokenExp(account_.AccessToken);
  if (!exp && !wayOf(account_.Source.kind).opaque) return std::unexpected(exp.error());
  // kubectl reads the stored expiry from the credential: one it cannot parse must be
  // renewed, never handed out.
  if (storedKnown && !storedTime) return true;
  std::optional<Seconds> expiry = exp ? *exp : std::nullopt;
  if (!expiry && storedKnown) expiry = storedTime;
  if (!expiry) return false;
  return std::chrono::floor<std::chrono::seconds>(now) >= *expiry - kExpiryMargin;
}

std::string TokenSource::expiry() const {
  if (!account_.Expiry.empty() && account_.Expiry != kZeroTime) return account_.Expiry;
  auto exp = tokenExp(account_.AccessToken);
  return exp && *exp ? util::formatRFC3339Local(Clock::time_point(**exp)) : std::string();
}

Renewal TokenSource::renewal() const { return wayOf(account_.Source.kind).renewal(account_); }

bool TokenSource::keepsRefreshToken() const { return wayOf(account_.Source.kind).refreshToken; }

bool TokenSource::byBrowser() const { return wayOf(account_.Source.kind).browser; }

std::string TokenSource::signInCommand() const {
  return util::safeText(wayOf(account_.Source.kind).signIn(account_));
}

std::string TokenSource::signInAdvice() const {
  const std::string command = signInCommand();
  if (command.empty()) return wayOf(account_.Source.kind).advice;
  return "Please run 'veskctl " + command + "' to re-authenticate.";
}

std::string TokenSource::neverRenewed() const {
  if (renewal() != Renewal::Never) return "";
  return std::string("The token in ") + config::kAccessTokenVariable + " expired at " +
         util::safeText(expiry()) + "; it is never renewed: set a new one";
}

std::string TokenSource::text() const { return wayOf(account_.Source.kind).text(account_); }

const char* TokenSource::name() const { return wayOf(account_.Source.kind).name; }

const char* TokenSource::variable() const { return wayOf(account_.Source.kind).variable; }

}  // namespace auth
