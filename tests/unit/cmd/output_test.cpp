// What the JSON printer of the resource commands does with what the mapping cannot express.
#include "cmd/output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"
#include "config/config.h"
#include "support/terminal.h"
#include "util/settings.h"
#include "vesk/api/v1/kubernetes_clusters.pb.h"

namespace {

class PrintJSON : public testing::Test {
 protected:
  cli::Command command{"test", ""};
  StringTerminal io;
  std::ostringstream& out = io.out;
  config::Config configuration;
  const util::Settings settings;
  cmd::Context ctx{command, io.term, configuration, settings};
};

TEST_F(PrintJSON, AnUnprintableMessageFailsAndPrintsNothing) {
  vesk::api::v1::KubernetesCluster cluster;
  cluster.set_name("far");
  cluster.mutable_created_at()->set_seconds(253402300800);  // 10000-01-01T00:00:00Z
  auto printed = cmd::printJSONList(ctx, std::vector{cluster});
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().message.starts_with("Error writing JSON: "))
      << printed.error().message;
  EXPECT_EQ(out.str(), "");

  cluster.mutable_created_at()->set_seconds(0);
  cluster.set_status(static_cast<vesk::api::v1::ResourceStatus>(42));
  ASSERT_TRUE(cmd::printJSON(ctx, cluster));
  EXPECT_EQ(
      out.str(),
      "{\n  \"id\": \"\",\n  \"projectId\": \"\",\n  \"name\": \"far\",\n  \"zoneId\": \"\",\n"
      "  \"status\": 42,\n  \"labels\": {},\n  \"annotations\": {},\n"
      "  \"createdAt\": \"1970-01-01T00:00:00Z\"\n}\n");
}

TEST_F(PrintJSON, LaysOutNestedValuesWithoutTouchingStrings) {
  vesk::api::v1::KubernetesCluster cluster;
  cluster.set_name(R"(a "b", {c}: [d] \)");
  (*cluster.mutable_labels())["k"] = "v";
  ASSERT_TRUE(cmd::printJSON(ctx, cluster, {{"extra", "x<y"}}));
  EXPECT_EQ(
      out.str(),
      "{\n  \"id\": \"\",\n  \"projectId\": \"\",\n"
      "  \"name\": \"a \\\"b\\\", {c}: [d] \\\\\",\n  \"zoneId\": \"\",\n"
      "  \"status\": \"RESOURCE_STATUS_UNSPECIFIED\",\n  \"labels\": {\n    \"k\": \"v\"\n  },\n"
      "  \"annotations\": {},\n  \"extra\": \"x\\u003cy\"\n}\n");

  out.str("");
  ASSERT_TRUE(cmd::printJSONList(ctx, std::vector<vesk::api::v1::KubernetesCluster>{}));
  EXPECT_EQ(out.str(), "[]\n");
}

}  // namespace
