// A small command framework in the manner of Go-style CLIs: a tree of commands
// with aliases, argument rules, local and persistent flags, generated help,
// suggestions and shell completion. It knows nothing of the program it serves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class Command;

// Returns an error text when the positional arguments break the rule.
using ArgRule = std::function<std::optional<std::string>(const Command&, const std::vector<std::string>&)>;
ArgRule ExactArgs(int n);     // "accepts %d arg(s), received %d"
ArgRule MinimumNArgs(int n);  // "requires at least %d arg(s), only received %d"

using Handler = std::function<void(Command&, const std::vector<std::string>&)>;

class FlagSet;  // flag.h

class Command {
 public:
  Command(std::string use, std::string shortText, std::string longText = "");
  ~Command();

  std::string Use;    // "create <name>": the first word is the name
  std::string Short;
  std::string Long;
  std::vector<std::string> Aliases;
  ArgRule Args;        // none: any number
  Handler Run;         // none: a group, which prints its help
  Handler PersistentPreRun;  // on the root: runs before every executed handler
  std::string Version;       // on the root: enables --version
  std::string VersionTemplate = "{{.Name}} version {{.Version}}\n";

  Command& AddCommand(std::unique_ptr<Command> child);  // returns the child
  Command* Parent() const;
  Command& Root();
  const std::vector<std::unique_ptr<Command>>& Commands() const;

  std::string Name() const;
  std::string CommandPath() const;  // "rizevev dns zones"

  // Flags defined on this command only, and those inherited by its descendants.
  FlagSet& Flags();
  FlagSet& PersistentFlags();
  void MarkFlagRequired(const std::string& name);

  // Values after parsing, searched in the local flags then the inherited ones.
  std::string GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  int32_t GetInt32(const std::string& name) const;
  bool Changed(const std::string& name) const;

  std::string UsageString() const;
  std::string HelpString() const;

  // Parses `args` (without the program name), runs the command found and
  // returns the error text the framework printed, if any. Help, version and
  // group help are not errors.
  struct Outcome {
    Command* executed = nullptr;
    std::optional<std::string> error;
  };
  Outcome Execute(const std::vector<std::string>& args);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cli
