/*
 * Registers no Kubernetes handlers: addKubernetesHandlers leaves the table it is given unchanged.
 */
#include "cmd/frame.h"
#include "cmd/handlers.h"

namespace cmd {

void addKubernetesHandlers(Handlers&) {}

}  // namespace cmd
