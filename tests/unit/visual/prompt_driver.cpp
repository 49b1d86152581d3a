// Calls one function of the visual library as argv says and prints its result
// on standard output, so tests can drive it through pipes or a pseudo-terminal.
//   confirm MESSAGE | selection MESSAGE OPTION... | select MESSAGE INITIAL ITEM...
//   info|success|warning MESSAGE | fatal MESSAGE
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "util/settings.h"
#include "visual/visual.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string action = argv[1];
  const char* message = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  int result = 0;
  const visual::Terminal term = visual::processTerminal(util::processSettings("0.0.0-test"));
  if (action == "confirm") {
    result = visual::PromptConfirmation(term, message) ? 1 : 0;
  } else if (action == "selection") {
    result = visual::PromptSelection(term, message, rest);
  } else if (action == "select" && !rest.empty()) {
    int initial = std::stoi(rest.front());
    result = visual::Select(term, message, std::vector<std::string>(rest.begin() + 1, rest.end()),
                            initial);
  } else if (action == "info") {
    visual::PrintInfo(term, message);
  } else if (action == "success") {
    visual::PrintSuccess(term, message);
  } else if (action == "warning") {
    visual::PrintWarning(term, message);
  } else if (action == "fatal") {
    std::fputs("written before", stdout);  // still in the stdio buffer
    visual::FatalError(term, message);
    return 1;
  } else {
    return 2;
  }
  std::printf("result=%d\n", result);
  return 0;
}
