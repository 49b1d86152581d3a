/*
 * Exercises both logger paths: Debug stays silent and leaves its argument unevaluated until
 * EnableDebug, then prints a tagged, dated line with the file's base name and line number; Fatal
 * writes a dated line to the stream it is given.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(Debug, DiscardsUntilEnabledThenWritesDatedLinesWithTheSourceLine) {
  testing::internal::CaptureStdout();
  bool built = false;
  Debug((built = true, "hidden"));
  EXPECT_FALSE(built);  // the message is not even built while off

  logger::EnableDebug();
  // Taken one line before the call so that the expected text carries the call's own line number.
  int line = __LINE__ + 1;
  Debug("loaded config from /tmp/x/config.json");
  std::string out = testing::internal::GetCapturedStdout();

  std::regex expected(R"(\[DEBUG\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger_test\.cpp:)" +
                      std::to_string(line) + R"(: loaded config from /tmp/x/config\.json\n)");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(Fatal, WritesADatedLine) {
  std::ostringstream err;
  logger::Fatal(err, "[config] failed to read config: boom");
  EXPECT_TRUE(std::regex_match(err.str(),
                               std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                          "\\[config\\] failed to read config: boom\n")))
      << err.str();
}

}  // namespace
