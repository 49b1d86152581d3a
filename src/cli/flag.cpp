/*
 * Stores each flag's value as normalized text and keeps it in step with its type: Set checks and
 * rewrites input, so the getters in command.cpp can trust what they read. ParseFlags splits
 * argument words into flag settings and positionals. CommandWordIndexes predicts, without setting
 * anything, which words are not flag values, so command lookup can find subcommand names among
 * them. FlagUsages lays out the flag section of help.
 */
#include "cli/flag.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "cli/impl.h"
#include "util/text.h"

namespace cli {
namespace {

std::optional<bool> parseBool(const std::string& s) {
  // The accepted spellings are exactly these twelve; "yes", "on" or "TrUe" are rejected.
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (s == y) return true;
  }
  for (const char* n : no) {
    if (s == n) return false;
  }
  return std::nullopt;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // INT_MAX is at least every base, so any character that is not a letter or digit is a syntax
  // error.
  return INT_MAX;
}

// Integers are read as Go's strconv.ParseInt(s, 0, 32) reads them: an optional
// sign, then decimal, or octal/hex/binary with a 0, 0o, 0x or 0b prefix.
std::expected<int32_t, std::string> parseInt32(const std::string& s0) {
  const std::string prefix = "strconv.ParseInt: parsing " + util::goQuote(s0) + ": ";
  // Both errors repeat the whole input in quotes, as Go does: "strconv.ParseInt: parsing \"9x\":
  // invalid syntax".
  const auto syntax = std::unexpected(prefix + "invalid syntax");
  const auto range = std::unexpected(prefix + "value out of range");
  std::string_view s = s0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;
  int base = 10;
  if (s[0] == '0') {
    // OR-ing 0x20 lowercases a letter, so "0X1F" reads like "0x1f". A letter prefix counts only
    // when at least one character follows it; a lone "0x" falls to octal and fails on the 'x'.
    const char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    // A leading 0 without a letter means octal: "010" is 8, while "0" alone leaves nothing to read
    // and gives 0.
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
  }
  // A negative number may reach 2^31, so "-2147483648" fits while "2147483648" is out of range.
  // Checking after every digit keeps n at most 2^31 before a multiply, far from overflowing 64
  // bits.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t n = 0;
  for (char c : s) {
    const int d = digitValue(c);
    if (d >= base) return syntax;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (n > limit) return range;
  }
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
}

Flag* byName(const std::vector<Flag*>& known, std::string_view name) {
  for (Flag* f : known) {
    if (f->Name == name) return f;
  }
  return nullptr;
}

Flag* byShorthand(const std::vector<Flag*>& known, char c) {
  for (Flag* f : known) {
    if (f->Shorthand.size() == 1 && f->Shorthand[0] == c) return f;
  }
  return nullptr;
}

// A boolean flag given without a value means true and never takes the next word.
bool takesValue(const Flag& f) { return f.Type != FlagType::Bool; }

std::string quoteChar(char c) { return std::string("'") + c + "'"; }

// "--name", "--name=v" or "--name v"; `next` moves past a value taken from the next word.
std::optional<std::string> parseLong(const std::vector<Flag*>& known, const std::string& arg,
                                     std::vector<std::string>::const_iterator& next,
                                     std::vector<std::string>::const_iterator end) {
  std::string name = arg.substr(2);
  // Rejects "--=v" and "---x"; the bare "--" never reaches here, since ParseFlags handles it
  // first.
  if (name.empty() || name[0] == '-' || name[0] == '=')
    return "bad flag syntax: " + util::safeText(arg);
  std::optional<std::string> value;
  if (auto eq = name.find('='); eq != std::string::npos) {
    // "--name=" gives an empty value, which a string flag accepts and a bool flag rejects.
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  Flag* f = byName(known, name);
  if (f == nullptr) return "unknown flag: --" + util::safeText(name);
  if (!value) {
    // "--verbose false" sets true and leaves "false" as a positional.
    if (!takesValue(*f)) {
      value = "true";
    } else if (next != end) {
      value = *next++;
    } else {
      return "flag needs an argument: " + util::safeText(arg);
    }
  }
  return f->Set(*value);
}

// "-abc": a run of shorthands, where a flag that takes a value ends the run
// with the rest of the word ("-fv", "-f=v") or the next word ("-f v").
std::optional<std::string> parseShort(const std::vector<Flag*>& known, const std::string& arg,
                                      std::vector<std::string>::const_iterator& next,
                                      std::vector<std::string>::const_iterator end) {
  std::string shorthands = arg.substr(1);
  while (!shorthands.empty()) {
    const char c = shorthands[0];
    Flag* f = byShorthand(known, c);
    if (f == nullptr)
      return "unknown shorthand flag: " + quoteChar(c) + " in -" + util::safeText(shorthands);
    std::string value;
    std::string remaining = shorthands.substr(1);
    // For "-vfout" with v boolean and f taking a value: v becomes true, then f takes "out" and
    // ends the run; "-vf out" takes "out" from the next word instead.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      remaining.clear();
    } else if (!takesValue(*f)) {
      value = "true";
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      remaining.clear();
    } else if (next != end) {
      value = *next++;
    } else {
      return "flag needs an argument: " + quoteChar(c) + " in -" + util::safeText(shorthands);
    }
    if (auto err = f->Set(value)) return err;
    shorthands = remaining;
  }
  return std::nullopt;
}

// A default equal to the type's zero value is left out of help: false, 0 or the empty string.
bool defaultIsZero(const Flag& f) {
  switch (f.Type) {
    case FlagType::Bool:
      return f.DefValue == "false";
    case FlagType::Int32:
      return f.DefValue == "0";
    case FlagType::String:
      break;
  }
  return f.DefValue.empty();
}

}  // namespace

std::string defaultText(const Flag& f) {
  if (defaultIsZero(f)) return "";
  return f.Type == FlagType::String ? util::goQuote(f.DefValue) : f.DefValue;
}

// On failure neither Value nor Changed is touched, so an earlier valid setting survives a bad one.
// On success Changed is set even when the value equals the default.
std::optional<std::string> Flag::Set(const std::string& text) {
  std::optional<std::string> cause;
  switch (Type) {
    case FlagType::String:
      if (Choices.empty() || std::find(Choices.begin(), Choices.end(), text) != Choices.end()) {
        Value = text;
      } else {
        // Each choice is quoted and comma-separated: must be one of "json", "yaml".
        cause = "must be one of";
        for (size_t i = 0; i < Choices.size(); ++i) {
          cause->append(i == 0 ? " " : ", ").append(util::goQuote(Choices[i]));
        }
      }
      break;
    case FlagType::Bool:
      if (auto b = parseBool(text)) {
        Value = *b ? "true" : "false";
      } else {
        cause = "strconv.ParseBool: parsing " + util::goQuote(text) + ": invalid syntax";
      }
      break;
    case FlagType::Int32:
      if (auto n = parseInt32(text)) {
        Value = std::to_string(*n);
      } else {
        cause = n.error();
      }
      break;
  }
  if (cause) {
    const std::string shown = Shorthand.empty() ? "--" + Name : "-" + Shorthand + ", --" + Name;
    return "invalid argument " + util::goQuote(text) + " for " + util::goQuote(shown) +
           " flag: " + *cause;
  }
  Changed = true;
  return std::nullopt;
}

FlagSet::FlagSet() = default;
FlagSet::~FlagSet() = default;
FlagSet::FlagSet(FlagSet&&) noexcept = default;
FlagSet& FlagSet::operator=(FlagSet&&) noexcept = default;

Flag& FlagSet::add(const std::string& name, const std::string& shorthand, const std::string& usage,
                   FlagType type, std::string def) {
  auto f = std::make_unique<Flag>();
  f->Name = name;
  f->Shorthand = shorthand;
  f->Usage = usage;
  f->Type = type;
  // Value starts as the default, so a flag never given still reads its default.
  f->Value = def;
  f->DefValue = std::move(def);
  // Flags are held by unique_ptr, so the Flag pointers from All stay valid as more are added;
  // duplicate names are not refused, and Lookup finds the first.
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::StringP(const std::string& name, const std::string& shorthand,
                       const std::string& def, const std::string& usage) {
  return add(name, shorthand, usage, FlagType::String, def);
}

Flag& FlagSet::BoolP(const std::string& name, const std::string& shorthand, bool def,
                     const std::string& usage) {
  return add(name, shorthand, usage, FlagType::Bool, def ? "true" : "false");
}

Flag& FlagSet::Int32P(const std::string& name, const std::string& shorthand, int32_t def,
                      const std::string& usage) {
  return add(name, shorthand, usage, FlagType::Int32, std::to_string(def));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name == name) return f.get();
  }
  return nullptr;
}

bool FlagSet::Empty() const { return flags_.empty(); }

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> all;
  for (const auto& f : flags_) all.push_back(f.get());
  return all;
}

std::expected<std::vector<std::string>, std::string> ParseFlags(
    const std::vector<Flag*>& known, const std::vector<std::string>& args) {
  std::vector<std::string> positionals;
  for (auto it = args.begin(); it != args.end();) {
    const std::string& arg = *it++;
    // Words that do not start with '-', and the lone "-", are positionals, so flags may come
    // before, between or after them.
    if (arg.size() < 2 || arg[0] != '-') {
      positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Everything after "--" is positional, even words that look like flags.
      positionals.insert(positionals.end(), it, args.end());
      break;
    }
    auto err = arg[1] == '-' ? parseLong(known, arg, it, args.end())
                             : parseShort(known, arg, it, args.end());
    if (err) return std::unexpected(*err);
  }
  return positionals;
}

std::vector<size_t> CommandWordIndexes(const std::vector<Flag*>& known,
                                       const std::vector<std::string>& args) {
  std::vector<size_t> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Words after "--" are never command names, matching ParseFlags.
    if (arg == "--") break;
    if (arg.empty()) continue;
    if (arg[0] != '-') {
      words.push_back(i);
      continue;
    }
    // A word with '=' carries its own value and never consumes the next word.
    if (arg.find('=') != std::string::npos) continue;
    const Flag* f = nullptr;
    if (arg.starts_with("--")) {
      f = byName(known, std::string_view(arg).substr(2));
    } else if (arg.size() == 2) {
      f = byShorthand(known, arg[1]);
    } else {
      continue;
    }
    // An unknown flag is assumed to take the next word, so that word is never treated as a
    // command. A run of several shorthands ("-abc") is assumed to take none.
    if (f == nullptr || takesValue(*f)) ++i;
  }
  return words;
}

std::string FlagUsages(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t widest = 0;
  for (const Flag* f : flags) {
    if (f->Hidden) continue;
    // Flags without a shorthand get six spaces so their "--" lines up with the one after "-x, ".
    std::string prefix =
        f->Shorthand.empty() ? "      --" + f->Name : "  -" + f->Shorthand + ", --" + f->Name;
    if (f->Type == FlagType::String) prefix += " string";
    if (f->Type == FlagType::Int32) prefix += " int32";
    std::string usage = f->Usage;
    if (const std::string def = defaultText(*f); !def.empty()) usage += " (default " + def + ")";
    widest = std::max(widest, prefix.size());
    lines.emplace_back(std::move(prefix), std::move(usage));
  }
  // A usage of several lines continues in the usage column.
  const std::string column(widest + 3, ' ');
  std::string out;
  for (auto& [prefix, usage] : lines) {
    replaceAll(usage, "\n", "\n" + column);
    out += prefix + std::string(widest - prefix.size() + 3, ' ') + usage + "\n";
  }
  return out;
}

}  // namespace cli
