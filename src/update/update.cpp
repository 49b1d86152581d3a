#include "update/update.h"

#include <buildinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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
constexpr int64_t kCheckInterval = 86400;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string manifestURL() {
  std::string url = util::getenvOr("RIZEVEV_VERSION_MANIFEST_URL");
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

bool isReleaseVersion(std::string_view v) {
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return v.size() >= 9 && digits(v.substr(0, 4)) && v[4] == '.' && digits(v.substr(5, 2)) &&
         v[7] == '.' && digits(v.substr(8));
}

bool isTerminal(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::optional<std::vector<int64_t>> parseVersion(std::string_view v) {
  std::vector<int64_t> parts;
  for (;;) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    // from_chars takes a "-" but no "+"; either sign must be followed by digits.
    bool plus = part.starts_with('+');
    if (plus) part.remove_prefix(1);
    if (plus && part.starts_with('-')) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    v.remove_prefix(dot + 1);
  }
}

int compare(std::string_view a, std::string_view b) {
  auto pa = parseVersion(a);
  auto pb = parseVersion(b);
  if (!pa || !pb) return 0;
  for (size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    int64_t x = i < pa->size() ? (*pa)[i] : 0;
    int64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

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
  auto version = fetchManifest(std::min(deadline, kFetchTimeout));
  if (!version) return version;
  config::WriteUpdateCheck({nowSeconds(), *version});
  return version;
}

std::pair<std::string, bool> checkThrottledAt(const std::string& current, int stderrFd,
                                              int64_t now) {
  if (!isReleaseVersion(current) || !util::getenvOr("RIZEVEV_NO_UPDATE_CHECK").empty() ||
      !util::getenvOr("CI").empty() || !isTerminal(stderrFd))
    return {"", false};

  config::UpdateCheckCache record = config::ReadUpdateCheck();
  std::string version = record.LatestVersion;
  // Written as a comparison against now - interval so that no record value can overflow.
  if (record.LastCheck <= now - kCheckInterval) {
    if (auto fetched = fetchManifest(kFetchTimeout)) {
      config::WriteUpdateCheck({now, *fetched});
      version = *fetched;
    }
  }
  if (!version.empty() && compare(current, version) == -1) return {version, true};
  return {"", false};
}

std::pair<std::string, bool> CheckThrottled(const std::string& current) {
  return checkThrottledAt(current, STDERR_FILENO, nowSeconds());
}

void checkLatest(const std::string& version) {
  auto latest = LatestVersion(kVersionFlagDeadline);
  if (!latest) {
    visual::PrintWarning("Could not check for updates.");
  } else if (!isReleaseVersion(version)) {
    visual::PrintInfo("Latest released version: " + util::safeText(*latest));
  } else if (compare(version, *latest) == -1) {
    visual::PrintInfo("A new version is available: " + util::safeText(*latest) +
                      "\nUpgrade: " + buildinfo::installURL);
  } else {
    visual::PrintSuccess("You are on the latest version.");
  }
}

void ReleaseStep(bool versionFlag, const std::string& version) {
  if (versionFlag) {
    checkLatest(version);
    return;
  }
  auto [newer, found] = CheckThrottled(version);
  if (found)
    visual::PrintInfo("A new version of veskctl is available: " + util::safeText(newer) +
                      " (you have " + version + ")\nUpgrade: " + buildinfo::installURL);
}

}  // namespace update
