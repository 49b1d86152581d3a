#include "cmd/execute.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "cmd/hints.h"
#include "cmd/tree.h"
#include "logger/logger.h"
#include "update/throttle.h"
#include "visual/visual.h"

namespace cmd {
namespace {

// --version always contacts the release manifest, and the check after commands
// does so once a day. The front decides this before parsing, because a command
// it has run cannot be run again by the full program. An argument that only
// looks like the flag sends a run there needlessly, never wrongly.
bool releaseStepNeedsNetwork(const util::Settings& settings, const visual::Terminal& term,
                             const std::vector<std::string>& args) {
  auto end = std::find(args.begin(), args.end(), "--");
  bool versionFlag = std::any_of(args.begin(), end, [](const std::string& arg) {
    return arg == "--version" || arg.starts_with("--version=");
  });
  return versionFlag || update::FetchDue(settings, term);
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

// Which account a run uses: --account, unless the environment gives a credential.
config::CmdOptions accountOptions(cli::Command& command, const util::Settings& settings) {
  config::CmdOptions options{command.GetString("account"), settings.accessToken};
  if (!settings.keyFile.empty()) {
    options.RunCredential =
        config::Credential{config::CredentialKind::RunKeyFile, settings.keyFile};
  } else if (!settings.federatedTokenFile.empty()) {
    options.RunCredential =
        config::Credential{config::CredentialKind::RunFederated, settings.federatedTokenFile};
  }
  return options;
}

// `term` writing its output to `out`.
visual::Terminal withOutput(const visual::Terminal& term, std::ostream& out) {
  return {.in = term.in,
          .out = out,
          .err = term.err,
          .inIsTerminal = term.inIsTerminal,
          .outIsTerminal = term.outIsTerminal,
          .inIsDevice = term.inIsDevice,
          .errIsDevice = term.errIsDevice,
          .noInput = term.noInput,
          .color = term.color,
          .outHoldsDocument = term.outHoldsDocument,
          .outFile = &out == &term.out ? term.outFile : nullptr};
}

// What one run shares between the pre-run hook and the run function.
struct Run {
  const util::Settings& settings;
  const config::Preferences& preferences;
  const ProgramSide& program;
  visual::Terminal term;
  std::optional<config::Config> configuration;
  std::optional<Failure> failure;
  // The configuration could not be loaded: the run ends with the fatal log line.
  std::optional<std::string> loadFailure;
  // The program that must run this invocation instead; nothing has been printed.
  std::optional<Program> handOver;

  bool front() const { return program.self == Program::Front; }

  // The front passes on, before anything is printed or loaded, the commands it
  // does not link and debug runs. Debug logging comes next, so that loading the
  // configuration can already log.
  bool preRun(cli::Command& command, const Leaf& leaf) {
    if (front() && command.GetBool("verbose")) {
      handOver = leaf.program == Program::Front ? Program::Full : leaf.program;
      return false;
    }
    if (front() && leaf.networkFlag != nullptr && command.GetBool(leaf.networkFlag)) {
      handOver = Program::Full;
      return false;
    }
    if (front() && leaf.run == nullptr && leaf.shortcut == nullptr) {
      handOver = leaf.program;
      return false;
    }
    if (command.GetBool("verbose")) {
      // A JSON document on standard output stays the only thing there.
      logger::EnableDebug(jsonOutput(command));
      Debug("Debug logging enabled");
    }
    term.outHoldsDocument = jsonOutput(command);
    term.noInput = settings.noInput || command.GetBool("no-input");
    auto loaded = config::LoadConfig(preferences, accountOptions(command, settings));
    if (!loaded) {
      loadFailure = loaded.error().message;
      return false;
    }
    configuration = std::move(*loaded);
    return true;
  }

  void run(cli::Command& command, const Args& positionals, const Leaf& leaf) {
    Context context{command, term, *configuration, settings, program.platform};
    if (leaf.run == nullptr) {
      if (front() && leaf.shortcut && leaf.shortcut(context)) return;
      if (front()) {
        handOver = leaf.program;
      } else {
        failure = Failure{"'" + command.CommandPath() + "' is not available in this program"};
      }
      return;
    }
    if (auto ready = prepare(context, leaf.need); !ready) {
      failure = ready.error();
      return;
    }
    if (auto result = leaf.run(context, positionals); !result) {
      failure = result.error();
      if (failure->note.empty()) failure->note = nextStep(context, positionals, *failure);
    }
  }

  // What the leaf needs, into `ctx`: the account first, then the project.
  static Result prepare(Context& ctx, Need need) {
    if (need == Need::Nothing) return {};
    if (auto signedIn = requireAuth(ctx); !signedIn) return signedIn;
    if (ctx.configuration.Account) ctx.account = &*ctx.configuration.Account;
    if (need == Need::Account) return {};
    auto projectID = resolveProjectID(ctx);
    if (!projectID) return std::unexpected(projectID.error());
    ctx.projectID = std::move(*projectID);
    return {};
  }

  // The names from `source` for completing `typed`, as the account and project
  // in effect for `command` see them. The front links no source: the full
  // program answers the completion whole. Signed out, no project, or any
  // failure: no names, and nothing is said.
  std::vector<std::string> names(NameFunc source, cli::Command& command, const std::string& typed) {
    if (source == nullptr) {
      if (front()) handOver = Program::Full;
      return {};
    }
    silenceStandardError();
    auto loaded = config::LoadConfig(preferences, accountOptions(command, settings));
    if (!loaded || !loaded->Account) return {};
    std::ostream discard(nullptr);
    visual::Terminal silent = withOutput(term, discard);
    Context context{.command = command,
                    .term = silent,
                    .configuration = *loaded,
                    .settings = settings,
                    .platform = program.platform,
                    .completionDeadline = std::chrono::system_clock::now() + kNamesTimeout};
    std::vector<std::string> found = source(context, typed);
    std::erase_if(found, [](const std::string& name) { return !offerable(name); });
    return found;
  }
};

// Binds each leaf (its Leaf, set where the tree declares it) to `run`.
void bindLeaves(cli::Command& command, Run& run) {
  for (const auto& child : command.Commands()) bindLeaves(*child, run);
  const auto* declared = command.Run.target<Leaf>();
  if (declared == nullptr) return;
  command.PersistentPreRun = [&run, leaf = *declared](cli::Command& c, const Args&) {
    return run.preRun(c, leaf);
  };
  command.Run = [&run, leaf = *declared](cli::Command& c, const Args& positionals) {
    run.run(c, positionals, leaf);
  };
}

// Binds the completions of names that the tree marks (NameCompletion) to `run`.
void bindNames(cli::Command& command, Run& run) {
  for (const auto& child : command.Commands()) bindNames(*child, run);
  if (const auto* marked = command.ValidArgsFunction.target<NameCompletion>()) {
    command.ValidArgsFunction = [&run, &command, sources = marked->sources](
                                    const cli::Command&, const Args& positionals,
                                    const std::string& typed) {
      if (positionals.size() >= sources.size()) return std::vector<std::string>();
      return run.names(sources[positionals.size()], command, typed);
    };
  }
  for (cli::FlagSet* set : {&command.Flags(), &command.PersistentFlags()}) {
    for (cli::Flag* flag : set->All()) {
      if (const auto* marked = flag->Complete.target<NameCompletion>()) {
        flag->Complete = [&run, &command, source = marked->sources.front()](
                             const cli::Command&, const Args&, const std::string& typed) {
          return run.names(source, command, typed);
        };
      }
    }
  }
}

}  // namespace

Outcome Execute(const util::Settings& settings, const config::Preferences& preferences,
                const ProgramSide& program, const std::vector<std::string>& args,
                const visual::Terminal& term) {
  const bool front = program.self == Program::Front;
  // Completion prints its answer and nothing else: no release step.
  const bool completing = !args.empty() && args[0] == "__complete";
  if (front && !completing && releaseStepNeedsNetwork(settings, term, args))
    return {.status = 0, .handOver = Program::Full};

  // The front's completion is held back until it is known not to need names.
  std::ostringstream held;
  Run run{settings,     preferences,
          program,      withOutput(term, front && completing ? held : term.out),
          std::nullopt, std::nullopt,
          std::nullopt, std::nullopt};
  auto root = newRootCmd();
  root->Version = settings.version;
  root->VersionTemplate = "rizevev {{.Version}}\n";
  root->SetOut(run.term.out);
  root->SetErr(term.err);
  bindLeaves(*root, run);
  bindNames(*root, run);

  auto outcome = root->Execute(args);
  if (run.handOver) return {.status = 0, .handOver = run.handOver};
  if (front && completing) term.out << held.str();
  if (run.loadFailure) {
    term.out.flush();
    logger::Fatal(term.err, *run.loadFailure);
    return {.status = 1, .handOver = std::nullopt};
  }
  if (run.failure) {
    // No release step after a failed command.
    visual::FatalError(term, run.failure->message);
    if (!run.failure->note.empty()) visual::PrintInfo(term, run.failure->note);
    return {.status = 1, .handOver = std::nullopt};
  }
  // Data that never reached its file fails the run, whatever the command made of it.
  if (auto unwritten = visual::outputError(term)) {
    visual::FatalError(term, "Error writing output: " + *unwritten);
    return {.status = 1, .handOver = std::nullopt};
  }
  if (!completing) program.releaseStep(root->GetBool("version"), settings, term);
  return {.status = outcome.error ? 1 : 0, .handOver = std::nullopt};
}

}  // namespace cmd
