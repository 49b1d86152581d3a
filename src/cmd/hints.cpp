#include "cmd/hints.h"

#include <string_view>

#include "auth/source.h"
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

// A command line to copy, which ends the hint: its words may carry quotes of their own.
std::string commandLine(const std::string& path, const Args& args) {
  std::string line = "rizevev " + path;
  for (const std::string& arg : args) line += " " + util::shellWord(arg);
  return line;
}

struct Situation {
  const Context& ctx;
  const Args& args;
  const Failure& failure;

  // Where the project came from; one chosen from the list became the default.
  ProjectFrom projectFrom() const { return givenProject(ctx).from; }
  // The project in effect: the one the command ran in, else the one it was given.
  std::string project() const {
    return ctx.projectID.empty() ? givenProjectID(ctx) : ctx.projectID;
  }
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
  std::string source = "Project " + project +
                       " is the default project, set by 'rizevev config "
                       "set project'.";
  if (s.projectFrom() == ProjectFrom::Flag)
    source = "Project " + project + " was given with --project-id.";
  if (s.projectFrom() == ProjectFrom::Environment)
    source = "Project " + project + " was given in RIZEVEV_PROJECT_ID.";
  return source +
         " 'rizevev projects list' shows the projects you can use, 'rizevev projects select' sets "
         "the default.";
}

std::string permissionDenied(const Situation& s) {
  if (!s.ctx.configuration.Account) return "";
  std::string text = "This ran as " + s.ctx.configuration.Account->User;
  const std::string project = s.project();
  if (!project.empty()) {
    const ProjectFrom from = s.projectFrom();
    text += " in project " + project + " (" +
            (from == ProjectFrom::Flag          ? "from --project-id"
             : from == ProjectFrom::Environment ? "from RIZEVEV_PROJECT_ID"
                                                : "the default project") +
            ")";
  }
  text += ". For another account use --account or 'rizevev auth login'";
  if (!project.empty()) text += ", for another project --project-id or 'rizevev projects select'";
  return text + ".";
}

// The account's own way to sign in again; a token that no command renews has said
// what to do in its error.
std::string signInAgain(const Situation& s) {
  const auto& account = s.ctx.configuration.Account;
  const std::string command = account ? auth::TokenSource(*account).signInCommand() : "auth login";
  if (command.empty()) return "";
  return "The platform refused the session. Sign in again with 'rizevev " + command +
         "', then repeat the command.";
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
