// Buckets, object-storage users and access keys against the emulator.
#include "seeded.h"

namespace {

using e2e::details;
using e2e::table;

// Fixture for the storage commands. The seed gives one organization with one project whose three
// object-storage users are created in the order backup, web, ci, and only backup has an access
// key. Generated identifiers are never assumed: tests learn them from command output.
class Storage : public e2e::SeededSandbox {
 protected:
  // The seed is returned as JSON text. userIDs and usersTable depend on its user order: they pair
  // listed ids with names by position, so reordering the array changes every expected table.
  std::string seed() const override {
    nlohmann::json users = nlohmann::json::array({
        {{"name", "backup"}, {"access_keys", {"AKIAEXAMPLE000000001"}}},
        {{"name", "web"}, {"access_keys", nlohmann::json::array()}},
        {{"name", "ci"}, {"access_keys", nlohmann::json::array()}},
    });
    // The member address is the one the create commands echo as "Created By", so changing it here
    // changes those expectations too.
    nlohmann::json project = {
        {"name", "Storage Project"}, {"members", {"demo@example.test"}}, {"storage_users", users}};
    return nlohmann::json{{"organizations", {{{"name", "Storage Org"}, {"projects", {project}}}}}}
        .dump();
  }

  // at() throws std::out_of_range if the seeded project name and this key ever differ.
  std::string project() const { return projects.at("Storage Project"); }

  // The seeded users' identifiers, by listing them.
  std::vector<std::string> userIDs() const {
    // Listing is the only way to learn the generated ids. A failing listing is recorded without
    // stopping the test, and whatever ids were found (perhaps none) are returned, so callers
    // assert the count before indexing.
    auto r = run({"storage", "users", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    return idsIn(r.out, "s3user-");
  }

  // ids.at throws if fewer than three ids are given, which is why every caller asserts a size of 3
  // first.
  std::string usersTable(const std::vector<std::string>& ids) const {
    return table({"ID", "Name", "Project"}, {{ids.at(0), "backup", project()},
                                             {ids.at(1), "web", project()},
                                             {ids.at(2), "ci", project()}});
  }
};

// A page size of 2 means the three seeded users cannot come back in one page.
class StorageInPages : public Storage {
 protected:
  StorageInPages() { pageSize = 2; }
};

TEST_F(Storage, BucketsListCreateDelete) {
  auto empty = run({"storage", "buckets", "list"});
  EXPECT_EQ(empty.status, 0);
  // An empty listing still prints the header row; this output is reused at the end as the "nothing
  // left" reference.
  EXPECT_EQ(empty.out, table({"ID", "Name", "Project"}, {}));

  auto created = run({"storage", "buckets", "create", "assets"});
  ASSERT_EQ(created.status, 0) << created.err;
  const auto ids = idsIn(created.out, "s3bucket-");
  ASSERT_EQ(ids.size(), 1u) << created.out;
  EXPECT_EQ(created.out, details({{"ID", ids[0]},
                                  {"Project ID", project()},
                                  {"Name", "assets"},
                                  {"Created By", "demo@example.test"}}));
  EXPECT_EQ(created.err, "");

  auto listed = run({"storage", "buckets", "list"});
  EXPECT_EQ(listed.out, table({"ID", "Name", "Project"}, {{ids[0], "assets", project()}}));

  // A name is no identifier: it goes to the service as typed and is refused there.
  auto byName = run({"storage", "buckets", "delete", "assets"});
  // A refusal by the service exits with 1. Only the prefix is compared, because the validation
  // text after "id: " comes from the service.
  EXPECT_EQ(byName.status, 1);
  EXPECT_TRUE(byName.err.starts_with(
      "\n✗ Error deleting bucket: rpc error: code = InvalidArgument desc = validation error:\n"
      " - id: "))
      << byName.err;

  auto deleted = run({"storage", "buckets", "delete", ids[0]});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out, "Bucket deleted successfully.\n");
  EXPECT_EQ(deleted.err, "");
  // After deletion the listing must match the one taken before anything was created.
  EXPECT_EQ(run({"storage", "buckets", "list"}).out, empty.out);

  // The uppercase letters and the underscore make the service's name validation refuse the bucket.
  auto refused = run({"storage", "buckets", "create", "No_Such"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(
      refused.err.starts_with("\n✗ Error creating bucket: rpc error: code = "
                              "InvalidArgument desc = validation error:\n - name: "))
      << refused.err;
}

TEST_F(Storage, UsersListCreateDelete) {
  const auto ids = userIDs();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(run({"storage", "users", "list"}).out, usersTable(ids));

  auto created = run({"storage", "users", "create", "alice"});
  ASSERT_EQ(created.status, 0) << created.err;
  const auto alice = idsIn(created.out, "s3user-");
  ASSERT_EQ(alice.size(), 1u);
  EXPECT_EQ(created.out, details({{"ID", alice[0]},
                                  {"Project ID", project()},
                                  {"Name", "alice"},
                                  {"Created By", "demo@example.test"}}));

  auto deleted = run({"storage", "users", "delete", alice[0]});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out, "Object storage user deleted successfully.\n");

  // Deleting the same id twice gives NotFound, and the message repeats the id as passed.
  auto again = run({"storage", "users", "delete", alice[0]});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "\n✗ Error deleting object storage user: rpc error: code = NotFound desc = "
            "object storage user " +
                alice[0] + " not found\n");
}

TEST_F(StorageInPages, UsersListFollowsThePagesToTheEnd) {
  const auto ids = userIDs();
  ASSERT_EQ(ids.size(), 3u);
  // The output must equal the single-page table, so rows from the second page are fetched and kept
  // in seed order.
  EXPECT_EQ(run({"storage", "users", "list"}).out, usersTable(ids));
}

TEST_F(Storage, WrongArgumentsAreRefusedBeforeAnyCall) {
  run({"auth", "logout"});  // a command that got past the parser would ask for a sign-in
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each case must fail in argument parsing: status 1 and empty stdout. Only the start of stderr
  // is compared because usage text may follow it.
  const Case cases[] = {
      {{"storage", "keys", "list"}, "Error: required flag(s) \"user-id\" not set\n"},
      {{"storage", "keys", "create"}, "Error: required flag(s) \"user-id\" not set\n"},
      {{"storage", "buckets", "create", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"storage", "users", "delete"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"storage", "keys", "describe"}, "Error: accepts 1 arg(s), received 0\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
  }
  // A group named with no subcommand prints its help and exits 0. "storage" alone is run without a
  // second argument.
  for (const char* group : {"storage", "buckets", "users", "keys"}) {
    std::vector<std::string> args = {"storage"};
    if (std::string(group) != "storage") args.push_back(group);
    auto help = run(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Available Commands:"), std::string::npos) << help.out;
  }
}

TEST_F(Storage, AccessKeysListCreateDescribeDelete) {
  const auto users = userIDs();
  ASSERT_EQ(users.size(), 3u);
  // The positions follow the seed order, so users[0] is backup, which has the seeded key, and
  // users[1] is web, which has none.
  const std::string backup = users[0], web = users[1];
  const visual::Row headers = {"ID", "User ID", "Access Key ID"};

  auto seeded = run({"storage", "keys", "list", "--user-id", backup});
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  const auto seededKey = idsIn(seeded.out, "s3key-");
  ASSERT_EQ(seededKey.size(), 1u);
  EXPECT_EQ(seeded.out, table(headers, {{seededKey[0], backup, "AKIAEXAMPLE000000001"}}));
  EXPECT_EQ(run({"storage", "keys", "list", "--user-id", web}).out, table(headers, {}));

  // An empty value passes the required-flag check and goes to the service.
  auto empty = run({"storage", "keys", "list", "--user-id", ""});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(
      empty.err.starts_with("\n✗ Error fetching access keys: rpc error: code = "
                            "InvalidArgument desc = validation error:\n"
                            " - object_storage_user_id: "))
      << empty.err;

  auto created = run({"storage", "keys", "create", "--user-id", web});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch access, secretLine;
  // The access key id must be exactly 20 uppercase letters or digits.
  ASSERT_TRUE(std::regex_search(created.out, access, std::regex("Access Key ID ([A-Z0-9]{20})")));
  ASSERT_TRUE(std::regex_search(created.out, secretLine, std::regex("Secret Access Key (\\S+)")));
  const auto keyIDs = idsIn(created.out, "s3key-");
  ASSERT_EQ(keyIDs.size(), 1u);
  // A key has three distinct strings: its s3key- id, the access key id and the secret. The checks
  // below show which one each command takes.
  const std::string keyID = keyIDs[0], accessKeyID = access[1], secret = secretLine[1];
  EXPECT_EQ(created.out, details({{"ID", keyID},
                                  {"User ID", web},
                                  {"Access Key ID", accessKeyID},
                                  {"Secret Access Key", secret}}));

  auto described = run({"storage", "keys", "describe", accessKeyID});
  ASSERT_EQ(described.status, 0) << described.err;
  EXPECT_EQ(described.out,
            details({{"ID", keyID}, {"User ID", web}, {"Access Key ID", accessKeyID}}));

  // The two identifiers of a key are not interchangeable.
  auto describeByID = run({"storage", "keys", "describe", keyID});
  EXPECT_EQ(describeByID.status, 1);
  EXPECT_TRUE(describeByID.err.starts_with(
      "\n✗ Error fetching access key: rpc error: code = InvalidArgument desc = "))
      << describeByID.err;
  // Delete takes the s3key- id, while describe takes the access key id; each refuses the other
  // form.
  auto deleteByAccessKeyID = run({"storage", "keys", "delete", accessKeyID});
  EXPECT_EQ(deleteByAccessKeyID.status, 1);
  EXPECT_TRUE(deleteByAccessKeyID.err.starts_with(
      "\n✗ Error deleting access key: rpc error: code = InvalidArgument desc = "))
      << deleteByAccessKeyID.err;

  auto deleted = run({"storage", "keys", "delete", keyID});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_EQ(deleted.out, "Access key deleted successfully.\n");
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(run({"storage", "keys", "list", "--user-id", web}).out, table(headers, {}));
}

TEST_F(Storage, SecretAccessKeyIsPrintedOnceAndNeverLogged) {
  const auto users = userIDs();
  ASSERT_FALSE(users.empty());
  auto created = run({"-v", "storage", "keys", "create", "--user-id", users[0]});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("Secret Access Key (\\S+)")))
      << created.out;
  const std::string secret = m[1];
  // find and rfind agree only when the secret occurs exactly once in stdout.
  EXPECT_EQ(created.out.find(secret), created.out.rfind(secret)) << created.out;
  EXPECT_EQ(created.out.find(secret), static_cast<size_t>(m.position(1)));
  EXPECT_EQ(created.err.find(secret), std::string::npos);
  EXPECT_NE(created.out.find("[DEBUG]"), std::string::npos);
  // Creating a key must not write a credentials directory into the home.
  EXPECT_FALSE(std::filesystem::exists(home + "/.aws"));
}

}  // namespace
