/*
 * Carries the command tree: each child keeps a raw pointer to the parent that owns it. Execute on
 * any command runs from the root, which walks the words down to a command (find). It then parses
 * that command's flags, deals with help, version and groups, and checks the argument rule. Then it
 * runs the nearest PersistentPreRun, checks required flags and calls the handler (execute). Flags
 * resolve to the nearest definition: the command's own, then its own persistent ones, then
 * ancestors' persistent ones, nearest ancestor first.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "cli/impl.h"
#include "util/text.h"

namespace cli {

namespace {

// Adds the flags of `from` whose names `into` does not hold yet: nearer
// definitions shadow farther ones.
void addUnique(std::vector<Flag*>& into, const std::vector<Flag*>& from) {
  // A linear scan per flag, so each name in `into` keeps its first occurrence; callers add nearer
  // sets first to make them win.
  for (Flag* f : from) {
    auto same = [f](const Flag* g) { return g->Name == f->Name; };
    if (std::none_of(into.begin(), into.end(), same)) into.push_back(f);
  }
}

const char* typeName(FlagType t) {
  switch (t) {
    case FlagType::Bool:
      return "bool";
    case FlagType::Int32:
      return "int32";
    case FlagType::String:
      break;
  }
  return "string";
}

}  // namespace

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" in "a" gives "aa".
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

ArgRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) == n) return std::nullopt;
    return "accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size());
  };
}

ArgRule MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) <= n) return std::nullopt;
    return "accepts at most " + std::to_string(n) + " arg(s), received " +
           std::to_string(args.size());
  };
}

ArgRule MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> std::optional<std::string> {
    if (static_cast<int>(args.size()) >= n) return std::nullopt;
    return "requires at least " + std::to_string(n) + " arg(s), only received " +
           std::to_string(args.size());
  };
}

Command::Command(std::string use, std::string shortText, std::string longText)
    : Use(std::move(use)),
      Short(std::move(shortText)),
      Long(std::move(longText)),
      impl_(std::make_unique<Impl>()) {}

Command::~Command() = default;

// The parent link is set before the move; the reference returned stays valid because the vector
// holds pointers, not the commands themselves.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->impl_->parent = this;
  impl_->children.push_back(std::move(child));
  return *impl_->children.back();
}

Command* Command::Parent() const { return impl_->parent; }

Command& Command::Root() { return impl_->parent ? impl_->parent->Root() : *this; }

const std::vector<std::unique_ptr<Command>>& Command::Commands() const { return impl_->children; }

// With no space, find gives npos and the whole of Use is the name: "create <name>" gives "create",
// "list" gives "list".
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  return impl_->parent ? impl_->parent->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  // A command that defines or inherits any flag gets " [flags]" unless its Use already mentions
  // it.
  std::string line = impl_->parent ? impl_->parent->CommandPath() + " " + Use : Use;
  if (!knownFlags().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

FlagSet& Command::Flags() { return impl_->flags; }

FlagSet& Command::PersistentFlags() { return impl_->persistent; }

void Command::MarkFlagRequired(const std::string& name) {
  // Only this command's own sets are searched; a persistent flag inherited from an ancestor cannot
  // be marked here.
  Flag* f = impl_->flags.Lookup(name);
  if (f == nullptr) f = impl_->persistent.Lookup(name);
  if (f == nullptr) throw std::invalid_argument("no such flag -" + name);
  f->Required = true;
}

std::vector<Flag*> Command::localFlags() const {
  std::vector<Flag*> local;
  addUnique(local, impl_->flags.All());
  addUnique(local, impl_->persistent.All());
  return local;
}

std::vector<Flag*> Command::inheritedFlags() const {
  const std::vector<Flag*> local = localFlags();
  std::vector<Flag*> inherited;
  for (const Command* p = impl_->parent; p != nullptr; p = p->impl_->parent) {
    // Ancestors are visited nearest first, so when two define the same persistent name, the nearer
    // one is kept; names the command defines itself are skipped entirely.
    for (Flag* f : p->impl_->persistent.All()) {
      auto same = [f](const Flag* g) { return g->Name == f->Name; };
      if (std::none_of(local.begin(), local.end(), same)) addUnique(inherited, {f});
    }
  }
  return inherited;
}

std::vector<Flag*> Command::knownFlags() const {
  // The two lists are already disjoint; the order matters because every lookup below returns the
  // first match.
  std::vector<Flag*> known = localFlags();
  addUnique(known, inheritedFlags());
  return known;
}

Flag* Command::knownFlag(const std::string& name) const {
  for (Flag* f : knownFlags()) {
    if (f->Name == name) return f;
  }
  return nullptr;
}

Flag& Command::flag(const std::string& name, FlagType type) const {
  for (Flag* f : knownFlags()) {
    if (f->Name != name) continue;
    if (f->Type != type) {
      throw std::invalid_argument(std::string("trying to get ") + typeName(type) +
                                  " value of flag of type " + typeName(f->Type));
    }
    return *f;
  }
  throw std::invalid_argument("flag accessed but not defined: " + name);
}

std::string Command::GetString(const std::string& name) const {
  return flag(name, FlagType::String).Value;
}

bool Command::GetBool(const std::string& name) const {
  // Set and BoolP store only "true" or "false", so a flag given as "1" or "T" still reads true
  // here.
  return flag(name, FlagType::Bool).Value == "true";
}

int32_t Command::GetInt32(const std::string& name) const {
  // Set and Int32P store decimal text, so "0x10" given on the command line arrives here as "16"
  // and stol cannot fail.
  return static_cast<int32_t>(std::stol(flag(name, FlagType::Int32).Value));
}

// Unlike the getters, an unknown name does not throw; it reads as unchanged.
bool Command::Changed(const std::string& name) const {
  for (const Flag* f : knownFlags()) {
    if (f->Name == name) return f->Changed;
  }
  return false;
}

void Command::SetOut(std::ostream& out) { impl_->out = &out; }

void Command::SetErr(std::ostream& err) { impl_->err = &err; }

std::ostream& Command::OutOrStdout() const {
  if (impl_->out) return *impl_->out;
  return impl_->parent ? impl_->parent->OutOrStdout() : std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  if (impl_->err) return *impl_->err;
  return impl_->parent ? impl_->parent->ErrOrStderr() : std::cerr;
}

Command::Found Command::find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  for (;;) {
    // Flags are judged with the current command's known flags, so a value such as "--zone zones"
    // is not mistaken for the command "zones". Each matched word is removed from `rest`, and the
    // walk stops at the first word that names no child, leaving it as a positional.
    const std::vector<size_t> words = CommandWordIndexes(c->knownFlags(), rest);
    if (words.empty()) break;
    Command* next = nullptr;
    for (const auto& child : c->impl_->children) {
      const auto& aliases = child->Aliases;
      const std::string& word = rest[words[0]];
      if (child->Name() == word ||
          std::find(aliases.begin(), aliases.end(), word) != aliases.end()) {
        next = child.get();
        break;
      }
    }
    if (next == nullptr) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(words[0]));
    c = next;
  }
  Found found{c, rest, std::nullopt};
  // A group rejects a word it does not know, so that a mistyped command fails
  // instead of showing help and succeeding; a group given alone shows its help.
  if (!c->Args && !c->impl_->children.empty()) {
    const std::vector<size_t> words = CommandWordIndexes(c->knownFlags(), rest);
    // A bad flag that took one of the group's commands as its value is reported
    // first (by execute): "--bogus projects list" would otherwise report "list".
    const auto before = rest.begin() + static_cast<std::ptrdiff_t>(words.empty() ? 0 : words[0]);
    // A child's name standing before the first command word can only have been consumed as some
    // flag's value.
    const bool tookACommand = std::any_of(rest.begin(), before, [&](const std::string& w) {
      return std::any_of(c->impl_->children.begin(), c->impl_->children.end(),
                         [&](const auto& child) { return child->Name() == w; });
    });
    // In "--bogus projects list", "--bogus" is unknown and so assumed to take "projects", leaving
    // words = [2]. "projects" is a child, and parsing ["--bogus", "projects"] fails, so no error
    // is set here and execute reports the unknown flag.
    if (!words.empty() && !(tookACommand && !ParseFlags(c->knownFlags(), {rest.begin(), before}))) {
      const std::string& word = rest[words[0]];
      found.error = "unknown command " + util::goQuote(word) + " for " +
                    util::goQuote(c->CommandPath()) + c->suggestionsFor(word);
    }
  }
  return found;
}

std::optional<std::string> Command::execute(const std::vector<std::string>& args) {
  auto positionals = ParseFlags(knownFlags(), args);
  if (!positionals) return positionals.error();
  // GetBool throws if no "help" flag is known, so this relies on addDefaults having run in
  // Execute.
  if (GetBool("help")) {
    OutOrStdout() << HelpString();
    return std::nullopt;
  }
  if (!Version.empty() && GetBool("version")) {
    std::string text = VersionTemplate;
    replaceAll(text, "{{.Version}}", Version);
    replaceAll(text, "{{.Name}}", Name());
    OutOrStdout() << text;
    return std::nullopt;
  }
  // A group without a handler shows help even when given positionals, unless find already rejected
  // them.
  if (!Run) {
    OutOrStdout() << HelpString();
    return std::nullopt;
  }
  if (Args) {
    // The argument rule is checked before any pre-run hook, so a hook never sees a wrong count.
    if (auto err = Args(*this, *positionals)) return err;
  }
  for (Command* p = this; p != nullptr; p = p->impl_->parent) {
    if (p->PersistentPreRun) {
      // Only the nearest hook runs; an ancestor's hook is not chained after a descendant's.
      if (!p->PersistentPreRun(*this, *positionals)) return std::nullopt;
      break;
    }
  }
  std::vector<Flag*> known = knownFlags();
  // Sorting by name makes the message stable: two missing flags "b" and "a" give required flag(s)
  // "a", "b" not set. This check comes after the hook, which therefore runs even when a required
  // flag is missing.
  std::sort(known.begin(), known.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  std::string missing;
  for (const Flag* f : known) {
    if (f->Required && !f->Changed) missing += (missing.empty() ? "" : "\", \"") + f->Name;
  }
  if (!missing.empty()) return "required flag(s) \"" + missing + "\" not set";
  Run(*this, *positionals);
  return std::nullopt;
}

Command::Outcome Command::Execute(const std::vector<std::string>& args) {
  if (impl_->parent) return Root().Execute(args);
  addDefaults();
  // Completion requests bypass lookup and execution entirely and always report success.
  if (!args.empty() && args[0] == "__complete") {
    complete({args.begin() + 1, args.end()});
    return {this, std::nullopt};
  }
  Found found = find(args);
  Command& c = *found.command;
  if (found.error) {
    // Lookup errors point to --help, while errors from execute print the full usage instead.
    c.ErrOrStderr() << "Error: " << *found.error << "\n"
                    << "Run '" << c.CommandPath() << " --help' for usage.\n";
    return {&c, found.error};
  }
  std::optional<std::string> err = c.execute(found.args);
  if (err) c.ErrOrStderr() << "Error: " << *err << "\n" << c.UsageString() << "\n";
  return {&c, err};
}

}  // namespace cli
