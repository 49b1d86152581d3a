#include "cmd/hints.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli/command.h"
#include "cmd/tree.h"
#include "config/config.h"
#include "util/text.h"

namespace cmd {
namespace {

// The RPC status codes the table knows.
enum Code : int {
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kFailedPrecondition = 9,
  kUnauthenticated = 16,
};

// A word as a POSIX shell reads it back unchanged: bare when it holds only
// characters no shell treats specially, otherwise in single quotes.
std::string shellWord(const std::string& word) {
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (bare) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A command line to copy, which ends the hint: its words may carry quotes of their own.
std::string commandLine(const std::string& path, const Args& args) {
  std::string line = "rizevev " + path;
  for (const std::string& arg : args) line += " " + shellWord(arg);
  return line;
}

struct Situation {
  const Context& ctx;
  const Args& args;
  const Failure& failure;

  std::string projectFlag() const { return ctx.command.GetString("project-id"); }
  std::string project() const { return givenProjectID(ctx); }
};

std::string unprotectZone(const Situation& s) {
  return "Zones are protected from deletion unless created with --deletion-protection=false. To "
         "delete this one, first run: " +
         commandLine("dns zones unprotect", s.args);
}

std::string updateRecordSet(const Situation& s) {
  std::string line = commandLine("dns records update", s.args);
  if (s.ctx.command.Changed("ttl")) {
    line += " --ttl " + std::to_string(s.ctx.command.GetInt32("ttl"));
  }
  if (s.ctx.command.GetBool("disabled")) line += " --disabled";
  return "This record set exists already. To replace its values, run: " + line;
}

// Only when the service's answer names the project: a missing zone or record set
// is NotFound too.
std::string missingProject(const Situation& s) {
  const std::string project = s.project();
  if (project.empty() || s.failure.message.find(project) == std::string::npos) return "";
  const std::string source =
      s.projectFlag().empty()
          ? "Project " + project + " is the default project, set by 'rizevev config set project'."
          : "Project " + project + " was given with --project-id.";
  return source +
         " 'rizevev projects list' shows the projects you can use, 'rizevev projects select' sets "
         "the default.";
}

std::string permissionDenied(const Situation& s) {
  if (!s.ctx.configuration.Account) return "";
  std::string text = "This ran as " + s.ctx.configuration.Account->User;
  const std::string project = s.project();
  if (!project.empty()) {
    text += " in project " + project + " (" +
            (s.projectFlag().empty() ? "the default project" : "from --project-id") + ")";
  }
  text += ". For another account use --account or 'rizevev auth login'";
  if (!project.empty()) text += ", for another project --project-id or 'rizevev projects select'";
  return text + ".";
}

std::string signInAgain(const Situation&) {
  return "The platform refused the session. Sign in again with 'rizevev auth login', then repeat "
         "the command.";
}

struct Hint {
  std::string_view family;  // the command path below the root, or its start; empty: any
  int code;
  std::string (*step)(const Situation&);  // empty text: no hint after all
};

// First match wins.
constexpr Hint kHints[] = {
    {"dns zones delete", kFailedPrecondition, unprotectZone},
    {"dns records create", kAlreadyExists, updateRecordSet},
    {"", kNotFound, missingProject},
    {"", kPermissionDenied, permissionDenied},
    {"", kUnauthenticated, signInAgain},
};

}  // namespace

std::string nextStep(const Context& ctx, const Args& args, const Failure& failure) {
  if (failure.rpcCode < 0) return "";
  const std::string root = ctx.command.Root().Name() + " ";
  std::string path = ctx.command.CommandPath();
  if (path.starts_with(root)) path.erase(0, root.size());
  const Situation situation{ctx, args, failure};
  for (const Hint& hint : kHints) {
    const bool inFamily = hint.family.empty() || path == hint.family ||
                          path.starts_with(std::string(hint.family) + " ");
    // Arguments and the account's name are text from outside.
    if (inFamily && hint.code == failure.rpcCode) return util::safeText(hint.step(situation));
  }
  return "";
}

}  // namespace cmd
