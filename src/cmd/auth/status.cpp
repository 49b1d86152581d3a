// `auth status`: who is signed in, with what, and until when, from the stored
// files alone; the front's, so that scripts may ask it as often as they like.
#include <nlohmann/json.hpp>
#include <ostream>

#include "auth/source.h"
#include "cmd/auth/tree.h"
#include "cmd/tree.h"
#include "config/config.h"
#include "util/text.h"

namespace cmd {
namespace {

// NotChecked: a token whose expiry is unknown here (an opaque one of the environment):
// only the platform can tell. Unusable: one that could never be sent. PerRun: the
// credential of a key file or job token file of the environment, whose token is
// obtained (or taken from the cache) when a command needs it.
enum class TokenState { Valid, NotChecked, Expired, Unreadable, Unusable, PerRun };

struct Entry {
  std::string user;
  bool active = false;
  std::string credential;  // the way in, for people
  const char* kind = "";   // the way in, for scripts
  std::string file;        // the credential file, if any
  TokenState state = TokenState::Unreadable;
  std::string expiry;  // empty when unknown
  auth::Renewal renewal = auth::Renewal::Person;
  std::string advice;       // why the token ends the command, or how to sign in again
  std::string renewAdvice;  // how to sign in again

  bool renewable() const { return renewal == auth::Renewal::Unattended; }
};

Entry describe(const config::Account& account, bool active) {
  const auth::TokenSource source(account);
  Entry entry{
      account.User,
      active,
      source.text(),
      source.name(),
      account.Source.file,
      TokenState::Valid,
      source.expiry(),
      source.renewal(),
      source.renewal() == auth::Renewal::Never ? source.neverRenewed() : source.signInAdvice(),
      source.signInAdvice()};
  auto expired = source.expired();
  if (!expired) entry.state = TokenState::Unreadable;
  if (expired && *expired) entry.state = TokenState::Expired;
  if (expired && !*expired && entry.expiry.empty()) entry.state = TokenState::NotChecked;
  if (!util::headerValue(account.AccessToken)) entry.state = TokenState::Unusable;
  if (account.AccessToken.empty() && source.variable()) entry.state = TokenState::PerRun;
  return entry;
}

// The environment's credential first, as the one in use; then the stored accounts
// in file order, their tokens as stored now.
std::vector<Entry> entries(const config::Config& cfg) {
  std::vector<Entry> all;
  const auto& inEffect = cfg.Account;
  const bool environment = inEffect && auth::TokenSource(*inEffect).variable() != nullptr;
  if (environment) all.push_back(describe(*inEffect, true));
  auto stored = cfg.GetAccounts();
  if (!stored) return all;
  for (const auto& account : *stored) {
    const bool active = !environment && inEffect && inEffect->User == account.User;
    auto loaded = cfg.ReadStoredAccount(account.User);
    if (loaded && *loaded) {
      all.push_back(describe(**loaded, active));
    } else {
      const config::Account named{account.User, "", "", account.Expiry, account.Source};
      Entry entry = describe(named, active);
      entry.state = TokenState::Unreadable;
      all.push_back(std::move(entry));
    }
  }
  return all;
}

const char* stateName(TokenState state) {
  switch (state) {
    case TokenState::Valid:
      return "valid";
    case TokenState::NotChecked:
      return "unchecked";
    case TokenState::Expired:
      return "expired";
    case TokenState::Unreadable:
      return "unreadable";
    case TokenState::Unusable:
      return "unusable";
    case TokenState::PerRun:
      return "per-run";
  }
  return "";
}

std::string stateText(const Entry& entry) {
  const std::string expiry = util::safeText(entry.expiry);
  switch (entry.state) {
    case TokenState::Valid:
      return expiry.empty() ? "valid" : "valid until " + expiry;
    case TokenState::NotChecked:
      return "not checked (its expiry is unknown; --check asks the platform)";
    case TokenState::Expired:
      return (expiry.empty() ? std::string("expired") : "expired at " + expiry) +
             (entry.renewable() ? ", renewed when next used" : "");
    case TokenState::Unreadable:
      return "token unreadable";
    case TokenState::Unusable:
      return "unusable (it holds characters that no request can carry)";
    case TokenState::PerRun:
      return "a token for each run, obtained when a command needs it; nothing stored";
  }
  return "";
}

// Where a project given for this run comes from; empty for the default project.
std::string givenFrom(const GivenProject& given) {
  switch (given.from) {
    case ProjectFrom::Flag:
      return "--project-id";
    case ProjectFrom::Environment:
      return "RIZEVEV_PROJECT_ID";
    case ProjectFrom::Default:
    case ProjectFrom::Nowhere:
      break;
  }
  return "";
}

// What the platform said of the credential in use (--check); none when not asked.
using Verdict = std::optional<util::Result<void>>;

void printText(std::ostream& out, const std::vector<Entry>& all, const std::string& projectID,
               const GivenProject& given, const Verdict& verdict) {
  for (const auto& entry : all) {
    out << (entry.active ? "* " : "  ") << util::safeText(entry.user) << " ("
        << util::safeText(entry.credential) << "): " << stateText(entry) << '\n';
  }
  out << "Default project: " << (projectID.empty() ? "none" : util::safeText(projectID)) << '\n';
  if (const std::string from = givenFrom(given); !from.empty())
    out << "Project in effect: " << util::safeText(given.id) << " (from " << from << ")\n";
  if (verdict) out << "Platform: " << (*verdict ? "accepts" : "refuses") << " the credential\n";
}

void printJSONDocument(std::ostream& out, const std::vector<Entry>& all,
                       const std::string& projectID, const GivenProject& given,
                       const Verdict& verdict) {
  auto accounts = nlohmann::ordered_json::array();
  for (const auto& entry : all) {
    nlohmann::ordered_json item = {
        {"user", entry.user}, {"active", entry.active}, {"credential", entry.kind}};
    if (!entry.file.empty()) item["file"] = entry.file;
    item["token"] = stateName(entry.state);
    if (!entry.expiry.empty()) item["expiry"] = entry.expiry;
    item["renewable"] = entry.renewable();
    accounts.push_back(std::move(item));
  }
  nlohmann::ordered_json document = {{"accounts", std::move(accounts)}};
  document["projectId"] =
      projectID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(projectID);
  if (const std::string from = givenFrom(given); !from.empty())
    document["projectInEffect"] = {{"id", given.id}, {"from", from}};
  if (verdict) document["platformAccepts"] = verdict->has_value();
  // Replaced, not thrown: a stored name that is not UTF-8 must not end the run.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace

Result runAuthStatus(Context& ctx, const std::vector<std::string>&) {
  const config::Config& cfg = ctx.configuration;
  // Asked first, so that what is shown is the credential as the call left it (renewed).
  Verdict verdict;
  if (ctx.command.GetBool("check") && cfg.Account && util::headerValue(cfg.Account->AccessToken))
    verdict = askPlatform(ctx);
  const auto all = entries(cfg);
  if (jsonOutput(ctx.command)) {
    printJSONDocument(ctx.term.out, all, cfg.ProjectID, givenProject(ctx), verdict);
  } else if (!all.empty()) {
    printText(ctx.term.out, all, cfg.ProjectID, givenProject(ctx), verdict);
  }
  const auto active = std::find_if(all.begin(), all.end(), [](const Entry& e) { return e.active; });
  if (active == all.end()) return fatal(kNotAuthenticated);
  if (verdict && !*verdict)
    return std::unexpected(Failure{.message = "The platform refuses the credential: " +
                                              util::safeText(verdict->error().message, true),
                                   .rpcCode = verdict->error().rpcCode});
  if (active->state == TokenState::Unusable)
    return fatal("The token of " + util::safeText(active->user) + " can never be sent. " +
                 active->renewAdvice);
  if (active->state == TokenState::Valid || active->state == TokenState::NotChecked ||
      active->renewable())
    return {};
  if (active->renewal == auth::Renewal::Never) return fatal(active->advice);
  return fatal("The session of " + util::safeText(active->user) + " cannot be renewed. " +
               active->advice);
}

}  // namespace cmd
