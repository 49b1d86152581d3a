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

#include "cmd/tree.h"

namespace {

bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::cerr << "rizevev-gendocs: cannot write " << file.string() << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: rizevev-gendocs <out-dir> <version> <date>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string version = argv[2];
  std::filesystem::create_directories(dir / "man1");
  std::filesystem::create_directories(dir / "completions");

  auto root = cmd::newRootCmd();
  // As the programs set it, so that the root's page lists --version.
  root->Version = version;
  const cli::ManHeader header{
      .section = "1", .date = argv[3], .source = "rizevev " + version, .manual = "rizevev Manual"};
  for (const cli::ManPage& page : root->ManPages(header)) {
    if (!write(dir / "man1" / page.fileName, page.text)) return 1;
  }

  const struct {
    const char* shell;
    const char* file;
  } scripts[] = {{"bash", "rizevev"}, {"zsh", "_rizevev"}, {"fish", "rizevev.fish"}};
  for (const auto& s : scripts) {
    std::ostringstream out;
    root->SetOut(out);
    if (root->Execute({"completion", s.shell}).error) return 1;
    if (!write(dir / "completions" / s.file, out.str())) return 1;
  }
  return 0;
}
