// The debug logger behind --verbose and the standard fatal log line.
#pragma once

#include <iosfwd>
#include <string_view>

namespace logger {

// Switches the debug logger from discarding to writing on standard output, or on
// standard error when standard output must carry nothing but a command's data.
void EnableDebug(bool toStandardError = false);
bool DebugEnabled();

// Writes "[DEBUG] YYYY/MM/DD HH:MM:SS file.cpp:LINE: message\n" when enabled.
void debugLine(const char* file, int line, std::string_view message);

// Writes the fatal log line "YYYY/MM/DD HH:MM:SS message\n" on err; the caller
// then ends the run with status 1.
void Fatal(std::ostream& err, std::string_view message);

}  // namespace logger

// Debug(message): the message is only built when debug logging is on.
#define Debug(message)                                                                \
  do {                                                                                \
    if (::logger::DebugEnabled()) ::logger::debugLine(__FILE__, __LINE__, (message)); \
  } while (0)
