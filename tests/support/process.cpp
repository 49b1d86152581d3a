/*
 * Runs child programs for tests, either on pipes through run or on a pseudo-terminal through
 * PtySession. Both build ExecArgs before fork, and execChild resets signals, starts a new session
 * and wires the chosen descriptors to standard input, output and error before execve. Channels
 * moves the data: one poll writes pending input and appends whatever the output descriptors yield,
 * dropping each at end of file. run loops until every output stream ends, killing the child's
 * group at the deadline; PtySession keeps its descriptors between calls so write, waitFor and wait
 * can interleave with the child.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Appends the text of the current errno, so it must be called right after the failing system call.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// argv and envp for execve, built before fork because the child may only make system calls.
struct ExecArgs {
  std::vector<std::string> strings;
  std::vector<char*> argv, envp;

  ExecArgs(const std::string& exe, const RunOptions& options) {
    strings.push_back(exe);
    strings.insert(strings.end(), options.args.begin(), options.args.end());
    for (const auto& [name, value] : options.env) strings.push_back(name + "=" + value);
    // A sanitizer build's children report with the same settings as the test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* value = getenv(name);
      if (value != nullptr && !options.env.contains(name)) {
        strings.push_back(std::string(name) + "=" + value);
      }
    }
    // The first argc strings are the program and its arguments, the rest NAME=VALUE entries; argv
    // and envp point into strings, so strings must not change once this loop has run.
    size_t argc = 1 + options.args.size();
    for (size_t i = 0; i < strings.size(); ++i) {
      (i < argc ? argv : envp).push_back(strings[i].data());
    }
    // execve requires both arrays to end with a null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

struct Pipe {
  int read = -1, write = -1;
};

Pipe makePipe() {
  int fds[2];
  // O_CLOEXEC keeps the test's pipe ends out of any child exec'd later; the child's dup2 copies do
  // not carry the flag, so its standard streams survive execve.
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  return {fds[0], fds[1]};
}

// The descriptor is set to -1, so a second call on the same variable does nothing.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Lets the poll loop read and write without blocking on an empty or full pipe.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child's side after fork: only async-signal-safe calls until execve.
[[noreturn]] void execChild(const ExecArgs& exec, const RunOptions& options, int stdinFd,
                            int stdoutFd, int stderrFd, int controllingTty) {
  // Start from default signal handling whatever the test process ignores or blocks.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Signal numbers start at 1; sigaction fails for SIGKILL and SIGSTOP, and that failure is
  // ignored.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // setsid makes the child leader of a new session and process group with no controlling terminal,
  // which is what lets kill(-pid) reach the child and everything it starts.
  setsid();
  // TIOCSCTTY only takes effect for a session leader, so it must come after setsid.
  if (controllingTty >= 0) ioctl(controllingTty, TIOCSCTTY, 0);
  // Without a standard input pipe the child reads /dev/null and sees end of file at once.
  if (stdinFd < 0) stdinFd = open("/dev/null", O_RDONLY);
  dup2(stdinFd, STDIN_FILENO);
  dup2(stdoutFd, STDOUT_FILENO);
  dup2(stderrFd, STDERR_FILENO);
  // Exit code 127 marks a failure to start, for a chdir failure as for execve.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  // argv[0] is the path given by the caller, used as is with no PATH search.
  execve(exec.argv[0], exec.argv.data(), exec.envp.data());
  static const char kMessage[] = "execve failed\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  _exit(127);
}

// Moves data between the test and the child's streams.
struct Channels {
  struct Source {
    int fd;
    std::string* sink;
  };
  std::vector<Source> sources;
  int input = -1;  // write end of the child's standard input, while data is pending
  // Bytes still to send on input, erased from the front as writes succeed.
  std::string* pending = nullptr;

  // One poll of at most `timeoutMs`; sources at end of file are dropped.
  void pollOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    for (const Source& s : sources) fds.push_back({s.fd, POLLIN, 0});
    // input goes last, so fds.back() is its entry and fds[i] matches sources[i] for every source.
    if (input >= 0) fds.push_back({input, POLLOUT, 0});
    if (fds.empty()) return;
    // A timeout or a poll error such as EINTR simply ends this round.
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
    if (input >= 0 && fds.back().revents != 0) {
      ssize_t n = ::write(input, pending->data(), pending->size());
      if (n > 0) pending->erase(0, static_cast<size_t>(n));
      // Closing input is what gives the child end of file; it happens once everything is sent or a
      // write fails other than by EAGAIN or EINTR, such as with EPIPE now that SIGPIPE is ignored.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending->empty()) closeFd(input);
    }
    // Walks backwards so that erasing source i shifts only entries already visited, leaving fds[j]
    // matched to sources[j] for every j still to come.
    for (size_t i = sources.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      // At most 4096 bytes per source per round; callers loop until the sources are gone.
      char buf[4096];
      ssize_t n = read(sources[i].fd, buf, sizeof buf);
      if (n > 0) {
        sources[i].sink->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file, or EIO from a terminal that no one holds any more.
        close(sources[i].fd);
        sources.erase(sources.begin() + static_cast<long>(i));
      }
    }
  }
};

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // The shell's convention: a child killed by SIGKILL (9) reports 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// A child that has gone away closes its end of the stdin pipe; the test must not die of it.
void ignoreSigpipe() {
  // A function-local static runs its initializer exactly once, even with threads, so the
  // disposition is set on the first call only.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at zero once the deadline has passed, so poll never receives a negative, unbounded
  // timeout.
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

RunResult run(const std::string& exe, const RunOptions& options) {
  ignoreSigpipe();
  ExecArgs exec(exe, options);
  Pipe out = makePipe(), err = makePipe();
  Pipe in;
  // A standard input pipe exists only for data or a held-open input; otherwise the child gets
  // /dev/null.
  if (options.stdinData || options.stdinHeldOpen) in = makePipe();

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  // The -1 means no controlling terminal for the child.
  if (pid == 0) execChild(exec, options, in.read, out.write, err.write, -1);

  // The parent drops the child's ends; while it held a write end of an output pipe, that pipe
  // could never reach end of file.
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  RunResult result;
  std::string pending = options.stdinData.value_or("");
  // A held-open input keeps its write end out of Channels and open until the child is reaped, so
  // the child sees a pipe that never delivers a byte nor ends.
  const int held = options.stdinHeldOpen ? in.write : -1;
  // Output goes straight into result.out and result.err; with stdinHeldOpen, input is -1 and
  // stdinData is never sent.
  Channels channels{
      {{out.read, &result.out}, {err.read, &result.err}}, held < 0 ? in.write : -1, &pending};
  for (int fd : {out.read, err.read, in.write}) {
    if (fd >= 0) setNonBlocking(fd);
  }
  // With nothing to send, closing the write end now gives the child end of file at once.
  if (pending.empty()) closeFd(channels.input);

  auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // Ends when stdout and stderr have both reached end of file, which can come after the child
  // exits if something it started still holds them.
  while (!channels.sources.empty()) {
    // Kills the whole process group so descendants holding the pipes die too; past the deadline
    // SIGKILL is sent again on every round.
    if (Clock::now() >= deadline) kill(-pid, SIGKILL);
    // The poll waits for the time left, bounded to 10–100 ms: 2500 ms left gives 100, and a passed
    // deadline gives 10, so the loop keeps turning.
    channels.pollOnce(std::max(10, std::min(100, millisecondsUntil(deadline))));
  }
  // Input not yet sent when the output streams end is dropped.
  closeFd(channels.input);
  int waitStatus = 0;
  // Blocks until the child has exited, retrying when a signal interrupts the wait, so the child is
  // always reaped.
  while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  // Closed only after reaping, so a held-open input stays open for the child's whole life.
  if (held >= 0) close(held);
  result.status = statusOf(waitStatus);
  return result;
}

PtySession::PtySession(const std::string& exe, const RunOptions& options, Options ptyOptions)
    : timeoutSeconds_(options.timeoutSeconds) {
  ignoreSigpipe();
  ExecArgs exec(exe, options);
  // O_NOCTTY keeps the test process from taking the terminal as its own controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    fail("pseudo-terminal setup");
  }
  // The slave is kept open by the test, so a drained master reports no data instead of an error
  // after the child ends, and attributes() keeps working.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail(std::string("open ") + name);
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(ptyOptions.rows);
  size.ws_col = static_cast<unsigned short>(ptyOptions.cols);
  // Set before fork, so the child sees this size from its first instruction.
  ioctl(slave_, TIOCSWINSZ, &size);

  Pipe in, out, err;
  // Streams not on the terminal use pipes; standard input gets one only when there is data to
  // send, otherwise /dev/null.
  if (!ptyOptions.stdinOnPty && options.stdinData) in = makePipe();
  if (!ptyOptions.stdoutOnPty) out = makePipe();
  if (!ptyOptions.stderrOnPty) err = makePipe();

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // Any mix of the three streams may share the slave, which becomes the controlling terminal
    // only when asked.
    execChild(exec, options, ptyOptions.stdinOnPty ? slave_ : in.read,
              ptyOptions.stdoutOnPty ? slave_ : out.write,
              ptyOptions.stderrOnPty ? slave_ : err.write,
              ptyOptions.controllingTerminal ? slave_ : -1);
  }
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  stdinPipe_ = in.write;
  outPipe_ = out.read;
  errPipe_ = err.read;
  // The master is non-blocking too, so write and pump never stall on it.
  for (int fd : {master_, stdinPipe_, outPipe_, errPipe_}) {
    if (fd >= 0) setNonBlocking(fd);
  }
  pendingInput_ = options.stdinData.value_or("");
  // As in run, empty input closes the pipe at once, so the child reads end of file.
  if (pendingInput_.empty()) closeFd(stdinPipe_);
}

PtySession::~PtySession() {
  if (pid_ > 0) {
    // Kills the whole group and reaps the child, so no process or zombie outlives the session.
    kill(-pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int* fd : {&master_, &slave_, &stdinPipe_, &outPipe_, &errPipe_}) closeFd(*fd);
}

bool PtySession::pump(int timeoutMs) {
  // A fresh Channels on each call, built from the member descriptors; pollOnce may close some of
  // them, so the results are copied back afterwards.
  Channels channels;
  if (master_ >= 0) channels.sources.push_back({master_, &output_});
  if (outPipe_ >= 0) channels.sources.push_back({outPipe_, &out_});
  if (errPipe_ >= 0) channels.sources.push_back({errPipe_, &err_});
  channels.input = stdinPipe_;
  channels.pending = &pendingInput_;
  channels.pollOnce(timeoutMs);
  // pollOnce sets input to -1 once it has closed it.
  stdinPipe_ = channels.input;
  // Keep only the descriptors that are still open.
  for (int* fd : {&master_, &outPipe_, &errPipe_}) {
    bool open = false;
    // A descriptor absent from sources after the poll was closed by pollOnce; here only its member
    // is set to -1.
    for (const auto& s : channels.sources) open = open || s.fd == *fd;
    if (!open) *fd = -1;
  }
  // False once the terminal and both pipes have ended, which waitFor takes to mean no more output
  // can arrive.
  return master_ >= 0 || outPipe_ >= 0 || errPipe_ >= 0;
}

void PtySession::write(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds_);
  // Stops when everything is written, the master is gone, the session's timeout passes, or a write
  // fails other than by EAGAIN or EINTR; unwritten bytes are then dropped.
  while (!bytes.empty() && master_ >= 0 && Clock::now() < deadline) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pump(10);  // the child's output has to drain before it reads more
    }
  }
}

bool PtySession::waitFor(std::string_view text, int timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // The search starts after the end of the previous match: with output "ab ab", waitFor("ab")
    // succeeds twice and a third call waits for a new occurrence.
    size_t at = output_.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    // Gives up at the deadline or once pump reports every stream ended; each poll waits at most
    // 100 ms or the time left.
    if (Clock::now() >= deadline || !pump(std::min(100, millisecondsUntil(deadline)))) {
      return false;
    }
  }
}

void PtySession::signal(int sig) {
  // The signal goes to the child alone, not to its process group as on timeouts and destruction.
  if (pid_ > 0) kill(pid_, sig);
}

RunResult PtySession::wait() {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds_);
  pid_t group = pid_;  // the child leads its own session and process group
  auto pumpUntilDeadline = [&] {
    // Past the deadline the whole group is killed; the loop below then reaps the child.
    if (Clock::now() >= deadline && group > 0) kill(-group, SIGKILL);
    pump(std::max(10, std::min(100, millisecondsUntil(deadline))));
  };
  while (pid_ > 0) {
    int waitStatus = 0;
    // WNOHANG keeps the terminal and pipes draining while the child runs, since a child blocked on
    // a full terminal or pipe might never exit.
    if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = statusOf(waitStatus);
    } else {
      pumpUntilDeadline();
    }
  }
  // The child is gone: collect what it left in the pipes and on the terminal. The
  // test holds the terminal open, so the terminal only reports "nothing more".
  while (outPipe_ >= 0 || errPipe_ >= 0) pumpUntilDeadline();
  size_t before;
  // Repeats zero-timeout polls of the master until one adds no bytes, as the master never reports
  // end of file.
  do {
    before = output_.size();
    pump(0);
  } while (output_.size() != before);
  closeFd(stdinPipe_);
  // Terminal output stays in output_; only the piped streams go into the result.
  return {status_, out_, err_};
}

struct termios PtySession::attributes() const {
  struct termios attrs {};
  // Reads through the master, which stays open until destruction, so this works after wait.
  if (tcgetattr(master_, &attrs) != 0) fail("tcgetattr");
  return attrs;
}

std::string makeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rizevev-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700, so pattern then
  // holds its path.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  return pattern;
}

// RZ_BUILD_DIR and RZ_SOURCE_DIR come from the build as compile-time definitions; the name is
// appended as given.
std::string binaryPath(const char* name) { return std::string(RZ_BUILD_DIR) + "/" + name; }

std::string sourcePath(const char* name) { return std::string(RZ_SOURCE_DIR) + "/" + name; }

}  // namespace testsupport
