#include "cmd/execute.h"

#include <algorithm>
#include <optional>
#include <set>

#include "cmd/tree.h"
#include "logger/logger.h"
#include "update/release.h"
#include "visual/visual.h"

namespace cmd {
namespace {

// --version always contacts the release manifest, and the check after commands
// does so once a day. The front decides this before parsing, because a command
// it has run cannot be run again by the full program. An argument that only
// looks like the flag sends a run there needlessly, never wrongly.
bool releaseStepNeedsNetwork(const std::string& version, const std::vector<std::string>& args) {
  auto end = std::find(args.begin(), args.end(), "--");
  bool versionFlag = std::any_of(args.begin(), end, [](const std::string& arg) {
    return arg == "--version" || arg.starts_with("--version=");
  });
  return versionFlag || update::FetchDue(version);
}

// What one run shares between the pre-run hook and the run function.
struct Run {
  const config::Preferences& preferences;
  const Program& program;
  const std::vector<std::string>& args;
  Streams streams;
  std::set<const cli::Command*> elsewhere;  // leaves without a run function in this program
  std::optional<config::Config> configuration;
  std::optional<Failure> failure;
  // The configuration could not be loaded: the run ends with the fatal log line.
  std::optional<std::string> loadFailure;

  // The front passes on, before anything is printed or loaded, the commands it
  // has no run function for and debug runs (one program logs a run from start to end).
  // Debug logging comes next, so that loading the configuration can already log.
  void preRun(cli::Command& command) {
    if (program.handOver && (elsewhere.contains(&command) || command.GetBool("verbose")))
      program.handOver(args);
    if (command.GetBool("verbose")) {
      // A JSON document on standard output stays the only thing there.
      logger::EnableDebug(jsonOutput(command));
      Debug("Debug logging enabled");
    }
    auto loaded = config::LoadConfig(preferences, {command.GetString("account")});
    if (!loaded) {
      loadFailure = loaded.error().message;
      return;
    }
    configuration = std::move(*loaded);
  }

  void run(cli::Command& command, const std::vector<std::string>& positionals) {
    const Failure notAvailable{"'" + command.CommandPath() + "' is not available in this program"};
    auto found = program.handlers.find(handlerPath(command));
    if (found == program.handlers.end()) {
      failure = notAvailable;
      return;
    }
    if (!configuration) {
      if (!loadFailure) failure = Failure{"Configuration not loaded."};
      return;
    }
    Context context{command, streams.out, streams.err, *configuration, program.platform};
    auto result = found->second(context, positionals);
    if (result) return;
    if (!result.error().needsNetwork) {
      failure = result.error();
      return;
    }
    if (program.handOver) program.handOver(args);
    failure = notAvailable;
  }
};

void bindLeaves(cli::Command& command, Run& run) {
  for (const auto& child : command.Commands()) bindLeaves(*child, run);
  if (!command.Run) return;
  if (!run.program.handlers.contains(handlerPath(command))) run.elsewhere.insert(&command);
  command.Run = [&run](cli::Command& c, const std::vector<std::string>& positionals) {
    run.run(c, positionals);
  };
}

}  // namespace

int Execute(const std::string& version, const config::Preferences& preferences,
            const Program& program, const std::vector<std::string>& args, Streams streams) {
  if (program.handOver && releaseStepNeedsNetwork(version, args)) program.handOver(args);

  Run run{preferences, program, args, streams, {}, std::nullopt, std::nullopt};
  auto root = newRootCmd();
  root->Version = version;
  root->VersionTemplate = "rizevev {{.Version}}\n";
  root->SetOut(streams.out);
  root->SetErr(streams.err);
  root->PersistentPreRun = [&run](cli::Command& c, const std::vector<std::string>&) {
    run.preRun(c);
  };
  bindLeaves(*root, run);

  auto outcome = root->Execute(args);
  if (run.loadFailure) {
    streams.out.flush();
    logger::Fatal(streams.err, *run.loadFailure);
    return 1;
  }
  if (run.failure) {
    // No release step after a failed command.
    visual::FatalError(streams.err, run.failure->message);
    return 1;
  }
  program.releaseStep(root->GetBool("version"), version, streams.err);
  return outcome.error ? 1 : 0;
}

}  // namespace cmd
