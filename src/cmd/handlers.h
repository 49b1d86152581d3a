// Which program runs which commands: each family registers its run functions
// by command path.
#pragma once

#include <iosfwd>

#include "cmd/context.h"
#include "config/config.h"

namespace cmd {

// Commands that need no network: the configuration commands.
void addLocalHandlers(Handlers& handlers);

// What the front program runs itself: the local commands and the kubectl
// credential call while the access token is valid (anything else about it
// needs the network).
void addFrontHandlers(Handlers& handlers);

// The kubectl credential document of `account`, one line.
void printExecCredential(std::ostream& out, const config::Account& account);

// Everything that talks to the identity provider or the platform API.
void addPlatformHandlers(Handlers& handlers);

// The names of every kind, fetched from the platform API, for completion.
void addPlatformNames(NameSources& names);

void addDNSHandlers(Handlers& handlers);
void addInitHandlers(Handlers& handlers);
void addKubernetesHandlers(Handlers& handlers);
void addObjectStorageHandlers(Handlers& handlers);  // also adds the access-key handlers
void addObjectStorageAccessKeyHandlers(Handlers& handlers);
void addProjectHandlers(Handlers& handlers);

}  // namespace cmd
