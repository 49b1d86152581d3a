// Error values of the lower layers: a text that reads as a chain of contexts
// ("failed to read config: open /x/config.json: permission denied").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace util {

struct Error {
  std::string message;
  // errno of the failing system call at the root of the chain, 0 when none.
  int errnum = 0;
  // The RPC status code when the error is a call's status, -1 when it carries none.
  int rpcCode = -1;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int errnum = 0) {
  return std::unexpected(Error{std::move(message), errnum});
}

// "context: cause", keeping the cause's errno.
inline std::unexpected<Error> wrap(std::string_view context, const Error& cause) {
  // Appended in place: GCC 12 misreads `std::string(context) + ": "` as an
  // out-of-bounds copy (-Warray-bounds) once it is inlined.
  std::string message(context);
  message += ": ";
  message += cause.message;
  return std::unexpected(Error{std::move(message), cause.errnum, cause.rpcCode});
}

}  // namespace util
