// Zone-file import (a previewed plan, confirmation, dry run or force) and export.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli/command.h"
#include "cmd/dns/api.h"
#include "cmd/dns/dns.h"
#include "cmd/dns/tree.h"
#include "util/fs.h"
#include "util/text.h"
#include "visual/table.h"
#include "visual/visual.h"

namespace cmd {

namespace {

// The RPC status codes after which an import's outcome is unknown.
constexpr int kDeadlineExceeded = 4;
constexpr int kUnavailable = 14;

// Far above the largest zone the service takes; keeps /dev/zero or a runaway
// pipe from filling memory.
constexpr size_t kZoneFileLimit = 256 << 20;

struct ZoneInput {
  std::string text;
  bool fromStdin;
};

std::expected<ZoneInput, Failure> readZoneInput(Context& ctx) {
  const std::string file = ctx.command.GetString("file");
  if (file.empty() || file == "-") {
    // A terminal, or a device such as /dev/null, would give nothing worth importing;
    // an explicit "-" still reads it.
    if (file.empty() && ctx.term.inIsDevice) {
      return fatal("Provide a zone file with --file, or pipe one on stdin.");
    }
    auto text = util::readAll(STDIN_FILENO, "/dev/stdin", kZoneFileLimit);
    if (!text) return fatal("Cannot read stdin: " + text.error().message);
    return ZoneInput{std::move(*text), true};
  }
  // Read whole, so that pipes and FIFOs (--file <(...)) work as well as regular files.
  auto text = util::readFile(file, kZoneFileLimit);
  if (!text) return fatal(util::safeText("Cannot read " + file + ": " + text.error().message));
  return ZoneInput{std::move(*text), false};
}

std::expected<v1::ImportZoneResponse, Failure> importZone(Context& ctx, const ZoneTarget& target,
                                                          const std::string& zoneText,
                                                          v1::ImportMode mode, bool dryRun) {
  v1::ImportZoneRequest request;
  request.set_project_id(target.projectID);
  request.set_zone_id(target.zoneID);
  request.set_zone_data(zoneText);
  request.set_mode(mode);
  request.set_dry_run(dryRun);
  auto imported = apiCall(ctx, request);
  if (!imported) {
    auto failed = fatal("Import failed", imported.error());
    // The answer was lost, not the import: the service may have applied it all the same.
    const int code = imported.error().rpcCode;
    if (!dryRun && (code == kDeadlineExceeded || code == kUnavailable)) {
      failed.error().note =
          "The service may have applied the import all the same. To check, run the command "
          "again with --dry-run: \"No changes.\" means it was applied.";
    }
    return failed;
  }
  return std::move(*imported);
}

std::string actionSymbol(v1::RecordSetChangeAction action) {
  switch (action) {
    case v1::RECORD_SET_CHANGE_ACTION_CREATE:
      return "+";
    case v1::RECORD_SET_CHANGE_ACTION_UPDATE:
      return "~";
    case v1::RECORD_SET_CHANGE_ACTION_DELETE:
      return "-";
    default:
      return "";
  }
}

void renderImport(Context& ctx, const v1::ImportZoneResponse& response) {
  std::vector<visual::Row> rows;
  for (const auto& change : response.changes()) {
    if (change.action() == v1::RECORD_SET_CHANGE_ACTION_UNCHANGED) continue;
    rows.push_back({actionSymbol(change.action()), change.name(), change.type(),
                    std::to_string(change.ttl()), joinValues(change.records())});
  }
  if (rows.empty()) {
    visual::PrintInfo(ctx.term, "No changes.");
  } else {
    visual::renderTable(ctx.term, {"", "Name", "Type", "TTL", "Values"}, rows);
    ctx.term.out << std::flush;
  }
  for (const auto& warning : response.warnings()) {
    visual::PrintWarning(ctx.term, util::safeText(warning, true));
  }
}

// Whether a plan deletes every record set the zone holds and puts nothing in their place: a
// prune plan names every existing set, so only deletions means nothing is left.
bool emptiesZone(const v1::ImportZoneResponse& plan) {
  return !plan.changes().empty() &&
         std::all_of(plan.changes().begin(), plan.changes().end(), [](const auto& change) {
           return change.action() == v1::RECORD_SET_CHANGE_ACTION_DELETE;
         });
}

}  // namespace

size_t escapeNonUTF8(std::string& zoneText) {
  size_t bad = util::invalidUTF8At(zoneText);
  if (bad == std::string::npos) return 0;
  const auto firstLine = static_cast<size_t>(
      std::count(zoneText.begin(), zoneText.begin() + static_cast<long>(bad), '\n') + 1);
  std::string out;
  out.reserve(zoneText.size() + 16);
  size_t from = 0;
  while (bad != std::string::npos) {
    out.append(zoneText, from, bad - from);
    // "\X" stands for the byte X: with X written as \DDD, the backslash before it goes.
    size_t backslashes = 0;
    while (backslashes < bad && zoneText[bad - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) out.pop_back();
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned char>(zoneText[bad]));
    out += escape;
    from = bad + 1;
    const size_t next = util::invalidUTF8At(std::string_view(zoneText).substr(from));
    bad = next == std::string_view::npos ? std::string::npos : from + next;
  }
  out.append(zoneText, from);
  zoneText = std::move(out);
  return firstLine;
}

Result runZonesImport(Context& ctx, const std::vector<std::string>& args) {
  auto target = resolveZone(ctx, &args[0]);
  if (!target) return std::unexpected(target.error());
  const bool dryRun = ctx.command.GetBool("dry-run");
  const bool force = ctx.command.GetBool("force");
  auto mode = parseImportMode(ctx.command.GetString("mode"));
  if (!mode) return fatal(mode.error());
  auto input = readZoneInput(ctx);
  if (!input) return std::unexpected(input.error());
  if (const size_t line = escapeNonUTF8(input->text); line != 0) {
    visual::PrintWarning(ctx.term, "line " + std::to_string(line) +
                                       ": bytes that are not UTF-8 are sent as \\DDD escapes, "
                                       "which stand for the same bytes");
  }

  if (dryRun) {
    auto plan = importZone(ctx, *target, input->text, *mode, true);
    if (!plan) return std::unexpected(plan.error());
    renderImport(ctx, *plan);
    return {};
  }
  if (!force) {
    if (input->fromStdin) {
      return fatal(
          "Reading from stdin requires --force (cannot prompt). Use --dry-run to preview.");
    }
    if (auto may = askable(ctx,
                           "pass --force to apply without a question, or --dry-run to "
                           "preview");
        !may)
      return may;
    auto plan = importZone(ctx, *target, input->text, *mode, true);
    if (!plan) return std::unexpected(plan.error());
    renderImport(ctx, *plan);
    if (emptiesZone(*plan)) {
      visual::PrintWarning(ctx.term, "This import deletes every record set of " + args[0] +
                                         " and adds none: only the apex SOA and NS records "
                                         "would remain.");
    }
    if (!visual::PromptConfirmation(ctx.term, "Apply these changes?")) {
      visual::PrintInfo(ctx.term, "Aborted.");
      return {};
    }
  }
  auto applied = importZone(ctx, *target, input->text, *mode, false);
  if (!applied) return std::unexpected(applied.error());
  renderImport(ctx, *applied);
  visual::PrintSuccess(ctx.term, "Zone imported.");
  return {};
}

Result runZonesExport(Context& ctx, const std::vector<std::string>& args) {
  auto target = resolveZone(ctx, &args[0]);
  if (!target) return std::unexpected(target.error());
  v1::ExportZoneRequest request;
  request.set_project_id(target->projectID);
  request.set_zone_id(target->zoneID);
  auto exported = apiCall(ctx, request);
  if (!exported) return fatal("Export failed", exported.error());

  const std::string file = ctx.command.GetString("file");
  if (file.empty() || file == "-") {
    // Byte-exact into a file or a pipe; on a terminal nothing in it may act.
    const std::string& data = exported->zone_data();
    ctx.term.out << (ctx.term.outIsTerminal ? util::safeZoneText(data) : data) << std::flush;
    return {};
  }
  // In place rather than replaced: an existing file keeps its mode, owner and links.
  if (auto written = util::writeFile(file, exported->zone_data(), 0644); !written) {
    return fatal(util::safeText("Cannot write " + file + ": " + written.error().message));
  }
  visual::PrintSuccess(ctx.term, "Zone written to " + util::safeText(file) + ".");
  return {};
}

}  // namespace cmd
