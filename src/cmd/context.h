// What a command's run function is handed, and what it gives back. Run
// functions never end the process: Execute turns a Failure into the "✗" line
// and the exit status.
#pragma once

#include <chrono>
#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "visual/terminal.h"

namespace cli {
class Command;
}
namespace config {
struct Account;
struct Config;
}  // namespace config
namespace util {
struct Settings;
}

namespace cmd {

// A failed command: the text of its "✗" line.
struct Failure {
  std::string message;
  // An info line after the "✗" line: what the user can do about it. Empty: none.
  std::string note = {};
  // The RPC status code of the failed call behind it; -1 when there is none.
  int rpcCode = -1;
};
using Result = std::expected<void, Failure>;

inline std::unexpected<Failure> fatal(std::string message) {
  return std::unexpected(Failure{std::move(message)});
}

// The network side of a run (API endpoint and connection); see frame.h. Only the
// programs that run platform commands have one.
struct Platform;

struct Context {
  cli::Command& command;   // the executing command: its flags
  visual::Terminal& term;  // data on its output, messages and prompts on its error stream
  config::Config& configuration;
  const util::Settings& settings;  // the build's and the environment's, fixed at start
  Platform* platform = nullptr;
  // Set while names are fetched for completion: every API operation ends by
  // then, and nothing may prompt (a rejected session is refreshed, never renewed
  // by signing in).
  std::optional<std::chrono::system_clock::time_point> completionDeadline = std::nullopt;
  // What the leaf needs (Need), set up by Execute before its run function: the
  // signed-in account and the project in effect.
  config::Account* account = nullptr;
  std::string projectID = {};
};

// What Execute sets up before a leaf's run function, each including the one before.
enum class Need {
  Nothing,
  Account,  // a signed-in account; on a terminal the user may sign in first
  Project,  // the account, then the project in effect (--project-id, the default or a choice)
};
namespace needs {
inline constexpr Need account = Need::Account;
inline constexpr Need project = Need::Project;
}  // namespace needs

using Args = std::vector<std::string>;
// What the families' tree.h declare their run functions and name sources with.
using RunSignature = Result(Context&, const Args&);
using RunFunc = RunSignature*;

// The programs built from the one command tree: the front (installed as
// `rizevev`: the commands that need no network), the session program (sign-in
// and renewal: the identity provider's libraries only) and the full program
// (every command). Each leaf of the tree says which of them runs it.
enum class Program { Front, Session, Full };

// The shell waits at most 3 s for names: fetching them has this long, starting
// the programs and printing take the rest.
inline constexpr std::chrono::milliseconds kNamesTimeout{2000};

// The names of platform resources that the word `typed` may complete to (the
// caller keeps those that start with it); none on any failure.
using NameSignature = std::vector<std::string>(Context&, const std::string& typed);
using NameFunc = NameSignature*;

}  // namespace cmd
