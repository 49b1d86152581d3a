/*
 * Registers no project handlers: addProjectHandlers leaves its table unchanged.
 */
#include "cmd/frame.h"
#include "cmd/handlers.h"

namespace cmd {

void addProjectHandlers(Handlers&) {}

}  // namespace cmd
