// First-run setup: sign in, then choose an organization and one of its projects
// as the default project.
#include <ostream>

#include "cmd/frame.h"
#include "cmd/projects/api.h"
#include "cmd/projects/choose.h"
#include "cmd/projects/tree.h"
#include "cmd/session.h"
#include "visual/visual.h"

namespace cmd {

namespace v1 = vesk::api::v1;

namespace {

// init signs in by itself (not through requireAuth), also without a terminal.
Result signIn(Context& ctx) {
  config::Config& cfg = ctx.configuration;
  // With an account present the user is asked first; a no prints a blank line and succeeds, so
  // runInit goes on with the current account.
  if (cfg.Account) {
    visual::PrintInfo(ctx.term, "Already logged in as " + util::safeText(cfg.Account->User));
    auto again = confirmed(ctx, "Re-authenticate?");
    if (!again) return std::unexpected(again.error());
    if (!*again) {
      ctx.term.out << "\n";
      return {};
    }
  } else {
    ctx.term.out << "No account configured. Starting login...\n";
  }
  // The askable check comes after that question, just before the login needs the user.
  if (auto may = askable(ctx, kSignInUnattended); !may) return may;
  // Any login error is reported as "Login failed: " followed by its message.
  if (auto login = handleLogin(ctx); !login) {
    return fatal("Login failed: " + login.error().message);
  }
  return {};
}

std::expected<v1::Organization, Failure> chooseOrganization(Context& ctx) {
  auto organizations = listOrganizations(ctx);
  if (!organizations)
    return fatal("Failed to list organizations: " + organizations.error().message);
  if (organizations->empty()) return fatal("No organizations found for your account.");
  // A single organization is taken without a question or an askable check, so this step also works
  // unattended.
  if (organizations->size() == 1) {
    visual::PrintInfo(ctx.term,
                      "Using organization: " + util::safeText(organizations->front().name()));
    return organizations->front();
  }
  // Only a choice among several organizations needs the user, so only that path is checked.
  if (auto may = askable(ctx, kNameTheProject); !may) return std::unexpected(may.error());
  std::vector<std::string> options;
  for (const auto& o : *organizations) {
    options.push_back(util::safeText(o.name()) + " (" + util::safeText(o.id()) + ")");
  }
  int chosen = visual::Select(ctx.term, "Select an organization:", options, 0);
  // Aborting the organization list fails init.
  if (chosen < 0) return fatal("Aborted.");
  return (*organizations)[static_cast<size_t>(chosen)];
}

std::expected<v1::Project, Failure> chooseProject(Context& ctx, const v1::Organization& org) {
  auto projects = listProjects(ctx, org.id());
  if (!projects) return fatal("Failed to list projects: " + projects.error().message);
  if (projects->empty()) return fatal("No projects found in this organization.");
  // With several projects, askability is checked before the list is offered; zero projects have
  // already failed above.
  if (projects->size() > 1)
    if (auto may = askable(ctx, kNameTheProject); !may) return std::unexpected(may.error());
  if (projects->size() == 1) {
    visual::PrintInfo(ctx.term, "Using project: " + util::safeText(projects->front().name()));
    return projects->front();
  }
  auto chosen = selectProject(ctx, *projects);
  if (!chosen) return fatal("Aborted.");
  return *chosen;
}

}  // namespace

// Sign in, organization, project, then save: each failure stops the run, and the default is stored
// only after both choices succeed.
Result runInit(Context& ctx, const std::vector<std::string>&) {
  if (auto signedIn = signIn(ctx); !signedIn) return signedIn;
  auto org = chooseOrganization(ctx);
  if (!org) return std::unexpected(org.error());
  auto project = chooseProject(ctx, *org);
  if (!project) return std::unexpected(project.error());
  if (auto saved = ctx.configuration.SetProjectID(project->id()); !saved) {
    return fatal("Failed to save project: " + saved.error().message);
  }
  printDefaultProjectSet(ctx, *project);
  return {};
}

}  // namespace cmd
