/*
 * Keeps the debug switch and its output stream in atomics, so that EnableDebug can set them and
 * debugLine read them from any thread; both the debug line and the fatal line start with the local
 * time that now() formats.
 */
#include "logger/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "util/text.h"

namespace logger {
namespace {

std::atomic<bool> debugEnabled{false};
std::atomic<FILE*> debugStream{stdout};

std::string now() { return util::localDateTime(std::chrono::system_clock::now()); }

}  // namespace

void EnableDebug(bool toStandardError) {
  debugStream = toStandardError ? stderr : stdout;
  debugEnabled = true;
}

bool DebugEnabled() { return debugEnabled; }

void debugLine(const char* file, int line, std::string_view message) {
  std::string_view path(file);
  // With no slash in the path, find_last_of gives npos and npos + 1 wraps to 0, so the whole name
  // is kept; "src/kube/kube.cpp" gives "kube.cpp".
  std::string_view base = path.substr(path.find_last_of('/') + 1);
  std::string text = "[DEBUG] " + now() + " " + std::string(base) + ":" + std::to_string(line) +
                     ": " + std::string(message) + "\n";
  std::fwrite(text.data(), 1, text.size(), debugStream.load());
}

void Fatal(std::ostream& err, std::string_view message) {
  err << now() << ' ' << message << '\n';
  err.flush();
}

}  // namespace logger
