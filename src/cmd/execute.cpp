#include "cmd/execute.h"

#include <fcntl.h>
#include <unistd.h>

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
bool releaseStepNeedsNetwork(const util::Settings& settings, const std::vector<std::string>& args) {
  auto end = std::find(args.begin(), args.end(), "--");
  bool versionFlag = std::any_of(args.begin(), end, [](const std::string& arg) {
    return arg == "--version" || arg.starts_with("--version=");
  });
  return versionFlag || update::FetchDue(settings);
}

// A name the shell may offer as it stands: no blank or control character that
// would split it, run into the next candidate or reach the terminal.
bool offerable(const std::string& name) {
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// Completion answers on standard output alone, whatever the network libraries
// would log (the scripts discard standard error; a user who runs __complete on
// a terminal sees no more).
void silenceStandardError() {
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) return;
  dup2(devnull, STDERR_FILENO);
  close(devnull);
}

// What one run shares between the pre-run hook and the run function.
struct Run {
  const util::Settings& settings;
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
      program.handOver(args, handlerPath(command));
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
    Context context{command, streams.out, streams.err, *configuration, settings, program.platform};
    auto result = found->second(context, positionals);
    if (result) return;
    if (!result.error().needsNetwork) {
      failure = result.error();
      return;
    }
    if (program.handOver) program.handOver(args, handlerPath(command));
    failure = notAvailable;
  }

  // The names of `kind` for completing `typed`, as the account and project in
  // effect for `command` see them. The front has no sources: it hands the
  // completion over, and the full program answers it whole. Signed out, no
  // project, or any failure: no names, and nothing is said.
  std::vector<std::string> names(Names kind, cli::Command& command, const std::string& typed) {
    NameFunc source = nullptr;
    if (program.names) {
      if (auto found = program.names->find(kind); found != program.names->end())
        source = found->second;
    }
    if (source == nullptr) {
      if (program.handOver) program.handOver(args, "");
      return {};
    }
    silenceStandardError();
    auto loaded = config::LoadConfig(preferences, {command.GetString("account")});
    if (!loaded || !loaded->Account) return {};
    std::ostream discard(nullptr);
    Context context{.command = command,
                    .out = discard,
                    .err = discard,
                    .configuration = *loaded,
                    .settings = settings,
                    .platform = program.platform,
                    .completionDeadline = std::chrono::system_clock::now() + kNamesTimeout};
    std::vector<std::string> found = source(context, typed);
    std::erase_if(found, [](const std::string& name) { return !offerable(name); });
    return found;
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

// Binds the completions of names that the tree marks (NameCompletion) to `run`.
void bindNames(cli::Command& command, Run& run) {
  for (const auto& child : command.Commands()) bindNames(*child, run);
  if (const auto* marked = command.ValidArgsFunction.target<NameCompletion>()) {
    command.ValidArgsFunction = [&run, &command, kinds = marked->kinds](
                                    const cli::Command&,
                                    const std::vector<std::string>& positionals,
                                    const std::string& typed) {
      if (positionals.size() >= kinds.size()) return std::vector<std::string>();
      return run.names(kinds[positionals.size()], command, typed);
    };
  }
  for (cli::FlagSet* set : {&command.Flags(), &command.PersistentFlags()}) {
    for (cli::Flag* flag : set->All()) {
      if (const auto* marked = flag->Complete.target<NameCompletion>()) {
        flag->Complete = [&run, &command, kind = marked->kinds.front()](
                             const cli::Command&, const std::vector<std::string>&,
                             const std::string& typed) { return run.names(kind, command, typed); };
      }
    }
  }
}

}  // namespace

int Execute(const util::Settings& settings, const config::Preferences& preferences,
            const Program& program, const std::vector<std::string>& args, Streams streams) {
  // Completion prints its answer and nothing else: no release step.
  const bool completing = !args.empty() && args[0] == "__complete";
  if (program.handOver && !completing && releaseStepNeedsNetwork(settings, args))
    program.handOver(args, "");

  Run run{settings, preferences,  program,      args,        streams,
          {},       std::nullopt, std::nullopt, std::nullopt};
  auto root = newRootCmd();
  root->Version = settings.version;
  root->VersionTemplate = "rizevev {{.Version}}\n";
  root->SetOut(streams.out);
  root->SetErr(streams.err);
  root->PersistentPreRun = [&run](cli::Command& c, const std::vector<std::string>&) {
    run.preRun(c);
  };
  bindLeaves(*root, run);
  bindNames(*root, run);

  auto outcome = root->Execute(args);
  if (run.loadFailure) {
    streams.out.flush();
    logger::Fatal(streams.err, *run.loadFailure);
    return 1;
  }
  if (run.failure) {
    // No release step after a failed command.
    visual::FatalError(streams.err, run.failure->message);
    if (!run.failure->note.empty()) visual::PrintInfo(streams.err, run.failure->note);
    return 1;
  }
  if (!completing) program.releaseStep(root->GetBool("version"), settings, streams.err);
  return outcome.error ? 1 : 0;
}

}  // namespace cmd
