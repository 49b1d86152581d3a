/*
 * Registers no object-storage handlers and leaves the Handlers set unchanged.
 */
#include "cmd/frame.h"
#include "cmd/handlers.h"

namespace cmd {

void addObjectStorageHandlers(Handlers&) {}

}  // namespace cmd
