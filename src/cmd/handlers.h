// Which program runs which commands: each family registers its run functions
// by command path.
#pragma once

#include "cmd/context.h"

namespace cmd {

// Commands that need no network: the configuration commands.
void addLocalHandlers(Handlers& handlers);

// Everything that talks to the identity provider or the platform API.
void addPlatformHandlers(Handlers& handlers);

void addAuthHandlers(Handlers& handlers);
void addDNSHandlers(Handlers& handlers);
void addKubernetesHandlers(Handlers& handlers);
void addObjectStorageHandlers(Handlers& handlers);  // also adds the access-key handlers
void addObjectStorageAccessKeyHandlers(Handlers& handlers);
void addProjectHandlers(Handlers& handlers);

}  // namespace cmd
