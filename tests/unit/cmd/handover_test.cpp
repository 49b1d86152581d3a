// The front sends a command to the session program exactly when that program
// has a run function for it.
#include "cmd/handover.h"

#include <gtest/gtest.h>

#include "cmd/handlers.h"
#include "cmd/session.h"

namespace {

TEST(Handover, TheSessionProgramRunsExactlyTheCommandsSentToIt) {
  cmd::Handlers session, full;
  cmd::addAuthHandlers(session);
  cmd::addLocalHandlers(full);
  cmd::addPlatformHandlers(full);
  for (const auto& [path, run] : session) EXPECT_TRUE(cmd::isSessionCommand(path)) << path;
  for (const auto& [path, run] : full)
    EXPECT_EQ(cmd::isSessionCommand(path), session.contains(path)) << path;
}

}  // namespace
