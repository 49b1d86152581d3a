#include "cmd/handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "util/exe.h"
#include "util/fs.h"
#include "visual/visual.h"

namespace cmd {

namespace {

[[noreturn]] void refuse(const std::string& message) {
  std::cout.flush();
  visual::FatalError(std::cerr, message);
  std::exit(1);
}

}  // namespace

bool isSessionCommand(const std::string& path) {
  return path == "auth login" || path == "auth logout" || path == "auth get-token" ||
         path == "kubernetes get-token";
}

util::Result<std::string> programPath(const std::string& relativeDir, const std::string& name) {
  auto dir = util::ownDirectory();
  if (!dir) return std::unexpected(dir.error());
  // That path has no links left in it, so ".." can be taken away as written.
  return (std::filesystem::path(*dir) / relativeDir / name).lexically_normal().string();
}

void RunProgram(const std::string& path, const std::string& build,
                const std::vector<std::string>& args) {
  // The file checked is the file run: it is opened once and run through its descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse("Cannot run " + path + ": " + util::errnoText(errno));
  auto mark = util::buildMarkOf(fd);
  if (!mark) refuse("Cannot run " + path + ": " + mark.error().message);
  if (*mark != build)
    refuse("Cannot run " + path + ": it belongs to rizevev " + *mark + ", this is rizevev " +
           build + "; reinstall rizevev");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  fexecve(fd, argv.data(), environ);
  refuse("Cannot run " + path + ": " + util::errnoText(errno));
}

}  // namespace cmd
