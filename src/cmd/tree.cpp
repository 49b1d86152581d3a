#include "cmd/tree.h"

namespace cmd {

cli::Command& addLeaf(cli::Command& parent, const std::string& use, const std::string& shortText,
                      Leaf leaf, cli::ArgRule rule, const std::string& longText) {
  auto command = std::make_unique<cli::Command>(use, shortText, longText);
  command->Run = leaf;
  command->Args = std::move(rule);
  return parent.AddCommand(std::move(command));
}

cli::Command& addGroup(cli::Command& parent, const std::string& use, const std::string& shortText,
                       std::vector<std::string> aliases) {
  auto group = std::make_unique<cli::Command>(use, shortText);
  group->Aliases = std::move(aliases);
  return parent.AddCommand(std::move(group));
}

void completeArgs(cli::Command& command, std::vector<NameFunc> sources) {
  command.ValidArgsFunction = NameCompletion{std::move(sources)};
}

void completeFlag(cli::Flag& flag, NameFunc source) { flag.Complete = NameCompletion{{source}}; }

void addOutputFlag(cli::Command& command) {
  command.Flags().StringP("output", "o", "table", "output format: table or json").Choices = {
      "table", "json"};
}

void addNoBrowserFlag(cli::Command& command) {
  command.Flags().BoolP("no-browser", "", false,
                        "Do not open a browser: sign in with a browser on any machine and paste "
                        "the address it ends on");
}

void addYesFlag(cli::Command& command) {
  command.Flags().BoolP("yes", "y", false,
                        "answer yes to the confirmation question without asking");
}

bool jsonOutput(cli::Command& command) {
  const cli::Flag* output = command.Flags().Lookup("output");
  return output != nullptr && output->Value == "json";
}

std::unique_ptr<cli::Command> newRootCmd() {
  auto root = std::make_unique<cli::Command>(
      "rizevev", "rizevev allows you to interact with resources in your vesk infrastructure");
  addAuthCommands(*root);
  addConfigCommands(*root);
  addDNSCommands(*root);
  addKubernetesCommands(*root);
  addObjectStorageCommands(*root);
  addProjectCommands(*root);

  auto& flags = root->PersistentFlags();
  flags.StringP("account", "a", "", "account name to use");
  completeFlag(flags.StringP("project-id", "p", "", "project ID to use"), projectIDs);
  flags.BoolP("verbose", "v", false, "enable debug logging");
  return root;
}

}  // namespace cmd
