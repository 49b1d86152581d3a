// Typed command-line flags and their parser, following the conventions users
// know from Go-style CLIs: "--name=v", "--name v", "-n v", "-nv", "-n=v",
// grouped short booleans ("-va"), "--" ending the flags, flags anywhere
// among the positional arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class FlagType { String, Bool, Int32 };

class Command;

// Candidates for the word being completed: the command, its positional arguments
// so far (flags already parsed into the command) and the word's beginning.
using Completer = std::function<std::vector<std::string>(
    const Command&, const std::vector<std::string>& args, const std::string& toComplete)>;

struct Flag {
  std::string Name;
  std::string Shorthand;  // one character, or empty
  std::string Usage;
  FlagType Type = FlagType::String;
  std::string DefValue;  // the default, as text
  std::string Value;     // the current value, as text
  bool Changed = false;  // set on the command line
  bool Required = false;
  // Parsed as any other, but left out of help, manual pages and completion.
  bool Hidden = false;
  // A string flag with choices takes only those; they are also its completions.
  std::vector<std::string> Choices;
  // Completions of the flag's value beyond its choices.
  Completer Complete;

  // Stores `text` after checking it against the type; on failure returns
  // `invalid argument "abc" for "-t, --ttl" flag: <cause>`.
  std::optional<std::string> Set(const std::string& text);
};

class FlagSet {
 public:
  FlagSet();
  ~FlagSet();
  FlagSet(FlagSet&&) noexcept;
  FlagSet& operator=(FlagSet&&) noexcept;

  Flag& StringP(const std::string& name, const std::string& shorthand, const std::string& def,
                const std::string& usage);
  Flag& BoolP(const std::string& name, const std::string& shorthand, bool def,
              const std::string& usage);
  Flag& Int32P(const std::string& name, const std::string& shorthand, int32_t def,
               const std::string& usage);

  Flag* Lookup(std::string_view name) const;
  bool Empty() const;
  std::vector<Flag*> All() const;  // in the order of definition

 private:
  Flag& add(const std::string& name, const std::string& shorthand, const std::string& usage,
            FlagType type, std::string def);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Parses `args` against `known` (setting their values) and returns the
// positional arguments, or the error text of the first bad flag.
std::expected<std::vector<std::string>, std::string> ParseFlags(
    const std::vector<Flag*>& known, const std::vector<std::string>& args);

// Positions of the words in `args` that may name subcommands: neither flags
// nor the separate values of flags, nor empty, and before any "--". An
// unknown "--name" is taken to consume the next word.
std::vector<size_t> CommandWordIndexes(const std::vector<Flag*>& known,
                                       const std::vector<std::string>& args);

// Usage lines of `flags`, sorted by name and aligned as one block:
// "  -a, --account string   account name to use\n"; the further lines of a usage
// with line breaks are indented to the usage column.
std::string FlagUsages(std::vector<Flag*> flags);

}  // namespace cli
