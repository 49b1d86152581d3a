// What the HTTP module offers the programs that load it (loader.cpp): one
// function, found by name, that performs a request as `send` does.
#pragma once

#include "http/http.h"

namespace http {

using Transfer = void(const Request& request, util::Result<Response>& response);

inline constexpr const char* kTransferSymbol = "rizevev_http_transfer";

}  // namespace http
