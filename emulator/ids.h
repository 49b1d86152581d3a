// Resource identifiers: a prefix such as "proj-" and 26 characters of [0-9a-z], time-ordered.
#pragma once

#include <string>
#include <string_view>

namespace emulator {

// A lower-case ULID after the prefix: 48 bits of milliseconds, then 80 random bits that count
// upwards within one millisecond so identifiers sort in creation order.
std::string newID(std::string_view prefix);

}  // namespace emulator
