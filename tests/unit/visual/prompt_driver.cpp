// Calls one function of the visual library as argv says and prints its result
// on standard output, so tests can drive it through pipes or a pseudo-terminal.
//   confirm MESSAGE | selection MESSAGE OPTION... | select MESSAGE INITIAL ITEM...
//   info|success|warning MESSAGE | fatal MESSAGE
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "visual/visual.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string action = argv[1];
  const char* message = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  int result = 0;
  if (action == "confirm") {
    result = visual::PromptConfirmation(message) ? 1 : 0;
  } else if (action == "selection") {
    result = visual::PromptSelection(message, rest);
  } else if (action == "select" && !rest.empty()) {
    int initial = std::stoi(rest.front());
    result =
        visual::Select(message, std::vector<std::string>(rest.begin() + 1, rest.end()), initial);
  } else if (action == "info") {
    visual::PrintInfo(std::cerr, message);
  } else if (action == "success") {
    visual::PrintSuccess(std::cerr, message);
  } else if (action == "warning") {
    visual::PrintWarning(std::cerr, message);
  } else if (action == "fatal") {
    std::fputs("written before", stdout);  // still in the stdio buffer
    visual::FatalError(std::cerr, message);
    return 1;
  } else {
    return 2;
  }
  std::printf("result=%d\n", result);
  return 0;
}
