// `auth status`: who is signed in, with what, and until when, from the stored
// files alone; the front's, so that scripts may ask it as often as they like.
#include <nlohmann/json.hpp>
#include <ostream>

#include "cmd/auth/credential.h"
#include "cmd/auth/tree.h"
#include "cmd/tree.h"
#include "config/config.h"
#include "util/text.h"

namespace cmd {
namespace {

enum class TokenState { Valid, Expired, Unreadable };

struct Entry {
  std::string user;
  bool active = false;
  config::Credential source;
  TokenState state = TokenState::Unreadable;
  std::string expiry;  // empty when unknown
  bool renewable = false;
};

Entry describe(const config::Account& account, bool active) {
  Entry entry{account.User, active, account.Source, TokenState::Valid, account.Expiry};
  auto expired = account.IsAccessTokenExpired();
  if (!expired) entry.state = TokenState::Unreadable;
  if (expired && *expired) entry.state = TokenState::Expired;
  switch (account.Source.kind) {
    case config::CredentialKind::Browser:
      entry.renewable = !account.RefreshToken.empty();
      break;
    case config::CredentialKind::KeyFile:
    case config::CredentialKind::Federated:
      entry.renewable = true;
      break;
    case config::CredentialKind::Environment:
      break;
  }
  return entry;
}

// The environment's token first, as the one in use; then the stored accounts in
// file order, their tokens as stored now.
std::vector<Entry> entries(const config::Config& cfg) {
  std::vector<Entry> all;
  const auto& inEffect = cfg.Account;
  const bool environment = inEffect && inEffect->Source.kind == config::CredentialKind::Environment;
  if (environment) all.push_back(describe(*inEffect, true));
  auto stored = cfg.GetAccounts();
  if (!stored) return all;
  for (const auto& account : *stored) {
    const bool active = !environment && inEffect && inEffect->User == account.User;
    auto loaded = cfg.ReadStoredAccount(account.User);
    if (loaded && *loaded) {
      all.push_back(describe(**loaded, active));
    } else {
      all.push_back({account.User, active, account.Source, TokenState::Unreadable, account.Expiry});
    }
  }
  return all;
}

const char* kindName(config::CredentialKind kind) {
  switch (kind) {
    case config::CredentialKind::Browser:
      return "browser";
    case config::CredentialKind::KeyFile:
      return "key-file";
    case config::CredentialKind::Federated:
      return "federated";
    case config::CredentialKind::Environment:
      return "environment";
  }
  return "";
}

const char* stateName(TokenState state) {
  switch (state) {
    case TokenState::Valid:
      return "valid";
    case TokenState::Expired:
      return "expired";
    case TokenState::Unreadable:
      return "unreadable";
  }
  return "";
}

std::string stateText(const Entry& entry) {
  const std::string expiry = util::safeText(entry.expiry);
  switch (entry.state) {
    case TokenState::Valid:
      return expiry.empty() ? "valid" : "valid until " + expiry;
    case TokenState::Expired:
      return "expired at " + expiry + (entry.renewable ? ", renewed when next used" : "");
    case TokenState::Unreadable:
      return "token unreadable";
  }
  return "";
}

void printText(std::ostream& out, const std::vector<Entry>& all, const std::string& projectID) {
  for (const auto& entry : all) {
    out << (entry.active ? "* " : "  ") << util::safeText(entry.user) << " ("
        << util::safeText(entry.source.text()) << "): " << stateText(entry) << '\n';
  }
  out << "Default project: " << (projectID.empty() ? "none" : util::safeText(projectID)) << '\n';
}

void printJSONDocument(std::ostream& out, const std::vector<Entry>& all,
                       const std::string& projectID) {
  auto accounts = nlohmann::ordered_json::array();
  for (const auto& entry : all) {
    nlohmann::ordered_json item = {{"user", entry.user},
                                   {"active", entry.active},
                                   {"credential", kindName(entry.source.kind)}};
    if (entry.source.unattended() && !entry.source.file.empty()) item["file"] = entry.source.file;
    item["token"] = stateName(entry.state);
    if (!entry.expiry.empty()) item["expiry"] = entry.expiry;
    item["renewable"] = entry.renewable;
    accounts.push_back(std::move(item));
  }
  nlohmann::ordered_json document = {{"accounts", std::move(accounts)}};
  document["projectId"] =
      projectID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(projectID);
  // Replaced, not thrown: a stored name that is not UTF-8 must not end the run.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace

Result runAuthStatus(Context& ctx, const std::vector<std::string>&) {
  const config::Config& cfg = ctx.configuration;
  const auto all = entries(cfg);
  if (jsonOutput(ctx.command)) {
    printJSONDocument(ctx.term.out, all, cfg.ProjectID);
  } else if (!all.empty()) {
    printText(ctx.term.out, all, cfg.ProjectID);
  }
  const auto active = std::find_if(all.begin(), all.end(), [](const Entry& e) { return e.active; });
  if (active == all.end()) return fatal(kNotAuthenticated);
  if (active->state == TokenState::Valid || active->renewable) return {};
  if (active->source.kind == config::CredentialKind::Environment)
    return fatal(expiredEnvironmentToken(*cfg.Account));
  return fatal("The session of " + util::safeText(active->user) +
               " cannot be renewed. Please run 'veskctl auth login' to re-authenticate.");
}

}  // namespace cmd
