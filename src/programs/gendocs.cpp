// Build-time tool, not installed: writes the manual pages and the shell
// completion scripts of the command tree, so that they always match it.
// Usage: rizevev-gendocs <out-dir> <version> <date>
// Writes <out-dir>/man1/<page>.1 and <out-dir>/completions/{rizevev,_rizevev,rizevev.fish}
// (the names bash-completion, zsh and fish look for).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/tree.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Term and text pairs, in the order the root page lists them; only() matches a term by its start,
// so an entry naming several variables is picked by its first one ("DISPLAY" picks "DISPLAY,
// WAYLAND_DISPLAY, BROWSER"), and "RIZEVEV_OIDC" picks both OpenID Connect entries.
const Items kEnvironment = {
    {"RIZEVEV_CONFIG_DIR",
     "The configuration directory, which holds config.json. Default: ~/.config/rizevev."},
    {"RIZEVEV_CACHE_DIR",
     "The cache directory: the token files and the release-check record. Default: "
     "$XDG_CACHE_HOME/rizevev, else ~/.cache/rizevev."},
    {"HOME, XDG_CACHE_HOME", "Where the default directories lie."},
    {"RIZEVEV_ACCESS_TOKEN",
     "When set and not empty, every API call sends this access token, and no stored account "
     "is used, stored or renewed (--account is ignored); an expired or refused token ends the "
     "command. auth get-token, kubernetes get-token and auth token print it."},
    {"RIZEVEV_KEY_FILE",
     "When set and not empty (and RIZEVEV_ACCESS_TOKEN is not), the credential of every "
     "command: a key file as auth login --key-file reads. No account is read from or written "
     "to config.json; the access token is cached in the cache directory (mode 0600) until "
     "shortly before it expires, and a cache that cannot be used costs only a new grant. "
     "--account is ignored."},
    {"RIZEVEV_FEDERATED_TOKEN_FILE",
     "When set and not empty (and neither variable above is), the credential of every "
     "command in the same way: a file holding a JSON Web Token of a trusted issuer (a CI "
     "system's OIDC token), exchanged for platform tokens and read again at every renewal. "
     "auth login without --key-file stores an account of this file instead, as "
     "--federated-token-file does."},
    {"RIZEVEV_NO_INPUT",
     "When set and not empty, as --no-input: no command asks a question, opens a browser or "
     "shows a list; where one would, it fails with status 1 naming the flag that answers it."},
    {"RIZEVEV_PROJECT_ID",
     "The project of commands that work in one, when --project-id is not given; it comes "
     "before the default project of config.json."},
    {"KUBECONFIG",
     "The kubeconfig file that kubernetes kubeconfig merges a cluster into: the first non-empty "
     "entry of the list. Default: ~/.kube/config."},
    {"SSL_CERT_FILE",
     "A PEM bundle of the certificate authorities to trust for the platform API and the identity "
     "provider, instead of the system's store."},
    {"RIZEVEV_NO_UPDATE_CHECK, CI",
     "Any non-empty value turns off the daily check for a newer release after commands. "
     "--version checks all the same."},
    {"RIZEVEV_VERSION_MANIFEST_URL", "Where the release manifest is read from."},
    {"NO_COLOR",
     "Any value turns colour off; so do TERM=dumb and output that is not a terminal. COLORTERM "
     "and COLORFGBG tell the colour support and the background."},
    {"DISPLAY, WAYLAND_DISPLAY, BROWSER",
     "With none of them set, a sign-in on a terminal also asks for the address the browser "
     "ended on (see auth login --no-browser)."},
    {"RIZEVEV_API_URL",
     "For development and tests: the platform API's address, host:port (IPv6 in brackets)."},
    {"RIZEVEV_API_INSECURE",
     "For development and tests: any non-empty value connects without TLS. The bearer token is "
     "still sent; use it only with a local endpoint."},
    {"RIZEVEV_OIDC_ISSUER, RIZEVEV_OIDC_CLIENT_ID",
     "For development and tests: the OpenID Connect issuer (https; plain http only on a "
     "loopback host) and the client identifier there."},
    {"RIZEVEV_OIDC_PORT",
     "The port of the sign-in callback on localhost (default 9999); the redirect address "
     "follows it."},
};

// Picked by prefix like the variables: "$RIZEVEV_CACHE_DIR/store" picks the lock-file entry,
// signin.lock included, and "~/.kube" picks "~/.kube/config".
const Items kFiles = {
    {"$RIZEVEV_CONFIG_DIR/config.json",
     "The signed-in accounts (by name, with the identifiers of their token files) and the "
     "default project; no tokens. Default: ~/.config/rizevev/config.json."},
    {"$RIZEVEV_CACHE_DIR/oidc/",
     "One file per token, mode 0600 in a directory of mode 0700. Default: "
     "~/.cache/rizevev/oidc/."},
    {"$RIZEVEV_CACHE_DIR/update-check.json", "When the release manifest was last read."},
    {"$RIZEVEV_CACHE_DIR/store.lock, $RIZEVEV_CACHE_DIR/signin.lock",
     "Empty lock files: one change of the accounts at a time, one browser sign-in at a time, "
     "across processes."},
    {"~/.kube/config",
     "The kubeconfig that kubernetes kubeconfig merges into, unless KUBECONFIG "
     "names another."},
    {"/usr/share/doc/rizevev/README.md", "Installing, signing in, completion, scripting."},
};

// The entries of `all` whose terms start with one of `terms`.
Items only(const Items& all, const std::vector<std::string_view>& terms) {
  // The outer loop runs over `all`, so the picked entries keep its order whatever the order of
  // `terms`; an entry that two terms match is added once per term, so terms given together should
  // match different entries, and no match gives an empty list that add() then drops.
  Items picked;
  for (const auto& item : all) {
    for (std::string_view term : terms) {
      if (item.first.starts_with(term)) picked.push_back(item);
    }
  }
  return picked;
}

// Paragraphs are split by a blank line; the three declined questions named here are also spelled
// out one by one in extras(), so a change to one text belongs in the other.
const char* const kExitStatus =
    "0: the command succeeded, or help or the version was shown. A declined question is no "
    "failure: dns zones import answered no (\"Aborted.\"), kubernetes kubeconfig answered no "
    "(\"Operation cancelled\") and projects select left without a choice (\"Aborted.\") end with "
    "0.\n\n"
    "1: the command failed (its error line, sometimes followed by a line that says what to do "
    "next), the command line was refused (\"Error:\" and the "
    "usage), or the configuration could not be read. An aborted choice of the project in effect "
    "(\"No project selected.\") or of init's organization or project (\"Aborted.\") ends with 1.";

const char* const kUnattended =
    "Every command also accepts --no-input (or RIZEVEV_NO_INPUT set and not empty): nothing "
    "then reads standard input for an answer, opens a browser or shows a select list. Where a "
    "command would ask, it fails at once with status 1, changes nothing, and names the flag "
    "that answers the question (--yes, --force, --project-id, --key-file, ...). Without it, a "
    "question on an input that ends is declined.\n\n"
    "The credential in effect is, in this order: RIZEVEV_ACCESS_TOKEN, RIZEVEV_KEY_FILE, "
    "RIZEVEV_FEDERATED_TOKEN_FILE, the stored account (--account, else the active one). The "
    "three variables store nothing in config.json, so jobs that share a home do not sign each "
    "other out, and a read-only configuration directory works.";

// Shown as the text of the IMPORT MODES section, before the list of kModes.
const char* const kImportModes =
    "The service plans the import as changes to record sets, one per name and type in the "
    "file. Record sets in the file but not in the zone are created in every mode; the modes "
    "differ in what happens to the others.";

const Items kModes = {
    {"merge (the default)",
     "A record set in both gains the file's values it lacks and takes the file's TTL; record "
     "sets the file does not mention stay as they are."},
    {"replace",
     "A record set in both takes exactly the file's values and TTL (disabled values the file "
     "does not list stay, since a zone file cannot express them); record sets the file does not "
     "mention stay."},
    {"prune",
     "As replace, and record sets the file does not mention are deleted. The apex SOA and NS "
     "records belong to the platform and are never changed."},
};

// What the pages of `command` add to what the tree gives: the manual's own sections.
cli::ManExtras extras(const cli::Command& command) {
  // The full path from the root, such as "rizevev dns zones import"; every choice below compares
  // against it.
  const std::string path = command.CommandPath();
  cli::ManExtras page;
  // A section with neither items nor text is left out, so a filter that matches nothing leaves no
  // empty heading; sections appear in the order they are added.
  auto add = [&](std::string title, Items items, std::string text = "") {
    if (!items.empty() || !text.empty()) page.sections.push_back({title, text, std::move(items)});
  };
  // The root page gets the whole lists and returns at once, so none of the per-command sections
  // below reach it.
  if (path == "rizevev") {
    add("EXIT STATUS", {}, kExitStatus);
    add("UNATTENDED USE", {}, kUnattended);
    add("ENVIRONMENT", kEnvironment);
    add("FILES", kFiles);
    page.seeAlso = {"kubectl(1)"};
    return page;
  }
  // A command without Run, such as a group that only holds subcommands, gets no sections at all,
  // not even the kubectl(1) reference added for kubernetes commands at the end.
  if (!command.Run) return page;
  // Added before EXIT STATUS, so it comes first on that page.
  if (path == "rizevev dns zones import") add("IMPORT MODES", kModes, kImportModes);
  std::string exitStatus = "0 on success, 1 on failure; see rizevev(1).";
  if (path == "rizevev dns zones import") {
    exitStatus += " Answering no to the question (\"Aborted.\") is no failure: 0.";
  } else if (path == "rizevev kubernetes kubeconfig") {
    exitStatus += " Answering no to the question (\"Operation cancelled\") is no failure: 0.";
  } else if (path == "rizevev projects select") {
    exitStatus += " Leaving the list without a choice (\"Aborted.\") is no failure: 0.";
  }
  add("EXIT STATUS", {}, exitStatus);
  // The trailing space matches the subcommands of config and not the config group itself.
  if (path.starts_with("rizevev config ")) {
    add("ENVIRONMENT", only(kEnvironment, {"RIZEVEV_CONFIG_DIR"}));
    add("FILES", only(kFiles, {"$RIZEVEV_CONFIG_DIR"}));
  } else if (path == "rizevev auth login" || path == "rizevev init") {
    add("ENVIRONMENT", only(kEnvironment, {"RIZEVEV_CONFIG_DIR", "RIZEVEV_CACHE_DIR", "DISPLAY",
                                           "SSL_CERT_FILE", "RIZEVEV_OIDC", "RIZEVEV_NO_INPUT"}));
    // The store prefix brings in the lock-file entry, which holds both lock files.
    add("FILES", only(kFiles, {"$RIZEVEV_CONFIG_DIR", "$RIZEVEV_CACHE_DIR/oidc",
                               "$RIZEVEV_CACHE_DIR/store"}));
  } else if (path == "rizevev auth logout" || path == "rizevev auth status" ||
             path == "rizevev auth token" || path.ends_with(" get-token")) {
    // The environment's token stands in for the stored account, but logout touches only the store.
    std::vector<std::string_view> names = {"RIZEVEV_CONFIG_DIR", "RIZEVEV_CACHE_DIR"};
    // Matches the get-token commands of every group through ends_with, such as "rizevev kubernetes
    // get-token", which then lists the directories and the three credential variables.
    if (path != "rizevev auth logout") {
      names.insert(names.end(),
                   {"RIZEVEV_ACCESS_TOKEN", "RIZEVEV_KEY_FILE", "RIZEVEV_FEDERATED_TOKEN_FILE"});
    }
    // Only status reports the project in effect, so only its page lists the project variable.
    if (path == "rizevev auth status") names.push_back("RIZEVEV_PROJECT_ID");
    add("ENVIRONMENT", only(kEnvironment, names));
    add("FILES", only(kFiles, {"$RIZEVEV_CONFIG_DIR", "$RIZEVEV_CACHE_DIR/oidc"}));
  } else if (path == "rizevev kubernetes kubeconfig") {
    add("ENVIRONMENT", only(kEnvironment, {"KUBECONFIG"}));
    add("FILES", only(kFiles, {"~/.kube"}));
  }
  // Runs after the sections above, for every kubernetes command with Run; the root page got its
  // own reference earlier.
  if (path.starts_with("rizevev kubernetes ")) page.seeAlso = {"kubectl(1)"};
  return page;
}

// Binary mode writes the text byte for byte; closing before the test makes a failure to flush
// count as well, and the caller stops at the first false.
bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::cerr << "rizevev-gendocs: cannot write " << file.string() << "\n";
  return static_cast<bool>(out);
}

}  // namespace

// Status 2 marks a wrong command line, apart from the 1 that a failed write or completion run
// returns.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: rizevev-gendocs <out-dir> <version> <date>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string version = argv[2];
  // create_directories also makes missing parents and succeeds when the directory already exists,
  // so a rerun into the same out-dir works and overwrites the files.
  std::filesystem::create_directories(dir / "man1");
  std::filesystem::create_directories(dir / "completions");

  auto root = cmd::newRootCmd();
  // As the programs set it, so that the root's page lists --version.
  root->Version = version;
  // The date is written as given on the command line; section "1" matches the man1 directory the
  // pages go into.
  const cli::ManHeader header{
      .section = "1", .date = argv[3], .source = "rizevev " + version, .manual = "rizevev Manual"};
  // ManPages calls extras() once per command to add the sections above; a failed write ends the
  // run with 1, leaving the pages already written.
  for (const cli::ManPage& page : root->ManPages(header, extras)) {
    if (!write(dir / "man1" / page.fileName, page.text)) return 1;
  }

  // Each shell's script goes under the file name its completion loader looks for: "rizevev" for
  // bash, "_rizevev" for zsh, "rizevev.fish" for fish.
  const struct {
    const char* shell;
    const char* file;
  } scripts[] = {{"bash", "rizevev"}, {"zsh", "_rizevev"}, {"fish", "rizevev.fish"}};
  for (const auto& s : scripts) {
    std::ostringstream out;
    // Points the root's output at a fresh stream for each shell, so each script file holds only
    // what its own completion run printed.
    root->SetOut(out);
    // Runs the completion command as if typed on the command line; a set error ends the run with 1
    // before the file is written.
    if (root->Execute({"completion", s.shell}).error) return 1;
    if (!write(dir / "completions" / s.file, out.str())) return 1;
  }
  return 0;
}
