/*
 * Registers the run functions of every platform command family into one Handlers set.
 */
#include "cmd/handlers.h"

#include "cmd/session.h"

namespace cmd {

void addPlatformHandlers(Handlers& handlers) {
  addAuthHandlers(handlers);
  addDNSHandlers(handlers);
  addInitHandlers(handlers);
  addKubernetesHandlers(handlers);
  addObjectStorageHandlers(handlers);
  addProjectHandlers(handlers);
}

}  // namespace cmd
