/*
 * Fetches the release manifest and turns its body into a version string, which is used in two
 * ways. ReleaseStep either runs checkLatest for --version, which always fetches and reports the
 * outcome, or takes the throttled path, where checkThrottledAt consults throttleAt and fetches
 * only when a day has passed. Both paths write the update-check record that throttleAt reads, so
 * the next run's throttle depends on what this run stored.
 */
#include "update/manifest.h"

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/cache.h"
#include "http/http.h"
#include "util/text.h"
#include "visual/visual.h"

namespace update {

namespace {

constexpr std::chrono::milliseconds kFetchTimeout{3000};
// Only LatestVersion uses this, and it caps it at kFetchTimeout, so --version waits at most 3000
// ms for the fetch.
constexpr std::chrono::milliseconds kVersionFlagDeadline{5000};

util::Result<std::string> decodeManifest(const std::string& body) {
  nlohmann::json doc;
  // Only the first JSON value counts; anything after it is ignored.
  std::istringstream in(body);
  try {
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return util::fail(util::jsonErrorText(e.what()));
  }
  std::string version;
  // A body of just null gets past here with no version and fails below, as does an object whose
  // "version" key is absent or null.
  if (!doc.is_null()) {
    if (!doc.is_object()) return util::fail("version manifest is not a JSON object");
    auto it = doc.find("version");
    if (it != doc.end() && !it->is_null()) {
      if (!it->is_string()) return util::fail("version manifest: \"version\" is not a string");
      version = it->get<std::string>();
    }
  }
  // An empty string value also counts as no version, so a successful fetch never yields an empty
  // version.
  if (version.empty()) return util::fail("version manifest contained no version");
  return version;
}

}  // namespace

util::Result<std::string> fetchManifest(const util::Settings& settings,
                                        std::chrono::milliseconds timeout) {
  // No headers of the program's own; plain http is allowed for a manifest address
  // given in the environment (a local server), but never after an https redirect.
  auto response =
      http::send({settings.manifestURL, std::nullopt, {}, timeout, false, settings.caFile});
  if (!response) return std::unexpected(response.error());
  // Only 200 counts; the body of any other status is not read.
  if (response->status != 200)
    return util::fail("unexpected status " + std::to_string(response->status) +
                      " fetching version manifest");
  return decodeManifest(response->body);
}

util::Result<std::string> LatestVersion(const util::Settings& settings,
                                        std::chrono::milliseconds deadline) {
  auto version = fetchManifest(settings, std::min(deadline, kFetchTimeout));
  if (!version) return version;
  // Only a successful fetch is recorded, stamped with the current time, which also restarts the
  // daily throttle.
  config::WriteUpdateCheck(config::cacheBaseDir(settings), {nowSeconds(), *version});
  return version;
}

std::pair<std::string, bool> checkThrottledAt(const util::Settings& settings, bool errIsDevice,
                                              int64_t now) {
  Throttle throttle = throttleAt(settings, errIsDevice, now);
  if (!throttle.active) return {"", false};
  // If no fetch has ever succeeded this is empty, and isNewer treats an empty version as no newer
  // release.
  std::string version = throttle.recorded;
  if (throttle.fetchDue) {
    // A failed fetch is recorded too, with the version known so far: a manifest
    // that never answers must not cost every run its time-out.
    if (auto fetched = fetchManifest(settings, kFetchTimeout)) version = *fetched;
    config::WriteUpdateCheck(config::cacheBaseDir(settings), {now, version});
  }
  // A version string that compare cannot parse compares equal, so it brings no notice.
  if (isNewer(settings.version, version)) return {version, true};
  return {"", false};
}

std::pair<std::string, bool> CheckThrottled(const util::Settings& settings,
                                            const visual::Terminal& term) {
  return checkThrottledAt(settings, term.errIsDevice, nowSeconds());
}

void checkLatest(const util::Settings& settings, const visual::Terminal& term) {
  const std::string& version = settings.version;
  auto latest = LatestVersion(settings, kVersionFlagDeadline);
  if (!latest) {
    visual::PrintWarning(term, "Could not check for updates.");
  } else if (!isReleaseVersion(version)) {
    visual::PrintInfo(term, "Latest released version: " + util::safeText(*latest));
  } else if (compare(version, *latest) == -1) {
    visual::PrintInfo(term, "A new version is available: " + util::safeText(*latest) +
                                "\nUpgrade: " + settings.installURL);
  } else {
    // Also reached when the running version is newer than the manifest's or either fails to parse,
    // since compare then returns 1 or 0.
    visual::PrintSuccess(term, "You are on the latest version.");
  }
}

void ReleaseStep(bool versionFlag, const util::Settings& settings, const visual::Terminal& term) {
  if (versionFlag) {
    checkLatest(settings, term);
    return;
  }
  auto [newer, found] = CheckThrottled(settings, term);
  if (found) announceNewer(settings, newer, term);
}

}  // namespace update
