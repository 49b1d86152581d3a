/*
 * Checks the roff manual pages generated from the demo tree: which pages exist, the full text of a
 * leaf page, parts of a group page, sections and references added by the caller, and the escaping
 * of user text. ManPages takes one header for all pages and, optionally, a function that returns
 * extra sections and references for each command. Each page has a file name and a text. The page
 * helper picks a page by file name and returns an empty string when none matches, so a missing
 * page fails the comparisons instead of crashing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "demo_tree.h"

namespace {

// These header fields are shared by every page; the leaf page's .TH line shows them after the
// title, in this order, with their hyphens escaped.
const cli::ManHeader kHeader{
    .section = "1", .date = "2026-01-31", .source = "app 1.2.3", .manual = "App Manual"};

std::string page(const std::vector<cli::ManPage>& pages, const std::string& name) {
  auto found = std::find_if(pages.begin(), pages.end(),
                            [&](const cli::ManPage& p) { return p.fileName == name; });
  return found == pages.end() ? "" : found->text;
}

// A file name is the command path joined by hyphens plus the section. Pages follow a depth-first
// walk with children in name order. The hidden secret gets no page, and neither does the generated
// help command.
TEST(Man, OnePagePerCommandThatHelpLists) {
  auto root = clitest::newDemoTree();
  root->AddCommand(std::make_unique<cli::Command>("secret", "Hidden")).Hidden = true;
  std::vector<std::string> names;
  for (const cli::ManPage& p : root->ManPages(kHeader)) names.push_back(p.fileName);
  EXPECT_EQ(names,
            (std::vector<std::string>{"app.1", "app-completion.1", "app-completion-bash.1",
                                      "app-completion-fish.1", "app-completion-zsh.1", "app-dns.1",
                                      "app-dns-records.1", "app-dns-records-create.1",
                                      "app-dns-zones.1", "app-dns-zones-create.1",
                                      "app-dns-zones-list.1", "app-keys.1", "app-keys-list.1"}));
}

// The whole text of a runnable leaf. The title is in upper case and every hyphen in the text
// becomes \-. Flags are tagged paragraphs with their value type in italics, and allowed values go
// on a .br line after the description. Inherited flags get their own section, and the parent is
// the only reference.
TEST(Man, LeafPage) {
  auto root = clitest::newDemoTree();
  EXPECT_EQ(
      page(root->ManPages(kHeader), "app-dns-zones-create.1"),
      ".TH \"APP\\-DNS\\-ZONES\\-CREATE\" \"1\" \"2026\\-01\\-31\" \"app 1.2.3\" \"App Manual\"\n"
      ".nh\n"
      ".ad l\n"
      ".SH NAME\n"
      "app\\-dns\\-zones\\-create \\- Create a zone\n"
      ".SH SYNOPSIS\n"
      "\\fBapp dns zones create\\fR <name> [flags]\n"
      ".SH DESCRIPTION\n"
      ".PP\n"
      "Create a zone.\n"
      ".SH OPTIONS\n"
      ".TP\n"
      "\\fB\\-f\\fR, \\fB\\-\\-force\\fR\n"
      "skip the checks\n"
      ".TP\n"
      "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
      "help for create\n"
      ".TP\n"
      "\\fB\\-\\-kind\\fR=\\fIstring\\fR\n"
      "zone kind (default \"primary\")\n"
      ".br\n"
      "One of: primary, secondary.\n"
      ".TP\n"
      "\\fB\\-t\\fR, \\fB\\-\\-ttl\\fR=\\fIint32\\fR\n"
      "default TTL (default 3600)\n"
      ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"
      ".TP\n"
      "\\fB\\-a\\fR, \\fB\\-\\-account\\fR=\\fIstring\\fR\n"
      "account name to use\n"
      ".TP\n"
      "\\fB\\-v\\fR, \\fB\\-\\-verbose\\fR\n"
      "enable debug logging\n"
      ".SH SEE ALSO\n"
      ".BR app\\-dns\\-zones (1)\n");
}

// The synopsis of a group ends in [command]. Unlike the help Aliases line, the aliases leave out
// the command's own name. SEE ALSO lists the parent and then each child, with a comma after each
// entry but the last.
TEST(Man, GroupPageWithAliasesAndChildren) {
  auto root = clitest::newDemoTree();
  const std::string text = page(root->ManPages(kHeader), "app-dns-zones.1");
  EXPECT_NE(text.find(".SH SYNOPSIS\n\\fBapp dns zones\\fR [command]\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(".PP\nAliases: zone, z.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(".SH SEE ALSO\n"
                      ".BR app\\-dns (1),\n"
                      ".BR app\\-dns\\-zones\\-create (1),\n"
                      ".BR app\\-dns\\-zones\\-list (1)\n"),
            std::string::npos)
      << text;
}

// What the program adds comes after the options, then the examples, then the references.
TEST(Man, ProgramSectionsExamplesAndReferences) {
  auto root = clitest::newDemoTree();
  auto& list = *root->Commands()[0]->Commands()[0]->Commands()[0];
  // Comment lines lose their # and become paragraph text, command lines go into a no-fill block,
  // and the blank line starts a new paragraph. The last command has no trailing newline and is
  // still closed off.
  list.Example =
      "# Every zone,\n# as a table\napp dns zones list\napp dns zones list -v\n\n"
      "app dns zones list -a 'other one'";
  // Only list gets extras, and the empty ManExtras returned for every other command must leave
  // their pages as they are. A section with a body prints it in a paragraph; a section with
  // entries prints each entry as a tagged paragraph, with .br between the lines of its text.
  auto extras = [](const cli::Command& c) {
    if (c.Name() != "list") return cli::ManExtras{};
    return cli::ManExtras{
        .sections = {{"EXIT STATUS", "0 on success.", {}},
                     {"ENVIRONMENT", "", {{"APP_DIR", "Where it keeps\n.state"}}}},
        .seeAlso = {"kubectl(1)"}};
  };
  const std::string text = page(root->ManPages(kHeader, extras), "app-dns-zones-list.1");
  // Cuts the page after the last inherited flag description: the searched text is 21 characters
  // long, so tail starts where the extras begin.
  const std::string tail = text.substr(text.find("enable debug logging\n") + 21);
  EXPECT_EQ(tail,
            ".SH EXIT STATUS\n"
            ".PP\n"
            "0 on success.\n"
            ".SH ENVIRONMENT\n"
            ".TP\n"
            "\\fBAPP_DIR\\fR\n"
            "Where it keeps\n"
            ".br\n"
            "\\&.state\n"
            ".SH EXAMPLES\n"
            ".PP\n"
            "Every zone,\n"
            "as a table\n"
            ".RS 4\n.nf\n"
            "app dns zones list\n"
            "app dns zones list \\-v\n"
            ".fi\n.RE\n"
            ".PP\n"
            ".RS 4\n.nf\n"
            "app dns zones list \\-a 'other one'\n"
            ".fi\n.RE\n"
            ".SH SEE ALSO\n"
            ".BR app\\-dns\\-zones (1),\n"
            ".BR kubectl (1)\n");
  // Pages without extras or examples are as before.
  EXPECT_EQ(page(root->ManPages(kHeader, extras), "app-dns-zones.1"),
            page(root->ManPages(kHeader), "app-dns-zones.1"));
}

// Texts are printed as they stand: no roff request, escape or hyphenation from them.
TEST(Man, TextIsEscaped) {
  // The short text holds a backslash. The long text has lines starting with "." and "'" that roff
  // would read as requests, and tab-indented lines. Backslashes become \e, such lines get \& in
  // front, and the indented lines form a no-fill block without their tabs.
  auto root = clitest::newDemoTree();
  auto& cmd = root->AddCommand(std::make_unique<cli::Command>(
      "quote", "Quote a \\n", ".start of a line\n'quoted\n\n\tapp quote --now\n\tapp -x\nafter"));
  cmd.Run = clitest::report;
  // A newline in a flag description becomes a .br, and the line after it is escaped like body
  // text.
  cmd.Flags().StringP("sep", "", "", "first line\n.second line");
  const std::string text = page(root->ManPages(kHeader), "app-quote.1");
  EXPECT_NE(text.find("app\\-quote \\- Quote a \\en\n"), std::string::npos) << text;
  EXPECT_NE(text.find(".SH DESCRIPTION\n"
                      ".PP\n"
                      "\\&.start of a line\n"
                      "\\&'quoted\n"
                      ".PP\n"
                      ".RS 4\n.nf\n"
                      "app quote \\-\\-now\n"
                      "app \\-x\n"
                      ".fi\n.RE\n"
                      "after\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("first line\n.br\n\\&.second line\n"), std::string::npos) << text;
}

}  // namespace
