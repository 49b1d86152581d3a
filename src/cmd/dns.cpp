/*
 * Registers nothing: the handler table is left unchanged.
 */
#include "cmd/frame.h"
#include "cmd/handlers.h"

namespace cmd {

void addDNSHandlers(Handlers&) {}

}  // namespace cmd
