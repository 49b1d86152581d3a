// Status messages, prompts and the select list, on the run's terminal.
// Messages and prompts go to its error stream; the select list draws on the
// terminal itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "visual/terminal.h"

namespace visual {

// Each status message is preceded by an empty line.
void PrintInfo(const Terminal& term, std::string_view message);
void PrintSuccess(const Terminal& term, std::string_view message);
void PrintWarning(const Terminal& term, std::string_view message);
// The red "✗" line of a failed command; the output stream is flushed first so
// that data already written comes before it.
void FatalError(const Terminal& term, std::string_view message);

// True when standard input is a terminal and answers may be asked for.
bool IsInteractive(const Terminal& term);

// A prompt's question, its answer read elsewhere: an empty line, "?", the message
// and a blank, without a line end.
void PrintPrompt(const Terminal& term, std::string_view message);
bool PromptConfirmation(const Terminal& term, std::string_view message);
// 0-based index of the chosen option, or -1.
int PromptSelection(const Terminal& term, std::string_view message,
                    const std::vector<std::string>& options);
// Keyboard-driven list; 0-based index of the chosen item, or -1 when aborted.
int Select(const Terminal& term, std::string_view message, const std::vector<std::string>& items,
           int initial);

}  // namespace visual
