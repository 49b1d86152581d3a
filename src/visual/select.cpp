// The keyboard-driven select list: raw terminal mode, drawn in place, with the
// terminal put back on every way out (return, abort, or a signal).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ostream>

#include "util/text.h"
#include "visual/style.h"
#include "visual/terminal.h"
#include "visual/visual.h"

namespace visual {
namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long a lone Esc waits for the rest of an escape sequence.
constexpr int kEscapeWaitMs = 100;

// What a signal handler needs to put the terminal back; set only while a list runs.
volatile sig_atomic_t gRestoreFd = -1;
struct termios gSavedTermios;

extern "C" void restoreOnSignal(int sig) {
  int fd = gRestoreFd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &gSavedTermios);
    ssize_t ignored = write(fd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
  // The handler was reset to the default on entry (SA_RESETHAND): this ends the process.
  raise(sig);
}

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The terminal in raw mode for as long as the object lives.
class RawTerminal {
 public:
  RawTerminal() = default;
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() { close(); }

  // Standard input when it is a terminal open for writing too, else the
  // controlling terminal.
  bool open(bool inIsTerminal) {
    if (inIsTerminal && (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDWR) {
      fd_ = STDIN_FILENO;
    } else {
      fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return false;
      ownsFd_ = true;
    }
    if (tcgetattr(fd_, &saved_) != 0) {
      close();
      return false;
    }
    gSavedTermios = saved_;
    gRestoreFd = fd_;
    struct sigaction action {};
    action.sa_handler = restoreOnSignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], nullptr, &previous_[i]);
      // A signal the caller chose to ignore stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
    handlersInstalled_ = true;

    struct termios raw = saved_;
    // No line editing, no echo, and Ctrl-C arrives as a key instead of a signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
      close();
      return false;
    }
    writeAll(fd_, kHideCursor);
    return true;
  }

  int fd() const { return fd_; }

 private:
  void close() {
    if (handlersInstalled_) {
      tcsetattr(fd_, TCSANOW, &saved_);
      writeAll(fd_, kShowCursor);
      gRestoreFd = -1;
      for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &previous_[i], nullptr);
      handlersInstalled_ = false;
    }
    if (ownsFd_) ::close(fd_);
    ownsFd_ = false;
    fd_ = -1;
  }

  int fd_ = -1;
  bool ownsFd_ = false;
  bool handlersInstalled_ = false;
  struct termios saved_ {};
  struct sigaction previous_[std::size(kSignals)]{};
};

enum class Key { Other, Up, Down, Enter, Abort };

bool readable(int fd, int timeoutMs) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  int n;
  do n = poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

// One byte; false at end of input or on a read error (the terminal went away).
bool readByte(int fd, unsigned char& byte) {
  ssize_t n;
  do n = read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

Key readKey(int fd) {
  unsigned char c;
  if (!readByte(fd, c)) return Key::Abort;
  switch (c) {
    case 'k':
    case 0x10:  // Ctrl-P
      return Key::Up;
    case 'j':
    case 0x0e:  // Ctrl-N
      return Key::Down;
    case '\r':
    case '\n':
      return Key::Enter;
    case 'q':
    case 0x03:  // Ctrl-C
      return Key::Abort;
    case 0x1b:
      break;
    default:
      return Key::Other;
  }
  // Esc on its own aborts; otherwise it starts a sequence such as ESC [ A or ESC O B.
  if (!readable(fd, kEscapeWaitMs)) return Key::Abort;
  unsigned char introducer;
  if (!readByte(fd, introducer)) return Key::Abort;
  if (introducer != '[' && introducer != 'O') return Key::Other;
  // Parameters and intermediates, up to the final byte of the sequence.
  unsigned char terminator = 0;
  while (readable(fd, kEscapeWaitMs) && readByte(fd, terminator) &&
         (terminator < 0x40 || terminator > 0x7e)) {
  }
  if (terminator == 'A') return Key::Up;
  if (terminator == 'B') return Key::Down;
  return Key::Other;
}

// Rows a line takes on a terminal `columns` wide, counting wrapped lines.
int rowsOf(std::string_view text, int columns) {
  int rows = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    int width = util::displayWidth(text.substr(start, end - start));
    rows += columns > 0 && width > columns ? (width + columns - 1) / columns : 1;
    start = end + 1;
  }
  return rows;
}

class ListView {
 public:
  ListView(int fd, const ColorProfile& color, std::string_view title,
           const std::vector<std::string>& items, int cursor)
      : fd_(fd), color_(color), title_(title), items_(items), cursor_(cursor) {
    struct winsize size {};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
      columns_ = size.ws_col;
      // Leave room for the title and the line the cursor rests on.
      if (size.ws_row > 0) visible_ = std::max(1, size.ws_row - rowsOf(title_, columns_) - 1);
    }
    visible_ = std::min<int>(visible_, static_cast<int>(items_.size()));
    scrollToCursor();
  }

  int run() {
    draw(false);
    for (;;) {
      switch (readKey(fd_)) {
        case Key::Up:
          if (cursor_ > 0) move(cursor_ - 1);
          break;
        case Key::Down:
          if (cursor_ + 1 < static_cast<int>(items_.size())) move(cursor_ + 1);
          break;
        case Key::Enter:
          draw(true);
          return cursor_;
        case Key::Abort:
          writeAll(fd_, erase());
          return -1;
        case Key::Other:
          break;
      }
    }
  }

 private:
  void move(int cursor) {
    cursor_ = cursor;
    scrollToCursor();
    draw(false);
  }

  // Keeps the highlighted item inside the visible window.
  void scrollToCursor() {
    if (cursor_ < offset_) offset_ = cursor_;
    if (cursor_ >= offset_ + visible_) offset_ = cursor_ - visible_ + 1;
  }

  // Moves back to the first drawn row and clears everything below it.
  std::string erase() {
    std::string out;
    if (drawnRows_ > 0) out = "\r\x1b[" + std::to_string(drawnRows_) + "A\x1b[J";
    drawnRows_ = 0;
    return out;
  }

  std::string option(int index) const {
    static const Style cursorStyle{.foreground = Purple};
    static const Style selectedStyle{.foreground = Purple, .bold = true};
    static const Style otherStyle{.foreground = LightGray};
    const std::string& item = items_[static_cast<size_t>(index)];
    if (index == cursor_)
      return cursorStyle.Render(color_, "› ") + selectedStyle.Render(color_, item);
    return "  " + otherStyle.Render(color_, item);
  }

  // The list, or once confirmed only the title and the chosen item.
  void draw(bool confirmed) {
    static const Style titleStyle{.foreground = Yellow, .bold = true};
    std::string out = erase();
    out += titleStyle.Render(color_, title_) + "\n";
    drawnRows_ = rowsOf(title_, columns_);
    int first = confirmed ? cursor_ : offset_;
    int last = confirmed ? cursor_ + 1 : offset_ + visible_;
    for (int i = first; i < last; ++i) {
      out += option(i) + "\n";
      drawnRows_ += rowsOf("  " + items_[static_cast<size_t>(i)], columns_);
    }
    writeAll(fd_, out);
  }

  int fd_;
  const ColorProfile& color_;
  std::string title_;
  const std::vector<std::string>& items_;
  int cursor_;
  int offset_ = 0;
  int columns_ = 0;
  int visible_ = 1 << 30;
  int drawnRows_ = 0;
};

}  // namespace

int Select(const Terminal& term, std::string_view message, const std::vector<std::string>& items,
           int initial) {
  if (items.empty()) return -1;
  if (initial < 0 || initial >= static_cast<int>(items.size())) initial = 0;
  // A JSON document stays alone on the output; what was printed so far comes
  // before the list.
  if (!term.outHoldsDocument) term.out << '\n';
  term.out.flush();
  RawTerminal terminal;
  if (!terminal.open(term.inIsTerminal)) return PromptSelection(term, message, items);
  ListView view(terminal.fd(), term.color, message, items, initial);
  return view.run();
}

}  // namespace visual
