// The declaration of the calls a family's api.h lists: for a service method
// `M`, `apiCall(ctx, MRequest)` answers with MResponse. The list declares beside
// each method whether it is a read (repeated when the service was unavailable)
// or a write (sent once): X(GetZone, read). The family's api.cpp
// defines them over the stub with RIZEVEV_DEFINE_API_CALL (rpc.h), so that the
// commands compile against the message types alone.
#pragma once

#include "cmd/context.h"
#include "util/error.h"

#define RIZEVEV_DECLARE_API_CALL(M, kind)                        \
  util::Result<vesk::api::v1::M##Response> apiCall(Context& ctx, \
                                                   const vesk::api::v1::M##Request& request);
