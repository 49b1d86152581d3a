// A small command framework in the manner of Go-style CLIs: a tree of commands
// with aliases, argument rules, local and persistent flags, generated help,
// suggestions and shell completion. It knows nothing of the program it serves.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/flag.h"

namespace cli {

class Command;

// The header line of a manual page: ".TH <TITLE> <section> <date> <source> <manual>".
struct ManHeader {
  std::string section = "1";
  std::string date;    // "2026-01-31"
  std::string source;  // "app 1.2.3"
  std::string manual;  // "App Manual"
};

// A section that the program adds to its manual pages (ENVIRONMENT, FILES, EXIT
// STATUS): paragraphs as Long texts are written, then tagged paragraphs.
struct ManSection {
  std::string title;
  std::string text;
  std::vector<std::pair<std::string, std::string>> items;  // term, its text
};

// What the program adds to one command's page: sections after OPTIONS, in the
// order given, and further references ("kubectl(1)") under SEE ALSO.
struct ManExtras {
  std::vector<ManSection> sections;
  std::vector<std::string> seeAlso;
};
using ManExtrasFunc = std::function<ManExtras(const Command&)>;

struct ManPage {
  std::string fileName;  // "app-dns-zones-create.1"
  std::string text;      // roff, man(7) macros
};

// Returns an error text when the positional arguments break the rule.
using ArgRule =
    std::function<std::optional<std::string>(const Command&, const std::vector<std::string>&)>;
ArgRule ExactArgs(int n);     // "accepts %d arg(s), received %d"
ArgRule MinimumNArgs(int n);  // "requires at least %d arg(s), only received %d"
ArgRule MaximumNArgs(int n);  // "accepts at most %d arg(s), received %d"

using Handler = std::function<void(Command&, const std::vector<std::string>&)>;
// Runs before the handler; false ends the run there, quietly and without an
// error (the hook has decided that the handler does not run in this process).
using PreRun = std::function<bool(Command&, const std::vector<std::string>&)>;

class Command {
 public:
  Command(std::string use, std::string shortText, std::string longText = "");
  ~Command();

  std::string Use;  // "create <name>": the first word is the name
  std::string Short;
  std::string Long;
  std::vector<std::string> Aliases;
  ArgRule Args;             // none: any number
  Handler Run;              // none: a group, which prints its help
  PreRun PersistentPreRun;  // runs before the handler of this command and its descendants
  std::string Version;      // on the root: enables --version
  std::string VersionTemplate = "{{.Name}} version {{.Version}}\n";
  // Examples of use, shown by help after the usage line and in the manual page:
  // command lines, each after "# " lines that say what it does, and empty lines
  // between examples.
  std::string Example;
  bool Hidden = false;          // left out of help, suggestions and completion
  Completer ValidArgsFunction;  // completions of positional arguments

  Command& AddCommand(std::unique_ptr<Command> child);  // returns the child
  Command* Parent() const;
  Command& Root();
  const std::vector<std::unique_ptr<Command>>& Commands() const;

  std::string Name() const;
  std::string CommandPath() const;  // "app dns zones"
  std::string UseLine() const;      // "app dns zones create <name> [flags]"

  // Flags defined on this command only, and those inherited by its descendants.
  FlagSet& Flags();
  FlagSet& PersistentFlags();
  // Throws std::invalid_argument when the command defines no such flag.
  void MarkFlagRequired(const std::string& name);

  // Values after parsing, searched in the command's own flags, then in the
  // persistent flags of its ancestors. Throw std::invalid_argument when the
  // flag is not defined or has another type.
  std::string GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  int32_t GetInt32(const std::string& name) const;
  bool Changed(const std::string& name) const;

  // Help goes to the output stream, errors and usage after an error to the
  // error stream; a command without its own streams uses its parent's.
  void SetOut(std::ostream& out);
  void SetErr(std::ostream& err);
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  std::string UsageString() const;
  std::string HelpString() const;

  // The manual pages of this command and of every command below it that help
  // lists, the framework's own commands included.
  std::vector<ManPage> ManPages(const ManHeader& header, const ManExtrasFunc& extras = nullptr);

  // Parses `args` (without the program name) from the root, runs the command
  // found and returns it with the error text the framework printed, if any.
  // Help, version and group help are not errors.
  struct Outcome {
    Command* executed = nullptr;
    std::optional<std::string> error;
  };
  Outcome Execute(const std::vector<std::string>& args);

 private:
  struct Impl;
  struct Found {
    Command* command;
    std::vector<std::string> args;  // what is left for the command's flag parser
    std::optional<std::string> error;
  };

  Found find(const std::vector<std::string>& args);
  std::optional<std::string> execute(const std::vector<std::string>& args);
  std::vector<Flag*> knownFlags() const;  // own flags, then inherited persistent ones
  std::vector<Flag*> localFlags() const;
  std::vector<Flag*> inheritedFlags() const;
  Flag& flag(const std::string& name, FlagType type) const;
  Flag* knownFlag(const std::string& name) const;  // nullptr when not defined
  bool isAvailable() const;
  bool hasAvailableSubCommands() const;
  std::string suggestionsFor(const std::string& typed) const;
  void addDefaults();  // help flags, --version, and the help and completion commands
  void complete(const std::vector<std::string>& words);
  std::string manPage(const ManHeader& header, const ManExtras& extras) const;
  std::string usage(bool withExamples) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace cli
