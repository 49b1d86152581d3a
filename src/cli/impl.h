// The private state of a command, shared by the framework's own sources.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

struct Command::Impl {
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;
  FlagSet flags;
  FlagSet persistent;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool isHelpCommand = false;  // listed in help, but never suggested
};

// Children sorted by name, as help lists them.
std::vector<const Command*> sortedChildren(const Command& c);

// A flag's default as help shows it ("\"table\"", "3600"); empty for the type's zero value.
std::string defaultText(const Flag& f);

// The lines of `text`, without their line breaks.
std::vector<std::string> splitLines(const std::string& text);

// Fills the placeholders of the version template and the completion scripts.
void replaceAll(std::string& s, const std::string& from, const std::string& to);

}  // namespace cli
