/*
 * Writes status lines, prompts and a numbered selection list to the terminal's error stream, and
 * reads answers one line at a time from its input. Each message is built into one string and
 * flushed at once, so the whole prompt is on screen before input is read. Confirmation and
 * selection both read through readLine, which treats a last line with no line end as no answer.
 * When input ends early, a confirmation therefore yields false and a selection yields -1, and no
 * guessed answer is returned.
 */
#include "visual/visual.h"

#include <cctype>
#include <charconv>
#include <istream>
#include <ostream>

#include "util/text.h"
#include "visual/style.h"

namespace visual {
namespace {

const Style promptStyle{.foreground = Yellow, .bold = true};
const Style optionStyle{.foreground = LightBlue};

void printStatus(const Terminal& term, const Style& style, std::string_view symbol,
                 std::string_view message) {
  // Built by appending: GCC 12 at -O3 takes "literal" + string for an overlapping copy.
  std::string line = "\n";
  line += style.Render(term.color, symbol) + " " + style.Render(term.color, message) + "\n";
  term.err << line << std::flush;
}

// One line of input; a line cut short by end of input counts as a failed read.
bool readLine(const Terminal& term, std::string& line) {
  // For input "y" with no newline, getline succeeds but sets eof, so the read counts as failed and
  // PromptConfirmation returns false rather than true.
  return static_cast<bool>(std::getline(term.in, line)) && !term.in.eof();
}

}  // namespace

void PrintInfo(const Terminal& term, std::string_view message) {
  printStatus(term, InfoStyle, "ℹ", message);
}
void PrintSuccess(const Terminal& term, std::string_view message) {
  printStatus(term, SuccessStyle, "✓", message);
}
void PrintWarning(const Terminal& term, std::string_view message) {
  printStatus(term, WarningStyle, "⚠", message);
}

void FatalError(const Terminal& term, std::string_view message) {
  term.out.flush();
  printStatus(term, ErrorStyle, "✗", message);
}

bool IsInteractive(const Terminal& term) { return term.inIsTerminal && !term.noInput; }

void PrintPrompt(const Terminal& term, std::string_view message) {
  std::string prompt = "\n";
  prompt += promptStyle.Render(term.color, "?") + " " + std::string(message) + " ";
  term.err << prompt << std::flush;
}

bool PromptConfirmation(const Terminal& term, std::string_view message) {
  std::string prompt = "\n";
  prompt += promptStyle.Render(term.color, "?") + " " + std::string(message) + " [Y/n]: ";
  term.err << prompt << std::flush;
  std::string line;
  if (!readLine(term, line)) return false;
  std::string reply(util::trimSpace(line));
  // Goes through unsigned char because tolower on a negative char value is undefined; "YES" and "
  // Y " both end up as accepted replies.
  for (char& c : reply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The empty reply takes the default that the capital Y advertises; any other text, such as "no"
  // or "yep", declines.
  return reply.empty() || reply == "y" || reply == "yes";
}

int PromptSelection(const Terminal& term, std::string_view message,
                    const std::vector<std::string>& options) {
  const ColorProfile& color = term.color;
  std::string prompt = "\n";
  prompt += promptStyle.Render(color, "?") + " " + std::string(message) + "\n";
  for (size_t i = 0; i < options.size(); ++i) {
    std::string number = "[";
    number += std::to_string(i + 1) + "]";
    prompt += "  ";
    prompt +=
        promptStyle.Render(color, number) + " " + optionStyle.Render(color, options[i]) + "\n";
  }
  prompt += "\n";
  prompt += promptStyle.Render(color, "Enter number:") + " ";
  term.err << prompt << std::flush;

  std::string line;
  if (!readLine(term, line)) return -1;
  std::string_view reply = util::trimSpace(line);
  // from_chars takes a minus sign but not a plus sign.
  if (reply.starts_with('+') && reply.size() > 1 && reply[1] != '-') reply.remove_prefix(1);
  long long number = 0;
  if (std::from_chars(reply.data(), reply.data() + reply.size(), number).ec != std::errc()) {
    return -1;
  }
  // With three options, "3" returns 2, while "0" or "4" returns -1; a number too large for long
  // long already fails in from_chars and also returns -1.
  if (number < 1 || number > static_cast<long long>(options.size())) return -1;
  return static_cast<int>(number - 1);
}

}  // namespace visual
