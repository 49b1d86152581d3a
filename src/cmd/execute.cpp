#include "cmd/execute.h"

#include <optional>

#include "cmd/tree.h"
#include "logger/logger.h"
#include "update/update.h"
#include "visual/visual.h"

namespace cmd {
namespace {

// What one run shares between the pre-run hook and the run function.
struct Run {
  const config::Preferences& preferences;
  const Handlers& handlers;
  Platform* platform;
  Streams streams;
  std::optional<config::Config> configuration;
  std::optional<Failure> failure;

  // Debug logging first, so that loading the configuration can already log.
  void preRun(cli::Command& command) {
    if (command.GetBool("verbose")) {
      logger::EnableDebug();
      Debug("Debug logging enabled");
    }
    auto loaded = config::LoadConfig(preferences, {command.GetString("account")});
    if (!loaded) logger::Fatal(loaded.error().message);
    configuration = std::move(*loaded);
  }

  void run(cli::Command& command, const std::vector<std::string>& args) {
    auto found = handlers.find(handlerPath(command));
    if (found == handlers.end()) {
      failure = Failure{"'" + command.CommandPath() + "' is not available in this program"};
      return;
    }
    if (!configuration) {
      failure = Failure{"Configuration not loaded."};
      return;
    }
    Context context{command, streams.out, streams.err, *configuration, platform};
    if (auto result = found->second(context, args); !result) failure = result.error();
  }
};

void bindLeaves(cli::Command& command, Run& run) {
  for (const auto& child : command.Commands()) bindLeaves(*child, run);
  if (command.Run) {
    command.Run = [&run](cli::Command& c, const std::vector<std::string>& args) {
      run.run(c, args);
    };
  }
}

}  // namespace

int Execute(const std::string& version, const config::Preferences& preferences,
            const Handlers& handlers, Platform* platform, const std::vector<std::string>& args,
            Streams streams) {
  Run run{preferences, handlers, platform, streams, std::nullopt, std::nullopt};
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
  if (run.failure) {
    // No release step after a failed command.
    visual::FatalError(streams.err, run.failure->message);
    return 1;
  }
  update::ReleaseStep(root->GetBool("version"), version);
  return outcome.error ? 1 : 0;
}

}  // namespace cmd
