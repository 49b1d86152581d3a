// The HTTP module's entry point: the libcurl transfer (transfer.cpp) behind the
// one symbol the programs look up.
#include "http/module.h"

#include <exception>

extern "C" [[gnu::visibility("default")]] void rizevev_http_transfer(
    const http::Request& request, util::Result<http::Response>& response) {
  // The module has a C++ runtime of its own: no exception may leave it.
  try {
    response = http::send(request);
  } catch (const std::exception& e) {
    response = util::fail(std::string("HTTP request failed: ") + e.what());
  } catch (...) {
    response = util::fail("HTTP request failed");
  }
}
