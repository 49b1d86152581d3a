// `auth switch`: which stored account is the one in effect; the front's, like
// the account names that --account and `auth switch` complete to.
#include <algorithm>

#include "cmd/auth/tree.h"
#include "cmd/tree.h"
#include "config/config.h"
#include "util/text.h"
#include "visual/visual.h"

namespace cmd {
namespace {

// Joins the names with ", " between them, each passed through util::safeText; an empty list gives
// "", and {"a", "b"} gives "a, b".
std::string listed(const std::vector<std::string>& users) {
  std::string out;
  for (const auto& user : users) out += (out.empty() ? "" : ", ") + util::safeText(user);
  return out;
}

}  // namespace

// Lists every stored user in stored order and ignores the typed word, which the caller filters on;
// when the accounts cannot be read, the list is empty rather than an error.
std::vector<std::string> accountNames(Context& ctx, const std::string&) {
  std::vector<std::string> users;
  if (auto accounts = ctx.configuration.GetAccounts())
    for (const auto& account : *accounts) users.push_back(account.User);
  return users;
}

Result runAuthSwitch(Context& ctx, const Args& args) {
  auto accounts = ctx.configuration.GetAccounts();
  if (!accounts) return fatal("Switch failed: " + util::safeText(accounts.error().message, true));
  std::vector<std::string> users;
  // Starts at 0, so the list preselects the first account when none is marked default; when
  // several are marked, the last one wins.
  int active = 0;
  for (const auto& account : *accounts) {
    if (account.IsDefault) active = static_cast<int>(users.size());
    users.push_back(account.User);
  }
  if (users.empty()) return fatal("No account is stored. Please run 'veskctl auth login' first.");

  std::string user;
  if (!args.empty()) {
    user = args[0];
  } else {
    const std::string nameOne =
        "name the account: 'rizevev auth switch ACCOUNT' (stored: " + listed(users) + ")";
    // When askable refuses, its result is returned unchanged.
    if (auto may = askable(ctx, nameOne); !may) return may;
    if (!visual::IsInteractive(ctx.term))
      return fatal("No terminal to choose on; " + nameOne + ".");
    std::vector<std::string> items;
    for (const auto& u : users) items.push_back(util::safeText(u));
    const int chosen = visual::Select(ctx.term, "Select an account:", items, active);
    if (chosen < 0) return fatal("Aborted.");
    // The index maps back to the stored name, not to the safeText form shown in the list, so
    // SetDefaultAccount receives the exact stored user.
    user = users[static_cast<size_t>(chosen)];
  }
  // A name given as an argument must equal a stored user exactly; a name chosen from the list
  // always passes.
  if (std::find(users.begin(), users.end(), user) == users.end())
    return fatal("No account " + util::safeText(util::goQuote(user)) +
                 " is stored; the stored accounts are " + listed(users));
  if (auto set = ctx.configuration.SetDefaultAccount(user); !set)
    return fatal("Switch failed: " + util::safeText(set.error().message, true));
  visual::PrintSuccess(ctx.term, "Switched to " + util::safeText(user));
  return {};
}

}  // namespace cmd
