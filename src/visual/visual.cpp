#include "visual/visual.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "visual/style.h"

namespace visual {
namespace {

const Style promptStyle{.foreground = Yellow, .bold = true};
const Style optionStyle{.foreground = LightBlue};

void writeErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void printStatus(std::ostream& err, const Style& style, std::string_view symbol,
                 std::string_view message) {
  err << "\n" + style.Render(symbol) + " " + style.Render(message) + "\n" << std::flush;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// One line of standard input; a line cut short by end of input counts as a failed read.
bool readLine(std::string& line) {
  return static_cast<bool>(std::getline(std::cin, line)) && !std::cin.eof();
}

}  // namespace

void PrintInfo(std::ostream& err, std::string_view message) {
  printStatus(err, InfoStyle, "ℹ", message);
}
void PrintSuccess(std::ostream& err, std::string_view message) {
  printStatus(err, SuccessStyle, "✓", message);
}
void PrintWarning(std::ostream& err, std::string_view message) {
  printStatus(err, WarningStyle, "⚠", message);
}

void FatalError(std::ostream& err, std::string_view message) {
  std::cout.flush();
  std::fflush(stdout);
  printStatus(err, ErrorStyle, "✗", message);
}

bool IsInteractive() { return isatty(STDIN_FILENO) == 1; }

void PrintPrompt(std::ostream& err, std::string_view message) {
  err << "\n" + promptStyle.Render("?") + " " + std::string(message) + " " << std::flush;
}

bool PromptConfirmation(std::string_view message) {
  writeErr("\n" + promptStyle.Render("?") + " " + std::string(message) + " [Y/n]: ");
  std::string line;
  if (!readLine(line)) return false;
  std::string reply(trimSpace(line));
  for (char& c : reply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return reply.empty() || reply == "y" || reply == "yes";
}

int PromptSelection(std::string_view message, const std::vector<std::string>& options) {
  std::string prompt = "\n" + promptStyle.Render("?") + " " + std::string(message) + "\n";
  for (size_t i = 0; i < options.size(); ++i) {
    prompt += "  " + promptStyle.Render("[" + std::to_string(i + 1) + "]") + " " +
              optionStyle.Render(options[i]) + "\n";
  }
  prompt += "\n" + promptStyle.Render("Enter number:") + " ";
  writeErr(prompt);

  std::string line;
  if (!readLine(line)) return -1;
  std::string_view reply = trimSpace(line);
  // from_chars takes a minus sign but not a plus sign.
  if (reply.starts_with('+') && reply.size() > 1 && reply[1] != '-') reply.remove_prefix(1);
  long long number = 0;
  if (std::from_chars(reply.data(), reply.data() + reply.size(), number).ec != std::errc()) {
    return -1;
  }
  if (number < 1 || number > static_cast<long long>(options.size())) return -1;
  return static_cast<int>(number - 1);
}

}  // namespace visual
