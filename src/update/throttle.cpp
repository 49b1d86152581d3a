/*
 * Decides, without network access, whether a new-release notice applies. Version strings are
 * checked for the release form and compared numerically part by part. throttleAt combines the
 * settings, whether standard error is a device and the cached record of the last check into a
 * Throttle. FetchDue and RecordedReleaseStep read that Throttle, and checkThrottledAt in the
 * manifest code calls the same throttleAt.
 */
#include "update/throttle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "config/cache.h"
#include "util/text.h"
#include "visual/visual.h"

namespace update {

namespace {

// One day in seconds.
constexpr int64_t kCheckInterval = 86400;

}  // namespace

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isReleaseVersion(std::string_view v) {
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Four digits, a dot, two digits, a dot and at least one digit: a size of 9 or more keeps the
  // last group non-empty, so 1234.56.7 passes and 1234.56. does not.
  return v.size() >= 9 && digits(v.substr(0, 4)) && v[4] == '.' && digits(v.substr(5, 2)) &&
         v[7] == '.' && digits(v.substr(8));
}

std::optional<std::vector<int64_t>> parseVersion(std::string_view v) {
  std::vector<int64_t> parts;
  for (;;) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    // from_chars takes a "-" but no "+"; either sign must be followed by digits.
    bool plus = part.starts_with('+');
    if (plus) part.remove_prefix(1);
    // So +-1 is rejected while -1 alone parses as -1; an empty part, as in 1..2, makes from_chars
    // fail.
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
  // Either side unparseable means equal, so there is no notice and no upgrade hint.
  if (!pa || !pb) return 0;
  for (size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    // Missing parts count as 0: 1.2 equals 1.2.0, and 1.2 is older than 1.10.
    int64_t x = i < pa->size() ? (*pa)[i] : 0;
    int64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Throttle throttleAt(const util::Settings& settings, bool errIsDevice, int64_t now) {
  // The default Throttle has fetchDue false and recorded empty, so callers do nothing more.
  if (!isReleaseVersion(settings.version) || settings.updateCheckOff || !errIsDevice) return {};
  config::UpdateCheckCache record = config::ReadUpdateCheck(config::cacheBaseDir(settings));
  // Written as a comparison against now - interval so that no record value can overflow.
  return {true, record.LastCheck <= now - kCheckInterval, record.LatestVersion};
}

bool FetchDue(const util::Settings& settings, const visual::Terminal& term) {
  return throttleAt(settings, term.errIsDevice, nowSeconds()).fetchDue;
}

bool isNewer(const std::string& current, const std::string& candidate) {
  return !candidate.empty() && compare(current, candidate) == -1;
}

void announceNewer(const util::Settings& settings, const std::string& latest,
                   const visual::Terminal& term) {
  visual::PrintInfo(term, "A new version of veskctl is available: " + util::safeText(latest) +
                              " (you have " + settings.version +
                              ")\nUpgrade: " + settings.installURL);
}

void RecordedReleaseStep(bool, const util::Settings& settings, const visual::Terminal& term) {
  Throttle throttle = throttleAt(settings, term.errIsDevice, nowSeconds());
  // Only the record is read; the flag is ignored, so --version gets no follow-up here.
  if (throttle.active && isNewer(settings.version, throttle.recorded))
    announceNewer(settings, throttle.recorded, term);
}

}  // namespace update
