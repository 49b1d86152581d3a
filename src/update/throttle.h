// The release check without the network: version forms and comparison, the
// daily throttle over the recorded check, and the notice after commands. The
// manifest fetch itself is in manifest.h.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/settings.h"
#include "visual/terminal.h"

namespace update {

int compare(std::string_view a, std::string_view b);

// Where the check after commands stands for the settings' version, from the
// settings, standard error and the record of the last check; nothing is fetched.
struct Throttle {
  bool active = false;    // a release build, not switched off, standard error on a device
  bool fetchDue = false;  // active, and the last check (failed ones too) is a day old or more
  std::string recorded;   // the version of the last successful fetch
};
Throttle throttleAt(const util::Settings& settings, bool errIsDevice, int64_t now);

// True when the check after this run would contact the release manifest.
bool FetchDue(const util::Settings& settings, const visual::Terminal& term);

// Whether `candidate` (possibly empty) names a release newer than `current`.
bool isNewer(const std::string& current, const std::string& candidate);

// The notice after a command about the newer release `latest`.
void announceNewer(const util::Settings& settings, const std::string& latest,
                   const visual::Terminal& term);

// The release step of a program that never fetches: the notice from the record alone.
void RecordedReleaseStep(bool versionFlag, const util::Settings& settings,
                         const visual::Terminal& term);

int64_t nowSeconds();

// Internal, exposed for tests.
std::optional<std::vector<int64_t>> parseVersion(std::string_view v);
bool isReleaseVersion(std::string_view v);

}  // namespace update
