// The command tree: names, texts, argument rules and flags of every command,
// defined once, with each leaf bound where it is declared to its run function
// and to the program that runs it.
//
// The front program links the tree but not the network side, so run functions
// and name sources are declared weak (RIZEVEV_LINKED_ELSEWHERE in the families'
// tree.h): in a program that does not link a family's run files the pointer is
// null, and Execute routes the command to the program the leaf names. The
// programs link the command libraries whole, so a weak reference never leaves
// out a run function that the program holds.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/context.h"

// Declares a run function or name source that only some programs link.
#define RIZEVEV_LINKED_ELSEWHERE [[gnu::weak]]

namespace cmd {

// What a leaf runs, as its cli::Command::Run until Execute binds it.
struct Leaf {
  Program program;
  RunFunc run;  // null in a program that does not link it
  // The front's way to finish the command itself when no network is needed
  // this time (kubectl's credential while the token is valid): true when done,
  // false, having printed nothing, to hand the command on to `program`.
  bool (*shortcut)(Context&) = nullptr;
  Need need = Need::Nothing;
  // A flag of a front leaf under which the command needs the network: the front then
  // hands it to the full program.
  const char* networkFlag = nullptr;

  void operator()(cli::Command&, const Args&) const {}
};

inline Leaf front(RunFunc run) { return {Program::Front, run}; }
inline Leaf session(RunFunc run, Need need = Need::Nothing) {
  return {.program = Program::Session, .run = run, .need = need};
}
inline Leaf full(RunFunc run, Need need = Need::Nothing) {
  return {.program = Program::Full, .run = run, .need = need};
}

// The whole tree, global flags included.
std::unique_ptr<cli::Command> newRootCmd();

// A command that runs `leaf`.
cli::Command& addLeaf(cli::Command& parent, const std::string& use, const std::string& shortText,
                      Leaf leaf, cli::ArgRule rule = nullptr, const std::string& longText = "");

// A command group: no run function, so running it prints its help.
cli::Command& addGroup(cli::Command& parent, const std::string& use, const std::string& shortText,
                       std::vector<std::string> aliases = {});

// Sets the examples of the commands below `group`, each named by its path from
// there ("zones create"); a path that names no command is a programming error.
void setExamples(cli::Command& group,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> examples);

// `--output`/`-o` (table, the default, or json) on a command that prints API resources.
void addOutputFlag(cli::Command& command);

// `--no-browser` on a command that signs in (see handleLogin in session.h).
void addNoBrowserFlag(cli::Command& command);

// `--yes`/`-y` on a command that asks a confirmation question: scripts answer it
// without a terminal (see confirmed in frame.h).
void addYesFlag(cli::Command& command);

// --project-id, else RIZEVEV_PROJECT_ID, else the default project; empty when there
// is none of them.
std::string givenProjectID(const Context& ctx);
// The same, and where it comes from.
enum class ProjectFrom { Flag, Environment, Default, Nowhere };
struct GivenProject {
  std::string id;
  ProjectFrom from;
};
GivenProject givenProject(const Context& ctx);

// Whether the command has --output and was asked for json.
bool jsonOutput(cli::Command& command);

// Where names of platform resources complete: the positional arguments of
// `command` (one source per position) or the value of `flag`. The mark is a
// NameCompletion, which Execute binds to the run.
void completeArgs(cli::Command& command, std::vector<NameFunc> sources);
void completeFlag(cli::Flag& flag, NameFunc source);

struct NameCompletion {
  std::vector<NameFunc> sources;  // a flag's: one
  // Unbound, it completes nothing.
  std::vector<std::string> operator()(const cli::Command&, const Args&, const std::string&) const {
    return {};
  }
};

// Where a command would ask (a question, a select list, a browser sign-in):
// nothing when it may; with input off (--no-input, RIZEVEV_NO_INPUT) the
// failure that tells what answers instead, "Input is off (--no-input): <instead>."
Result askable(const Context& ctx, std::string_view instead);

// Why a command that needs a signed-in account ends when there is none.
inline constexpr const char* kNotAuthenticated =
    "Not authenticated. Please run 'veskctl auth login' first.";

// The set-up of what a leaf needs, in the programs that run such leaves:
// requireAuth (session.cpp) signs in or fails; resolveProjectID (frame.cpp)
// finds the project in effect, listing and choosing projects when there is none.
RIZEVEV_LINKED_ELSEWHERE Result requireAuth(Context& ctx);
RIZEVEV_LINKED_ELSEWHERE std::expected<std::string, Failure> resolveProjectID(Context& ctx);

// The identifiers of the projects the account sees, for --project-id and
// `config set project` (frame.cpp: the full program's).
RIZEVEV_LINKED_ELSEWHERE NameSignature projectIDs;

// The families' commands, added to the root in alphabetical order.
void addAuthCommands(cli::Command& root);
void addConfigCommands(cli::Command& root);
void addDNSCommands(cli::Command& root);
void addKubernetesCommands(cli::Command& root);
void addObjectStorageCommands(cli::Command& root);
void addProjectCommands(cli::Command& root);  // projects, organizations and init

}  // namespace cmd
