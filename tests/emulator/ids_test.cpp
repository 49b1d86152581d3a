#include "ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace emulator {
namespace {

TEST(IDs, MatchTheFormatAndSortInCreationOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(newID("proj-"));  // many share a millisecond
  for (const auto& id : ids)
    ASSERT_TRUE(std::regex_match(id, std::regex("proj-[0-9a-z]{26}"))) << id;
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace emulator
