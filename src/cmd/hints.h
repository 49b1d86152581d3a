// What to do next after a failed command: the "ℹ" line that follows its "✗" line,
// from one table keyed on the command family and the RPC status code.
#pragma once

#include <string>

#include "cmd/context.h"

namespace cmd {

// The next step for `failure` of the command in `ctx` run with `args`; empty where
// no step helps.
std::string nextStep(const Context& ctx, const Args& args, const Failure& failure);

}  // namespace cmd
