// The platform's state, in memory: what the seed gives and what the API calls change.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "idp.h"
#include "util/error.h"
#include "vesk/api/v1/dns.pb.h"
#include "vesk/api/v1/kubernetes_clusters.pb.h"
#include "vesk/api/v1/object_storage_access_keys.pb.h"
#include "vesk/api/v1/object_storage_buckets.pb.h"
#include "vesk/api/v1/object_storage_users.pb.h"
#include "vesk/api/v1/organizations.pb.h"
#include "vesk/api/v1/projects.pb.h"
#include "vesk/api/v1/users.pb.h"

namespace emulator {

namespace v1 = vesk::api::v1;

// The record sets of one zone in creation order, found by name and type without a scan, so
// that importing, listing and exporting a zone of any size take time in proportion to it.
class ZoneRecords {
 public:
  v1::DnsRecordSet* find(std::string_view name, std::string_view type);
  // The set must not exist yet. The reference lasts until the next change.
  v1::DnsRecordSet& add(v1::DnsRecordSet set);
  // Room for `more` sets to be added.
  void reserve(size_t more);
  // Removes the sets `drop` picks, in one pass, keeping the order of the others.
  void eraseIf(const std::function<bool(const v1::DnsRecordSet&)>& drop);
  const std::vector<v1::DnsRecordSet>& all() const { return sets_; }

 private:
  static std::string key(std::string_view name, std::string_view type);
  std::vector<v1::DnsRecordSet> sets_;
  std::unordered_map<std::string, size_t> index_;  // key -> position in sets_
};

// Lists keep creation order, which is the order the API answers in.
struct Store {
  std::mutex mutex;
  std::vector<v1::Organization> organizations;
  std::vector<v1::User> users;
  std::vector<v1::Project> projects;
  std::map<std::string, std::vector<std::string>> members;  // project id -> user ids
  // Organization id -> user ids that see the organization without being in its projects.
  std::map<std::string, std::vector<std::string>> orgMembers;
  std::vector<v1::DnsZone> zones;
  std::map<std::string, int> verifyCalls;         // zone id -> delegation checks so far
  std::set<std::string> zonesWithoutDS;           // zones whose DNSSEC yields no DS record (seed)
  std::map<std::string, ZoneRecords> recordSets;  // zone id -> its record sets
  std::vector<v1::KubernetesCluster> clusters;
  std::map<std::string, std::string> kubeconfigs;  // cluster id -> document
  std::vector<v1::ObjectStorageBucket> buckets;
  std::vector<v1::ObjectStorageUser> storageUsers;
  std::vector<v1::ObjectStorageAccessKey> accessKeys;

  // The user named "someone@example.test" or "sub:<subject>", added when unknown.
  // The caller holds the mutex.
  const v1::User& userFor(const std::string& user);
  // The subject a token carries for that user.
  Subject subjectFor(const std::string& user);
};

void stampNow(google::protobuf::Timestamp* ts);

// The name servers every zone is assigned.
std::vector<std::string> assignedNameservers();

// A kubeconfig whose user runs `rizevev kubernetes get-token` as its credential plugin.
std::string kubeconfigFor(const v1::KubernetesCluster& cluster);

// A 20-character S3 access key ID of upper-case letters and digits.
std::string newAccessKeyID();

// Fills the store from a seed document (format in emulator/README.md).
util::Result<void> loadSeed(Store& store, const std::string& json);

// The built-in seed: "Demo Org" with "Demo Project" (cluster "demo-cluster") and "Staging",
// `user` a member of both.
std::string defaultSeed(const std::string& user);

}  // namespace emulator
