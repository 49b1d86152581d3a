#include "auth/source.h"

#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/text.h"

namespace auth {
namespace {

// What sets one way in apart, as far as it is known without the network.
struct Way {
  const char* name;
  // Whether its access token may be opaque (no JSON Web Token): then its expiry is unknown.
  bool opaque;
  bool refreshToken;  // whether its grant may bring one to keep
  bool browser;       // whether a person signs it in again in a browser
  Renewal (*renewal)(const config::Account&);
  std::string (*signIn)(const config::Account&);  // empty: no command signs it in
  std::string (*text)(const config::Account&);
};

// A credential file that renewal will read: the key or the job token must still be there.
bool regularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Renewal fileRenewal(const config::Account& account) {
  return regularFile(account.Source.file) ? Renewal::Unattended : Renewal::Person;
}

constexpr Way kBrowser{"browser",
                       false,
                       true,
                       true,
                       [](const config::Account& a) {
                         return a.RefreshToken.empty() ? Renewal::Person : Renewal::Unattended;
                       },
                       [](const config::Account&) { return std::string("auth login"); },
                       [](const config::Account&) { return std::string("browser sign-in"); }};

constexpr Way kKeyFile{"key-file",
                       false,
                       false,
                       false,
                       fileRenewal,
                       [](const config::Account& a) {
                         return "auth login --key-file " + util::shellWord(a.Source.file);
                       },
                       [](const config::Account& a) { return "key file " + a.Source.file; }};

constexpr Way kFederated{
    "federated",
    false,
    false,
    false,
    fileRenewal,
    [](const config::Account& a) {
      return "auth login --federated-token-file " + util::shellWord(a.Source.file);
    },
    [](const config::Account& a) { return "federated token file " + a.Source.file; }};

constexpr Way kEnvironment{"environment",
                           true,
                           false,
                           false,
                           [](const config::Account&) { return Renewal::Never; },
                           [](const config::Account&) { return std::string(); },
                           [](const config::Account&) {
                             return std::string("environment token ") +
                                    config::kAccessTokenVariable;
                           }};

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
  if (command.empty())
    return std::string("Set a new token in ") + config::kAccessTokenVariable + ".";
  return "Please run 'veskctl " + command + "' to re-authenticate.";
}

std::string TokenSource::neverRenewed() const {
  if (renewal() != Renewal::Never) return "";
  return std::string("The token in ") + config::kAccessTokenVariable + " expired at " +
         util::safeText(expiry()) + "; it is never renewed: set a new one";
}

std::string TokenSource::text() const { return wayOf(account_.Source.kind).text(account_); }

const char* TokenSource::name() const { return wayOf(account_.Source.kind).name; }

}  // namespace auth
