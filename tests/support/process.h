// Running built programs from tests: with pipes and no controlling terminal,
// or on a pseudo-terminal that the test types into.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct RunOptions {
  std::vector<std::string> args{};  // without the program itself
  std::map<std::string, std::string>
      env{};  // the child's whole environment (sanitizer settings pass through)
  std::optional<std::string> stdinData{};  // nullopt: standard input is /dev/null
  // Standard input a pipe that stays open and never delivers a byte (a CI runner's).
  bool stdinHeldOpen = false;
  std::string cwd{};        // empty: the test's own
  int timeoutSeconds = 30;  // then the child is killed
};

struct RunResult {
  int status = -1;  // exit code, or 128 + signal number
  std::string out, err;
};

// Runs `exe` in a new session, so it has no controlling terminal; stdout and
// stderr are collected through pipes.
RunResult run(const std::string& exe, const RunOptions& options);

// A child whose chosen streams are a pseudo-terminal; the test plays the user.
class PtySession {
 public:
  struct Options {
    bool stdinOnPty = true, stdoutOnPty = true, stderrOnPty = true;
    bool controllingTerminal = true;  // the pty becomes the child's /dev/tty
    int rows = 24, cols = 100;
  };

  PtySession(const std::string& exe, const RunOptions& options, Options ptyOptions);
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();  // kills a child that is still running

  // Types `bytes` on the terminal.
  void write(std::string_view bytes);
  // Reads terminal output until `text` appears after the previous match.
  bool waitFor(std::string_view text, int timeoutSeconds = 10);
  // Everything read from the terminal so far.
  std::string output() const { return output_; }
  void signal(int sig);
  // Reads to the end and waits for the child; out/err hold the streams not on the pty.
  RunResult wait();
  // The terminal's current settings, readable also after the child has ended.
  struct termios attributes() const;

 private:
  bool pump(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal outlives the child
  int stdinPipe_ = -1, outPipe_ = -1, errPipe_ = -1;
  std::string pendingInput_;
  std::string output_, out_, err_;
  size_t matched_ = 0;
  int timeoutSeconds_;
  int status_ = -1;
};

// A new directory under $TMPDIR (or /tmp); the caller removes it.
std::string makeTempDir();

// A built program, by its path relative to the top of the build tree
// ("rizevev", "emulator/vesk-emulator").
std::string binaryPath(const char* name);

// A file of the source tree, by its path relative to the top ("scripts/fake-browser").
std::string sourcePath(const char* name);

}  // namespace testsupport
