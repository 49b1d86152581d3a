// Small text helpers shared by every layer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// A string in double quotes with backslash escapes, as Go's %q writes it.
std::string goQuote(std::string_view s);

// `s` without the white space (blanks, tabs, line ends) at either end.
std::string_view trimSpace(std::string_view s);

// A JSON string literal as Go's encoding/json writes it: HTML-safe (<, >, & as
// \u003c \u003e \u0026), U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD.
std::string jsonQuote(std::string_view s);

// A word as a POSIX shell reads it back unchanged: bare when it holds only
// characters no shell treats specially, otherwise in single quotes.
std::string shellWord(std::string_view word);

// The message of a JSON library exception without its "[json.exception...] " tag.
std::string jsonErrorText(std::string_view what);

// RFC 3339 with whole seconds and the local UTC offset ("Z" when it is zero),
// e.g. 2026-07-03T14:05:09+02:00.
std::string formatRFC3339Local(std::chrono::system_clock::time_point t);

// The time of `s` when it is a timestamp in RFC 3339 form as kubectl reads one
// (2026-07-03T14:05:09+02:00, fractional seconds and "Z" allowed), with every
// field in its range (fractions of a second are dropped); nullopt otherwise. In
// whole seconds, which hold every year from 0000 to 9999.
std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view s);

// Local date and time as "YYYY/MM/DD HH:MM:SS".
std::string localDateTime(std::chrono::system_clock::time_point t);

// Text from outside the program (servers, files, arguments, the environment) made
// safe to print on a terminal: C0 controls and DEL in caret form ("^[", "^?"), C1
// controls and bytes that are not UTF-8 as "\xNN", bidirectional and zero-width
// controls as "\u202e". Line breaks stay when `keepNewlines` (messages), so that a
// table cell or a single line can never be broken, reordered or restyled by what
// it shows.
std::string safeText(std::string_view s, bool keepNewlines = false);

// Whether `s` can travel as a header value as it stands (printable ASCII): what an
// access token must be to be sent at all.
bool headerValue(std::string_view s);

// Zone-file text made safe to show on a terminal: what safeText escapes, except
// tabs and line breaks, is written byte by byte as the zone file escape "\DDD"
// (the byte's decimal value), so that the text still reads as the same zone.
std::string safeZoneText(std::string_view s);

// Whether `s` is well-formed UTF-8 (the form protocol-buffer strings must have).
bool validUTF8(std::string_view s);
// Where the first byte that is not part of well-formed UTF-8 is; npos when there is none.
size_t invalidUTF8At(std::string_view s);

// Number of terminal columns a UTF-8 string takes.
int displayWidth(std::string_view utf8);

}  // namespace util
