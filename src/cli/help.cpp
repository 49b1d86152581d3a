// Help and usage texts, suggestions, the built-in help and completion
// commands, and the completion scripts.
#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/command.h"
#include "cli/impl.h"
#include "util/text.h"

namespace cli {
// Collects the children as raw pointers and sorts them by name, so help, suggestions, completion
// and manual pages all list subcommands in the same order whatever order they were added in.
std::vector<const Command*> sortedChildren(const Command& c) {
  std::vector<const Command*> children;
  for (const auto& child : c.Commands()) children.push_back(child.get());
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return children;
}

// The loop runs while start <= size, so a trailing line break yields a final empty line and empty
// text yields one empty string: "a\nb\n" gives "a", "b", "".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {

// Narrowest name column in "Available Commands": names up to 11 characters are padded to 11, and a
// longer child name widens the column for all.
constexpr size_t kMinNamePadding = 11;

// Strips trailing spaces and line breaks so that sections can be joined with exactly "\n\n"
// between them.
std::string trimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edit distance with a single row: before row[j] is overwritten, `diagonal` holds the previous
// row's value at j-1. For example, "stauts" against "status" costs two substitutions, so the
// result is 2.
size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The argument list as Go's %#q prints it: [`a` `b`], double quotes where a
// word cannot stand between backquotes.
std::string backquoteList(const std::vector<std::string>& words) {
  // The list starts as "[", so a size above 1 means a word is already in it and needs a separating
  // space.
  std::string out = "[";
  for (const std::string& w : words) {
    if (out.size() > 1) out += " ";
    // A word can stand between backquotes unless it holds a backquote, DEL or a control character
    // other than tab.
    const bool plain = std::none_of(w.begin(), w.end(), [](unsigned char c) {
      return c == '`' || c == 0x7f || (c < 0x20 && c != '\t');
    });
    out += plain ? "`" + w + "`" : util::goQuote(w);
  }
  return out + "]";
}

// The scripts ask the program for the candidates of the word under the cursor
// ("{{PROG}} __complete <words typed> <current word>") and drop its last line, the
// directive (":4": no file names). {{FN}} is the shell function's name. bash
// inserts candidates as they stand, so its script quotes them ("*.example.com"
// must not become a pattern); zsh and fish quote what they insert themselves.
const char* const kBashScript = R"(# bash completion for {{PROG}}
{{FN}}() {
    local cur="${COMP_WORDS[COMP_CWORD]}" line
    COMPREPLY=()
    while IFS='' read -r line; do
        [[ -z $line || $line == :* ]] || { printf -v line %q "$line"; COMPREPLY+=("$line"); }
    done < <({{PROG}} __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null)
}
complete -F {{FN}} {{PROG}}
)";

const char* const kZshScript = R"(#compdef {{PROG}}
compdef {{FN}} {{PROG}}

{{FN}}() {
    local -a candidates
    local line
    for line in "${(@f)$({{PROG}} __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}"; do
        [[ -z $line || $line == :* ]] || candidates+=("$line")
    done
    compadd -- "${candidates[@]}"
}

# Run at once when loaded from fpath, not when sourced.
if [ "$funcstack[1]" = "{{FN}}" ]; then
    {{FN}} "$@"
fi
)";

const char* const kFishScript = R"(# fish completion for {{PROG}}
function {{FN}}
    set -l typed (commandline -opc)[2..-1]
    set -l current (commandline -ct)
    {{PROG}} __complete $typed "$current" 2>/dev/null | string match -v -r '^:'
end
complete -c {{PROG}} -f -a '({{FN}})'
)";

// Replaces every occurrence of both placeholders in a copy of the template.
std::string script(const char* text, const std::string& prog, const std::string& fn) {
  std::string s = text;
  replaceAll(s, "{{FN}}", fn);
  replaceAll(s, "{{PROG}}", prog);
  return s;
}

// Shell function names allow fewer characters than program names.
std::string identifier(const std::string& name) {
  // Every byte that is not a letter or digit becomes '_': "my-tool" gives "my_tool", and so the
  // bash function "_my_tool_complete".
  std::string id = name;
  for (char& c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return id;
}

std::string bashScript(const std::string& prog) {
  std::string function = "_";
  function += identifier(prog) + "_complete";
  return script(kBashScript, prog, function);
}

// The zsh function is "_" plus the identifier; the script's funcstack test compares against the
// same name to tell loading from fpath apart from sourcing.
std::string zshScript(const std::string& prog) {
  std::string function = "_";
  function += identifier(prog);
  return script(kZshScript, prog, function);
}

// For fish the function becomes "__my_tool_complete" for a program named "my-tool".
std::string fishScript(const std::string& prog) {
  return script(kFishScript, prog, "__" + identifier(prog) + "_complete");
}

}  // namespace

// Available means available in turn, so the check recurses through the whole subtree via
// isAvailable.
bool Command::hasAvailableSubCommands() const {
  return std::any_of(impl_->children.begin(), impl_->children.end(),
                     [](const auto& c) { return c->isAvailable(); });
}

bool Command::isAvailable() const {
  // A group whose children are all hidden or unavailable counts as unavailable itself. The
  // built-in help command is never available, which keeps it out of suggestions; usage lists it by
  // name instead.
  return !Hidden && !impl_->isHelpCommand && (Run || hasAvailableSubCommands());
}

// Matching ignores case: a child is suggested when its name is within edit distance 2 of the typed
// word or starts with it ("STAT" matches "status"). Each match is on its own tab-indented line,
// and the result is empty when nothing matches, so callers can append it unconditionally.
std::string Command::suggestionsFor(const std::string& typed) const {
  std::string list;
  for (const Command* c : sortedChildren(*this)) {
    if (!c->isAvailable()) continue;
    const std::string name = lower(c->Name());
    if (levenshtein(lower(typed), name) <= 2 || name.starts_with(lower(typed))) {
      list += "\t";
      list += c->Name() + "\n";
    }
  }
  if (list.empty()) return "";
  // Appended, not "literal" + list, which GCC 12 at -O3 takes for an overlapping copy.
  std::string suggestions = "\n\nDid you mean this?\n";
  return suggestions + list;
}

std::string Command::UsageString() const { return usage(false); }

// Sections come in a fixed order. Examples appear only for full help (withExamples), not in the
// usage shown after an error.
std::string Command::usage(bool withExamples) const {
  const bool subcommands = hasAvailableSubCommands();
  std::string s = "Usage:";
  if (Run) s += "\n  " + UseLine();
  if (subcommands) s += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const std::string& alias : Aliases) s += ", " + alias;
  }
  // Empty example lines stay empty instead of becoming two trailing spaces.
  if (withExamples && !Example.empty()) {
    s += "\n\nExamples:";
    for (const std::string& l : splitLines(trimRight(Example)))
      s += "\n" + (l.empty() ? l : "  " + l);
  }
  if (subcommands) {
    // The width is taken over all children, hidden ones included. With "ls" and "certificates" (12
    // characters), "ls" gets 10 spaces plus the separating one.
    size_t padding = kMinNamePadding;
    for (const auto& c : impl_->children) padding = std::max(padding, c->Name().size());
    s += "\n\nAvailable Commands:";
    for (const Command* c : sortedChildren(*this)) {
      // The help command is not available but is still listed, so it is matched by name.
      if (!c->isAvailable() && c->Name() != "help") continue;
      s += "\n  " + c->Name() + std::string(padding - c->Name().size(), ' ') + " " + c->Short;
    }
  }
  // trimRight drops the final line break of FlagUsages so that every section ends the same way
  // before the closing "\n".
  if (auto local = localFlags(); !local.empty()) {
    s += "\n\nFlags:\n" + trimRight(FlagUsages(local));
  }
  if (auto inherited = inheritedFlags(); !inherited.empty()) {
    s += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(inherited));
  }
  if (subcommands) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

// Long is preferred over Short. Usage is added only for a runnable command or one with any
// children, even hidden ones.
std::string Command::HelpString() const {
  const std::string& text = Long.empty() ? Short : Long;
  std::string s = text.empty() ? "" : trimRight(text) + "\n\n";
  if (Run || !impl_->children.empty()) s += usage(true);
  return s;
}

// Safe to call more than once: help and completion are added only when no child already has that
// name, and flags only when no known flag already has that name.
void Command::addDefaults() {
  auto named = [this](const std::string& name) {
    return std::any_of(impl_->children.begin(), impl_->children.end(),
                       [&](const auto& c) { return c->Name() == name; });
  };
  // Only commands with children receive the help and completion subcommands.
  if (!impl_->children.empty() && !named("help")) {
    auto help = std::make_unique<Command>(
        "help [command]", "Help about any command",
        "Help provides help for any command in the application.\nSimply type " + Name() +
            " help [path to command] for full details.");
    help->impl_->isHelpCommand = true;
    // Resolves the topic from the root, so "prog help dns zone" shows the help of "dns zone". An
    // unresolvable path prints the words backquoted, followed by the root's usage, on the error
    // stream.
    help->Run = [](Command& cmd, const std::vector<std::string>& args) {
      Command& root = cmd.Root();
      Found topic = root.find(args);
      if (topic.error) {
        cmd.ErrOrStderr() << "Unknown help topic " << backquoteList(args) << "\n"
                          << root.UsageString();
        return;
      }
      topic.command->OutOrStdout() << topic.command->HelpString();
    };
    AddCommand(std::move(help));
  }
  if (!impl_->children.empty() && !named("completion")) {
    auto completion = std::make_unique<Command>(
        "completion [bash|zsh|fish]", "Generate the autocompletion script for the specified shell",
        "Generate the autocompletion script for " + Name() +
            " for the specified shell.\nSee each sub-command's help for details on how to use the "
            "generated script.\n");
    // The name is used only in the help texts; the scripts themselves are built at run time from
    // c.Root().Name().
    const std::string prog = Name();
    const struct {
      const char* shell;
      std::string (*script)(const std::string&);
      std::string load;
    } shells[] = {
        {"bash", bashScript, "source <(" + prog + " completion bash)"},
        {"zsh", zshScript, "source <(" + prog + " completion zsh)"},
        {"fish", fishScript, prog + " completion fish | source"},
    };
    for (const auto& sh : shells) {
      auto cmd = std::make_unique<Command>(
          sh.shell, std::string("Generate the autocompletion script for ") + sh.shell,
          std::string("Generate the autocompletion script for the ") + sh.shell +
              " shell.\n\nTo load completions in your current shell session:\n\n\t" + sh.load +
              "\n");
      cmd->Example = "# Load completions in the current shell session\n" + sh.load;
      // Captures the plain function pointer for the shell, so "prog completion zsh" prints
      // zshScript for the root's name.
      cmd->Run = [script = sh.script](Command& c, const std::vector<std::string>&) {
        c.OutOrStdout() << script(c.Root().Name());
      };
      completion->AddCommand(std::move(cmd));
    }
    AddCommand(std::move(completion));
  }

  // Every command answers --help; a command with a version answers --version.
  auto addFlags = [](auto& self, Command& c) -> void {
    // If no known flag is named "help", one is added. It gets "-h" only when no known flag already
    // uses that shorthand.
    const std::vector<Flag*> known = c.knownFlags();
    auto has = [&](auto pred) { return std::any_of(known.begin(), known.end(), pred); };
    if (!has([](const Flag* f) { return f->Name == "help"; })) {
      const bool hTaken = has([](const Flag* f) { return f->Shorthand == "h"; });
      c.Flags().BoolP("help", hTaken ? "" : "h", false,
                      "help for " + (c.Name().empty() ? std::string("this command") : c.Name()));
    }
    if (!c.Version.empty() && !has([](const Flag* f) { return f->Name == "version"; })) {
      c.Flags().BoolP("version", "", false, "version for " + c.Name());
    }
    // The lambda passes itself in order to recurse, visiting every descendant once addFlags has
    // handled the parent.
    for (const auto& child : c.impl_->children) self(self, *child);
  };
  addFlags(addFlags, *this);
}

// Prints the candidates for the last of `words` (possibly empty) after the
// others, one a line, then the directive ":4" (no file names). Flag names
// when the word starts with "-", otherwise subcommand names; nothing while a
// flag waits for its value.
void Command::complete(const std::vector<std::string>& words) {
  // Splits the words into those already typed and the one being completed: ["dns", "--zone", ""]
  // gives typed ["dns", "--zone"] and current "".
  const std::string current = words.empty() ? "" : words.back();
  const std::vector<std::string> typed(words.begin(), words.end() - (words.empty() ? 0 : 1));
  std::ostream& out = OutOrStdout();
  // When the typed words do not resolve to a command, only the directive is printed.
  Found found = find(typed);
  if (!found.error) {
    Command& c = *found.command;
    std::vector<Flag*> known = c.knownFlags();
    // The value of a flag: "--name=<Tab>", or the word after "--name"/"-n".
    Flag* valueOf = nullptr;
    std::string prefix;
    // For "--zone=ex", the value of "zone" is completed; each candidate is printed with the prefix
    // "--zone=" because the shell replaces the whole word.
    if (current.starts_with("--") && current.find('=') != std::string::npos) {
      const size_t eq = current.find('=');
      valueOf = c.knownFlag(current.substr(2, eq - 2));
      prefix = current.substr(0, eq + 1);
    } else if (!found.args.empty()) {
      const std::string& last = found.args.back();
      // A typed last word "--zone" without '=', or a two-character "-z", means the current word is
      // that flag's value.
      if (last.starts_with("--") && last.find('=') == std::string::npos) {
        valueOf = c.knownFlag(last.substr(2));
      } else if (last.size() == 2 && last[0] == '-' && last[1] != '-') {
        for (Flag* f : known) {
          if (f->Shorthand == last.substr(1)) valueOf = f;
        }
      }
      // Boolean flags take no separate value, so the word after "--verbose" is not completed as
      // its value.
      if (valueOf != nullptr && valueOf->Type == FlagType::Bool) valueOf = nullptr;
    }
    if (valueOf != nullptr) {
      const std::string partial = current.substr(prefix.size());
      // In the separate form, the flag word itself is dropped so that ParseFlags does not see a
      // flag lacking its value. For example, ["a", "--zone"] gives ["a"], whose positionals go to
      // the completer.
      std::vector<std::string> before(found.args.begin(),
                                      found.args.end() - (prefix.empty() ? 1 : 0));
      auto positionals = ParseFlags(known, before);
      std::vector<std::string> candidates = valueOf->Choices;
      // Choices are always offered; the flag's own completer runs only when the earlier words
      // parse.
      if (valueOf->Complete && positionals) {
        auto more = valueOf->Complete(c, *positionals, partial);
        candidates.insert(candidates.end(), more.begin(), more.end());
      }
      for (const std::string& v : candidates) {
        if (v.starts_with(partial)) out << prefix << v << "\n";
      }
    } else if (current.starts_with("-")) {
      // Sorts the copy by name and offers both the long and the short form when they begin with
      // the current word, so a bare "-" lists every visible flag.
      std::sort(known.begin(), known.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
      for (const Flag* f : known) {
        if (f->Hidden) continue;
        for (const std::string& name :
             {"--" + f->Name, f->Shorthand.empty() ? "" : "-" + f->Shorthand}) {
          if (!name.empty() && name.starts_with(current)) out << name << "\n";
        }
      }
    } else {
      // A trailing "-x"/"--name" that takes a value shows up as a swallowed word.
      std::vector<std::string> probe = found.args;
      // A placeholder "_" stands for the current word. Subcommand names are offered only when it
      // is the sole command word, that is, when no earlier positional remains and no preceding
      // flag (such as an unknown "--foo") would swallow it.
      probe.push_back("_");
      const std::vector<size_t> positions = CommandWordIndexes(known, probe);
      const bool onlyCurrent = positions.size() == 1 && positions[0] == probe.size() - 1;
      if (onlyCurrent) {
        for (const Command* child : sortedChildren(c)) {
          // The help command is completed although it is not available.
          const bool listed = child->isAvailable() || child->impl_->isHelpCommand;
          if (listed && child->Name().starts_with(current)) out << child->Name() << "\n";
        }
      }
      // Candidates of the command's own positional arguments follow the subcommand names, again
      // filtered by prefix.
      if (c.ValidArgsFunction) {
        if (auto positionals = ParseFlags(known, found.args)) {
          for (const std::string& v : c.ValidArgsFunction(c, *positionals, current)) {
            if (v.starts_with(current)) out << v << "\n";
          }
        }
      }
    }
  }
  // The directive always comes last, even when nothing was printed before it.
  out << ":4\n";
}

}  // namespace cli
