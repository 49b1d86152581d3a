#include "update/update.h"

#include <buildinfo.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/cache.h"
#include "util/fs.h"
#include "util/text.h"
#include "visual/visual.h"

namespace update {

namespace {

constexpr std::chrono::milliseconds kFetchTimeout{3000};
constexpr std::chrono::milliseconds kVersionFlagDeadline{5000};

std::string manifestURL() {
  std::string url = util::getenvOr("RIZEVEV_VERSION_MANIFEST_URL");
  return url.empty() ? buildinfo::manifestURL : url;
}

size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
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
  // libcurl is set up only when a fetch happens: most runs never fetch.
  static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (globalInit != CURLE_OK) return util::fail(curl_easy_strerror(globalInit));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return util::fail("could not create an HTTP client");
  std::string url = manifestURL();
  std::string body;
  char errorText[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  std::string caFile = util::getenvOr("SSL_CERT_FILE");
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK)
    return util::fail("Get " + util::goQuote(url) + ": " +
                      (errorText[0] ? errorText : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200)
    return util::fail("unexpected status " + std::to_string(status) + " fetching version manifest");
  return decodeManifest(body);
}

util::Result<std::string> LatestVersion(std::chrono::milliseconds deadline) {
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
    if (auto fetched = fetchManifest(kFetchTimeout)) {
      config::WriteUpdateCheck({now, *fetched});
      version = *fetched;
    }
  }
  if (isNewer(current, version)) return {version, true};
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
    visual::PrintInfo("Latest released version: " + *latest);
  } else if (compare(version, *latest) == -1) {
    visual::PrintInfo("A new version is available: " + *latest +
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
  if (found) announceNewer(version, newer);
}

}  // namespace update
