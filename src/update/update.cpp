/*
 * Fetches the release manifest and decides on the notice after commands or the --version
 * follow-up, taking the running version as a string and printing to a given stream. The manifest
 * address is looked up in the environment on every fetch, with the build's address as the
 * fallback. Throttling goes through throttleAt with a standard-error descriptor. Successful
 * fetches are written to the update-check record that throttleAt reads on later runs.
 */
#include "update/update.h"

#include <buildinfo.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/cache.h"
#include "http/http.h"
#include "util/fs.h"
#include "util/text.h"
#include "visual/visual.h"

namespace update {

namespace {

constexpr std::chrono::milliseconds kFetchTimeout{3000};
constexpr std::chrono::milliseconds kVersionFlagDeadline{5000};

std::string manifestURL() {
  std::string url = util::getenvOr("RIZEVEV_VERSION_MANIFEST_URL");
  // An empty result from the lookup falls back to the build's address, so setting the variable to
  // an empty string does not turn the fetch off.
  return url.empty() ? buildinfo::manifestURL : url;
}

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
  if (!doc.is_null()) {
    if (!doc.is_object()) return util::fail("version manifest is not a JSON object");
    auto it = doc.find("version");
    if (it != doc.end() && !it->is_null()) {
      if (!it->is_string()) return util::fail("version manifest: \"version\" is not a string");
      version = it->get<std::string>();
    }
  }
  if (version.empty()) return util::fail("version manifest contained no version");
  return version;
}

}  // namespace

util::Result<std::string> fetchManifest(std::chrono::milliseconds timeout) {
  // No headers of the program's own; plain http is allowed for a manifest address
  // given in the environment (a local server), but never after an https redirect.
  auto response = http::send({manifestURL(), std::nullopt, {}, timeout, false});
  if (!response) return std::unexpected(response.error());
  if (response->status != 200)
    return util::fail("unexpected status " + std::to_string(response->status) +
                      " fetching version manifest");
  return decodeManifest(response->body);
}

util::Result<std::string> LatestVersion(std::chrono::milliseconds deadline) {
  // The fetch gets at most kFetchTimeout, here 3000 ms even under the 5000 ms --version deadline.
  auto version = fetchManifest(std::min(deadline, kFetchTimeout));
  if (!version) return version;
  config::WriteUpdateCheck({nowSeconds(), *version});
  return version;
}

std::pair<std::string, bool> checkThrottledAt(const std::string& current, int stderrFd,
                                              int64_t now) {
  Throttle throttle = throttleAt(current, stderrFd, now);
  if (!throttle.active) return {"", false};
  std::string version = throttle.recorded;
  if (throttle.fetchDue) {
    // Only a successful fetch is recorded, so while the manifest keeps failing the record stays a
    // day old and every run tries again, each costing up to the time-out.
    if (auto fetched = fetchManifest(kFetchTimeout)) {
      config::WriteUpdateCheck({now, *fetched});
      version = *fetched;
    }
  }
  // If no fetch has ever succeeded, version is empty and isNewer returns false.
  if (isNewer(current, version)) return {version, true};
  return {"", false};
}

std::pair<std::string, bool> CheckThrottled(const std::string& current) {
  return checkThrottledAt(current, STDERR_FILENO, nowSeconds());
}

void checkLatest(const std::string& version, std::ostream& err) {
  auto latest = LatestVersion(kVersionFlagDeadline);
  if (!latest) {
    visual::PrintWarning(err, "Could not check for updates.");
  } else if (!isReleaseVersion(version)) {
    visual::PrintInfo(err, "Latest released version: " + util::safeText(*latest));
  } else if (compare(version, *latest) == -1) {
    visual::PrintInfo(err, "A new version is available: " + util::safeText(*latest) +
                               "\nUpgrade: " + buildinfo::installURL);
  } else {
    // Also reached when compare returns 0 because a version fails to parse.
    visual::PrintSuccess(err, "You are on the latest version.");
  }
}

void ReleaseStep(bool versionFlag, const std::string& version, std::ostream& err) {
  if (versionFlag) {
    checkLatest(version, err);
    return;
  }
  auto [newer, found] = CheckThrottled(version);
  if (found) announceNewer(version, newer, err);
}

}  // namespace update
