/*
 * Answers yes/no confirmations and turns a ResourceStatus number into its lower-case word.
 */
#include "cmd/frame.h"

#include <cctype>

#include "cli/command.h"
#include "client/status.h"
#include "vesk/api/v1/common.pb.h"
#include "visual/visual.h"

namespace cmd {

namespace v1 = vesk::api::v1;

// --yes is checked before askable, so a run with input off still goes ahead when --yes is given;
// otherwise askable's failure is returned instead of a prompt.
std::expected<bool, Failure> confirmed(Context& ctx, std::string_view question) {
  if (ctx.command.GetBool("yes")) return true;
  if (auto may = askable(ctx, "pass --yes to confirm without a question"); !may)
    return std::unexpected(may.error());
  return visual::PromptConfirmation(ctx.term, question);
}

std::string statusString(int status) {
  std::string name = client::EnumName(v1::ResourceStatus_descriptor(), status);
  constexpr std::string_view kPrefix = "RESOURCE_STATUS_";
  // RESOURCE_STATUS_READY becomes ready: the prefix is dropped and each byte is lowered; a name
  // without the prefix is only lowered.
  if (name.starts_with(kPrefix)) name.erase(0, kPrefix.size());
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace cmd
