/*
 * Builds the command tree: helpers add leaves and groups, attach flags, examples and completion
 * marks, tell where the project and output format come from, and newRootCmd assembles the root
 * from every family plus the global flags. A leaf stores a Leaf as its Run and a completion stores
 * a NameCompletion; both call operators do nothing, so commands and completions act only once
 * Execute binds them.
 */
#include "cmd/tree.h"

#include <algorithm>
#include <stdexcept>

#include "config/config.h"

namespace cmd {

cli::Command& addLeaf(cli::Command& parent, const std::string& use, const std::string& shortText,
                      Leaf leaf, cli::ArgRule rule, const std::string& longText) {
  auto command = std::make_unique<cli::Command>(use, shortText, longText);
  // The Leaf is stored as Run; its own call operator does nothing, so the command does nothing
  // until Execute binds the run.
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

void setExamples(cli::Command& group,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> examples) {
  for (const auto& [path, text] : examples) {
    cli::Command* command = &group;
    // Walks the space-separated path one word at a time from group, e.g. "buckets delete" finds
    // the buckets child, then its delete child; an empty path sets the group's own example.
    for (size_t start = 0; start < path.size();) {
      size_t end = path.find(' ', start);
      // The last word has no space after it, so it runs to the end of the path.
      if (end == std::string_view::npos) end = path.size();
      const std::string_view word = path.substr(start, end - start);
      const auto& children = command->Commands();
      // Each word is matched against the Name() of the current command's direct children only.
      auto found = std::find_if(children.begin(), children.end(),
                                [&](const auto& child) { return child->Name() == word; });
      // A path that names no command is a programming error and throws rather than dropping the
      // example.
      if (found == children.end()) throw std::logic_error("no command " + std::string(path));
      command = found->get();
      // Skips the space; after the last word start exceeds the path's size and the loop ends.
      start = end + 1;
    }
    command->Example = text;
  }
}

void completeArgs(cli::Command& command, std::vector<NameFunc> sources) {
  // The sources go into a NameCompletion, whose call operator completes nothing until Execute
  // binds it.
  command.ValidArgsFunction = NameCompletion{std::move(sources)};
}

// A flag gets a single source, wrapped the same way.
void completeFlag(cli::Flag& flag, NameFunc source) { flag.Complete = NameCompletion{{source}}; }

void addOutputFlag(cli::Command& command) {
  // Defaults to table; Choices limits the value to table or json.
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

Result askable(const Context& ctx, std::string_view instead) {
  // Fails only when noInput is set; the message names --no-input if that flag is set, and
  // otherwise RIZEVEV_NO_INPUT.
  if (!ctx.term.noInput) return {};
  const char* by = ctx.command.GetBool("no-input") ? "--no-input" : "RIZEVEV_NO_INPUT";
  return std::unexpected(
      Failure{.message = std::string("Input is off (") + by + "): " + std::string(instead) + "."});
}

std::string givenProjectID(const Context& ctx) { return givenProject(ctx).id; }

GivenProject givenProject(const Context& ctx) {
  // Order of precedence: a non-empty flag, then the settings' project, then the configured
  // default; an empty flag value counts as not given.
  if (std::string flag = ctx.command.GetString("project-id"); !flag.empty())
    return {flag, ProjectFrom::Flag};
  if (!ctx.settings.projectID.empty()) return {ctx.settings.projectID, ProjectFrom::Environment};
  if (!ctx.configuration.ProjectID.empty())
    return {ctx.configuration.ProjectID, ProjectFrom::Default};
  // With none of the three, the id is empty, which givenProjectID passes on as the empty string.
  return {"", ProjectFrom::Nowhere};
}

bool jsonOutput(cli::Command& command) {
  const cli::Flag* output = command.Flags().Lookup("output");
  // A command without --output always counts as table output.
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

  // Persistent flags reach every subcommand, so any leaf can read --project-id, and askable can
  // read --no-input.
  auto& flags = root->PersistentFlags();
  flags.StringP("account", "a", "", "account name to use");
  // --project-id completes from the projects the account sees.
  completeFlag(flags.StringP("project-id", "p", "", "project ID to use"), projectIDs);
  flags.BoolP("verbose", "v", false, "enable debug logging");
  // Beyond the three global flags that every help page lists; rizevev(1) tells of it.
  flags.BoolP("no-input", "", false, "ask nothing: fail where a question would be asked").Hidden =
      true;
  // The root's help shows a first run and one command from each of several families.
  root->Example =
      "# First run: sign in, then choose organization and default project\n"
      "rizevev init\n\n"
      "# Create a zone, add a record set, list the zone's record sets\n"
      "rizevev dns zones create example.com\n"
      "rizevev dns records create www.example.com A 192.0.2.10 --ttl 300\n"
      "rizevev dns records list example.com\n\n"
      "# Use a cluster with kubectl\n"
      "rizevev kubernetes kubeconfig prod\n"
      "kubectl get nodes\n\n"
      "# One command in another project, as JSON\n"
      "rizevev storage buckets list -p proj-01hzy3k5m8q2w4e6r8t0y2u4i6 -o json";
  return root;
}

}  // namespace cmd
