// The HTTP module's entry point: the libcurl transfer (transfer.cpp) behind the
// one symbol the programs look up.
#include "http/module.h"

extern "C" [[gnu::visibility("default")]] void rizevev_http_transfer(
    const http::Request& request, util::Result<http::Response>& response) {
  response = http::send(request);
}
