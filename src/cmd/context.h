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

namespace cli {
class Command;
}
namespace config {
struct Config;
}
namespace util {
struct Settings;
}

namespace cmd {

// A failed command: the text of its "✗" line.
struct Failure {
  std::string message;
  // Not a failure of the command: a local run function found that it cannot
  // finish without the network, so the front program hands the invocation on.
  bool needsNetwork = false;
  // An info line after the "✗" line: what the user can do about it. Empty: none.
  std::string note = {};
};
using Result = std::expected<void, Failure>;

inline std::unexpected<Failure> fatal(std::string message) {
  return std::unexpected(Failure{std::move(message)});
}

inline std::unexpected<Failure> needsNetwork() { return std::unexpected(Failure{"", true}); }

// The network side of a run (API endpoint and connection); see frame.h. Only the
// programs that run platform commands have one.
struct Platform;

struct Context {
  cli::Command& command;  // the executing command: its flags
  std::ostream& out;      // data: tables, detail lists, tokens, exported zones
  std::ostream& err;      // status messages and prompts
  config::Config& configuration;
  const util::Settings& settings;  // the build's and the environment's, fixed at start
  Platform* platform = nullptr;
  // Set while names are fetched for completion: every API operation ends by
  // then, and nothing may prompt (a rejected session is refreshed, never renewed
  // by signing in).
  std::optional<std::chrono::system_clock::time_point> completionDeadline = std::nullopt;
};

using RunFunc = Result (*)(Context&, const std::vector<std::string>&);

// Run functions by command path without the program name ("dns zones list").
using Handlers = std::map<std::string, RunFunc>;

// Platform resources whose names complete arguments and flag values on Tab. The
// tree says where (tree.h); the full program fetches them.
enum class Names {
  Zones,
  RecordSets,
  Clusters,
  Buckets,
  StorageUsers,
  AccessKeys,      // the keys' identifiers
  AccessKeyS3IDs,  // the keys' S3 access key IDs
  Projects,
  Organizations,
};

// The shell waits at most 3 s for names: fetching them has this long, starting
// the programs and printing take the rest.
inline constexpr std::chrono::milliseconds kNamesTimeout{2000};

// The names of one kind that the word `typed` may complete to (the caller keeps
// those that start with it); none on any failure.
using NameFunc = std::vector<std::string> (*)(Context&, const std::string& typed);
using NameSources = std::map<Names, NameFunc>;

}  // namespace cmd
