// Manual pages (man(7) macros) made from the tree: the same names, texts and
// flags that help shows, one page per command.
#include <algorithm>
#include <cctype>

#include "cli/command.h"
#include "cli/impl.h"

namespace cli {
namespace {

// Text as roff prints it literally: backslashes and hyphens escaped (a plain
// "-" may become a typographic hyphen, which cannot be pasted into a shell),
// and a leading "." or "'" kept from being read as a request.
std::string escape(const std::string& text) {
  // In roff, "\e" prints a backslash and "\-" a plain minus, so "--zone" becomes "\-\-zone".
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Escaping comes first; a leading '.' or '\'' then gets the zero-width "\&" in front so the line
// is not read as a request.
std::string line(const std::string& text) {
  const std::string escaped = escape(text);
  return escaped.starts_with('.') || escaped.starts_with('\'') ? "\\&" + escaped : escaped;
}

// The command path with spaces replaced by hyphens, "prog dns zone" giving "prog-dns-zone". It
// names the page file and the cross-references.
std::string pageName(const Command& c) {
  std::string name = c.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

// Paragraphs split at empty lines; indented lines (examples) are kept as they stand.
std::string paragraphs(const std::string& text) {
  // Blank lines become a single .PP, never two in a row. A run of indented lines is wrapped in .RS
  // 4/.nf … .fi/.RE with its leading whitespace removed, and any .PP left at the end is dropped.
  std::string out = ".PP\n";
  bool verbatim = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    start = end + 1;
    const bool indented = !l.empty() && std::isspace(static_cast<unsigned char>(l[0]));
    // The verbatim block is closed before the current line is handled, so an empty or unindented
    // line ends it.
    if (verbatim && !indented) {
      out += ".fi\n.RE\n";
      verbatim = false;
    }
    if (l.find_first_not_of(" \t") == std::string::npos) {
      if (!out.ends_with(".PP\n")) out += ".PP\n";
    } else if (indented) {
      if (!verbatim) out += ".RS 4\n.nf\n";
      verbatim = true;
      out += line(l.substr(l.find_first_not_of(" \t"))) + "\n";
    } else {
      out += line(l) + "\n";
    }
  }
  if (verbatim) out += ".fi\n.RE\n";
  while (out.ends_with(".PP\n")) out.resize(out.size() - 4);
  return out;
}

// Each line of `text` as a line of the page.
std::string brokenLines(const std::string& text) {
  // Lines are separated by .br, with none before the first.
  std::string out;
  for (const std::string& l : splitLines(text))
    out += (out.empty() ? "" : ".br\n") + line(l) + "\n";
  return out;
}

// "# " lines as the text that introduces the command lines after them; command
// lines indented and kept as they stand, so that they can be copied.
std::string examples(const std::string& text) {
  // "# List zones\nprog dns ls" gives .PP, "List zones", then "prog dns ls" inside .RS 4/.nf …
  // .fi/.RE. Consecutive comment lines share one paragraph.
  std::string out;
  enum { None, Comment, CommandLine } last = None;
  for (const std::string& l : splitLines(text)) {
    // A block of command lines ends at an empty line or a comment line.
    if (last == CommandLine && (l.empty() || l.starts_with("#"))) out += ".fi\n.RE\n";
    if (l.empty()) {
      last = None;
    } else if (l.starts_with("#")) {
      if (last != Comment) out += ".PP\n";
      const size_t start = l.find_first_not_of("# ");
      out += line(start == std::string::npos ? "" : l.substr(start)) + "\n";
      last = Comment;
    } else {
      if (last == None) out += ".PP\n";
      if (last != CommandLine) out += ".RS 4\n.nf\n";
      out += line(l) + "\n";
      last = CommandLine;
    }
  }
  if (last == CommandLine) out += ".fi\n.RE\n";
  return out;
}

// The title, then the optional text as paragraphs, then each item as a .TP with its term in bold.
std::string section(const ManSection& s) {
  std::string out = ".SH " + escape(s.title) + "\n";
  if (!s.text.empty()) out += paragraphs(s.text);
  for (const auto& [term, text] : s.items) {
    out += ".TP\n\\fB" + escape(term) + "\\fR\n" + brokenLines(text);
  }
  return out;
}

// Works on a sorted copy and skips hidden flags. The value type is shown in italics, the default
// only when defaultText is not empty, and any choices on a line of their own.
std::string options(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  std::string out;
  for (const Flag* f : flags) {
    if (f->Hidden) continue;
    out += ".TP\n";
    if (!f->Shorthand.empty()) out += "\\fB" + escape("-" + f->Shorthand) + "\\fR, ";
    out += "\\fB" + escape("--" + f->Name) + "\\fR";
    if (f->Type == FlagType::String) out += "=\\fIstring\\fR";
    if (f->Type == FlagType::Int32) out += "=\\fIint32\\fR";
    out += "\n";
    std::string usage = f->Usage;
    if (const std::string def = defaultText(*f); !def.empty()) usage += " (default " + def + ")";
    out += brokenLines(usage);
    if (!f->Choices.empty()) {
      std::string choices;
      for (const std::string& choice : f->Choices)
        choices += (choices.empty() ? "" : ", ") + choice;
      out += ".br\n" + line("One of: " + choices + ".") + "\n";
    }
  }
  return out;
}

}  // namespace

// The .TH title is the upper-cased page name, and all five header fields are quoted and escaped.
std::string Command::manPage(const ManHeader& header, const ManExtras& extras) const {
  const std::string name = pageName(*this);
  std::string title = name;
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto quoted = [](const std::string& s) { return "\"" + escape(s) + "\""; };
  std::string page = ".TH " + quoted(title) + " " + quoted(header.section) + " " +
                     quoted(header.date) + " " + quoted(header.source) + " " +
                     quoted(header.manual) + "\n";
  // Command paths and flag names are not to be hyphenated or stretched.
  page += ".nh\n.ad l\n";
  page += ".SH NAME\n" + escape(name) + " \\- " + line(Short) + "\n";

  page += ".SH SYNOPSIS\n";
  const std::string path = "\\fB" + escape(CommandPath()) + "\\fR";
  std::vector<std::string> synopses;
  // The path is printed in bold; the rest of UseLine, from the length of CommandPath on, stays
  // roman.
  if (Run) synopses.push_back(path + escape(UseLine().substr(CommandPath().size())));
  if (hasAvailableSubCommands()) synopses.push_back(path + " [command]");
  for (size_t i = 0; i < synopses.size(); ++i) page += (i ? ".br\n" : "") + synopses[i] + "\n";

  // Falls back to Short when there is no Long text.
  page += ".SH DESCRIPTION\n" + paragraphs(Long.empty() ? Short : Long);
  if (!Aliases.empty()) {
    std::string aliases;
    for (const std::string& alias : Aliases) aliases += (aliases.empty() ? "" : ", ") + alias;
    page += ".PP\n" + line("Aliases: " + aliases + ".") + "\n";
  }

  if (auto local = localFlags(); !local.empty()) page += ".SH OPTIONS\n" + options(local);
  if (auto inherited = inheritedFlags(); !inherited.empty()) {
    page += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + options(inherited);
  }

  for (const ManSection& extra : extras.sections) page += section(extra);
  if (!Example.empty()) page += ".SH EXAMPLES\n" + examples(Example);

  // The parent comes first, then the available children in name order.
  std::vector<const Command*> related;
  if (impl_->parent) related.push_back(impl_->parent);
  for (const Command* child : sortedChildren(*this)) {
    if (child->isAvailable()) related.push_back(child);
  }
  // "name(section)" references, each but the last followed by a comma.
  std::vector<std::pair<std::string, std::string>> refs;
  for (const Command* c : related) refs.emplace_back(pageName(*c), header.section);
  for (const std::string& ref : extras.seeAlso) {
    const size_t open = ref.find('(');
    // "dig(1)" splits into "dig" and "1": the section is taken from after '(' up to the last
    // character.
    refs.emplace_back(ref.substr(0, open), ref.substr(open + 1, ref.size() - open - 2));
  }
  if (!refs.empty()) {
    page += ".SH SEE ALSO\n";
    for (size_t i = 0; i < refs.size(); ++i) {
      // .BR sets the name in bold and "(1)," in roman; every entry except the last ends in a
      // comma.
      page += ".BR " + escape(refs[i].first) + " (" + refs[i].second +
              (i + 1 < refs.size() ? ")," : ")") + "\n";
    }
  }
  return page;
}

std::vector<ManPage> Command::ManPages(const ManHeader& header, const ManExtrasFunc& extras) {
  // Defaults are added from the root first, so pages show --help and the completion commands. The
  // help command is unavailable and so gets no page.
  Root().addDefaults();
  std::vector<ManPage> pages;
  // Pre-order walk that produces one page for this command and one for each available descendant;
  // extras is asked once per command.
  auto add = [&](auto& self, const Command& c) -> void {
    pages.push_back(
        {pageName(c) + "." + header.section, c.manPage(header, extras ? extras(c) : ManExtras{})});
    for (const Command* child : sortedChildren(c)) {
      if (child->isAvailable()) self(self, *child);
    }
  };
  add(add, *this);
  return pages;
}

}  // namespace cli
