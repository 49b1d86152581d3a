// Status messages, prompts and the select list. Messages and prompts go to
// standard error; the select list draws on the terminal.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace visual {

// Each status message is preceded by an empty line.
void PrintInfo(std::ostream& err, std::string_view message);
void PrintSuccess(std::ostream& err, std::string_view message);
void PrintWarning(std::ostream& err, std::string_view message);
// The red "✗" line of a failed command; standard output is flushed first so that
// data already written comes before it.
void FatalError(std::ostream& err, std::string_view message);

// True when standard input is a terminal.
bool IsInteractive();

// A prompt's question, its answer read elsewhere: an empty line, "?", the message
// and a blank, without a line end.
void PrintPrompt(std::ostream& err, std::string_view message);
bool PromptConfirmation(std::string_view message);
// 0-based index of the chosen option, or -1.
int PromptSelection(std::string_view message, const std::vector<std::string>& options);
// Keyboard-driven list; 0-based index of the chosen item, or -1 when aborted.
int Select(std::string_view message, const std::vector<std::string>& items, int initial);

}  // namespace visual
