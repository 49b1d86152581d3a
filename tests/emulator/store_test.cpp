/*
 * Tests loading a JSON seed into a Store. loadSeed builds organizations, projects, users and
 * memberships, DNS zones with their record sets, clusters with kubeconfigs, and storage users with
 * access keys, and links each child to its parent's ID. A seed that breaks an API rule is refused
 * with one message. The default seed for a given user yields two projects, both with that user as
 * a member.
 */
#include "store.h"

#include <gtest/gtest.h>

namespace emulator {
namespace {

TEST(Seed, BuildsTheResourcesItDescribes) {
  Store store;
  // One organization with one project that carries each kind of nested resource. Records may be
  // plain strings or objects with content and disabled.
  auto loaded = loadSeed(store, R"({
    "organizations": [{"name": "Acme", "projects": [{
      "name": "Web Shop", "members": ["ann@example.test", "sub:4711"],
      "zones": [{"name": "acme.test", "verified": true, "record_sets": [
        {"name": "www", "type": "A", "ttl": 300, "records": ["192.0.2.10"]},
        {"name": "acme.test.", "type": "TXT", "records": [{"content": "x", "disabled": true}]}]}],
      "clusters": [{"name": "prod", "status": "PROVISIONING"}],
      "storage_users": [{"name": "backup", "access_keys": ["AKIAEXAMPLE000000001"]}]}]}]})");
  ASSERT_TRUE(loaded) << loaded.error().message;

  ASSERT_EQ(store.projects.size(), 1u);
  EXPECT_EQ(store.projects[0].org_id(), store.organizations[0].id());
  // Both members become users. "sub:4711" gives a user whose zitadel_id is the part after "sub:"
  // and who has no email.
  ASSERT_EQ(store.users.size(), 2u);
  EXPECT_EQ(store.users[1].zitadel_id(), "4711");
  EXPECT_TRUE(store.users[1].email().empty());
  EXPECT_EQ(store.members[store.projects[0].id()].size(), 2u);

  ASSERT_EQ(store.zones.size(), 1u);
  EXPECT_TRUE(store.zones[0].has_verified_at());
  const auto& sets = store.recordSets[store.zones[0].id()].all();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].name(), "www.acme.test");
  EXPECT_EQ(sets[1].name(), "acme.test");
  EXPECT_EQ(sets[1].ttl(), 3600);
  EXPECT_EQ(sets[1].records(0).content(), "\"x\"");  // the one stored form of TXT
  EXPECT_TRUE(sets[1].records(0).disabled());

  ASSERT_EQ(store.clusters.size(), 1u);
  EXPECT_EQ(store.clusters[0].status(), v1::RESOURCE_STATUS_PROVISIONING);
  // Each cluster gets a kubeconfig keyed by its ID that names the cluster after its seed name.
  EXPECT_NE(store.kubeconfigs[store.clusters[0].id()].find("name: vesk-prod"), std::string::npos);
  ASSERT_EQ(store.accessKeys.size(), 1u);
  EXPECT_EQ(store.accessKeys[0].object_storage_user_id(), store.storageUsers[0].id());
}

TEST(Seed, RefusesWhatTheAPIWouldRefuse) {
  // Each seed breaks one rule at a different level of nesting, and "[]" shows the top level must
  // be an object. The whole message is compared, and every message starts with "seed: ".
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "seed: not a JSON object"},
      {R"({"organizations": [{"name": "O", "projects": [{"name": "abc"}]}]})",
       "seed: invalid project name \"abc\""},
      {R"({"organizations": [{"name": "O", "projects": [{"name": "Proj",
          "zones": [{"name": "Example.com"}]}]}]})",
       "seed: invalid zone name \"Example.com\""},
      {R"({"organizations": [{"name": "O", "projects": [{"name": "Proj",
          "zones": [{"name": "a.test", "record_sets": [{"name": "x", "type": "PTR"}]}]}]}]})",
       "seed: invalid record type \"PTR\""},
      {R"({"organizations": [{"name": "O", "projects": [{"name": "Proj",
          "storage_users": [{"name": "u", "access_keys": ["short"]}]}]}]})",
       "seed: invalid access key ID \"short\""},
  };
  for (const auto& [seed, message] : cases) {
    // Each case starts from an empty Store.
    Store store;
    auto loaded = loadSeed(store, seed);
    ASSERT_FALSE(loaded) << seed;
    EXPECT_EQ(loaded.error().message, message);
  }
}

TEST(Seed, DefaultMakesTheUserAMemberOfBothProjects) {
  Store store;
  // defaultSeed builds the seed text for the given user, so that user becomes the first user and a
  // member of both projects. The one cluster sits in the first project and is READY.
  ASSERT_TRUE(loadSeed(store, defaultSeed("sub:99")));
  ASSERT_EQ(store.projects.size(), 2u);
  EXPECT_EQ(store.projects[0].name(), "Demo Project");
  EXPECT_EQ(store.projects[1].name(), "Staging");
  ASSERT_EQ(store.clusters.size(), 1u);
  EXPECT_EQ(store.clusters[0].project_id(), store.projects[0].id());
  EXPECT_EQ(store.clusters[0].status(), v1::RESOURCE_STATUS_READY);
  // subjectFor maps "sub:99" to the subject "99".
  Subject s = store.subjectFor("sub:99");
  EXPECT_EQ(s.sub, "99");
  for (const auto& p : store.projects)
    EXPECT_EQ(store.members[p.id()], std::vector{store.users[0].id()});
}

}  // namespace
}  // namespace emulator
