/*
 * Holds the in-memory platform state and fills it from a JSON seed. loadSeed parses the document,
 * takes the store mutex for the whole load, then creates users, then organizations, then each
 * organization's projects through loadProject. loadProject adds the project first and then its
 * zones with their record sets, clusters, buckets and storage users with their keys. Every field
 * is checked with the same rules the API applies, and the first failed check ends the load with an
 * error. ZoneRecords pairs a vector of record sets with a hash index from name and type to
 * position, which eraseIf rebuilds after removals.
 */
#include "store.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "ids.h"
#include "rdata.h"
#include "rules.h"
#include "zonefile.h"

namespace emulator {
namespace {

using nlohmann::json;

std::string base64(std::string_view bytes) {
  // Base64 makes 4 characters for every 3 input bytes, rounded up. For 5 bytes that is 4 * ((5 +
  // 2) / 3) = 8. The string is sized for that and then cut to the length EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A self-signed CA certificate in PEM, made once per run: the clusters' API servers
// do not exist, but kubectl reads the kubeconfig's CA before it asks the credential
// plugin for a token, and refuses what is not a certificate.
std::string clusterCA() {
  // The static local runs the lambda only once, the first time it is reached, and later calls
  // reuse the same PEM text. If key or certificate creation fails, the text stays empty.
  static const std::string pem = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    std::string out;
    if (key != nullptr && cert != nullptr) {
      X509_set_version(cert, X509_VERSION_3);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), 0);
      // The certificate is valid from now for 10 * 365 days, counted in seconds.
      X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
      X509_NAME* name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("vesk-emulator cluster CA"),
                                 -1, -1, 0);
      // Issuer equals subject, and the certificate is signed with its own key below, which makes
      // it self-signed.
      X509_set_issuer_name(cert, name);
      X509_set_pubkey(cert, key);
      X509V3_CTX ctx;
      X509V3_set_ctx_nodb(&ctx);
      X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
      if (X509_EXTENSION* ca =
              X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE")) {
        X509_add_ext(cert, ca, -1);
        X509_EXTENSION_free(ca);
      }
      BIO* bio = BIO_new(BIO_s_mem());
      // The PEM is copied out only when both signing and writing succeed. The memory BIO's data is
      // not NUL-terminated, so the size is passed explicitly.
      if (X509_sign(cert, key, EVP_sha256()) > 0 && PEM_write_bio_X509(bio, cert) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        out.assign(data, static_cast<size_t>(size));
      }
      BIO_free(bio);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
  }();
  return pem;
}

std::string randomDigits(size_t n) {
  std::string out;
  unsigned char buf[32];
  RAND_bytes(buf, sizeof buf);
  // Each digit is '1' plus a byte modulo 9, so zero never appears. For example, byte 200 gives 200
  // % 9 = 2, which makes '3'. When n is above 32, the bytes are reused in a cycle.
  for (size_t i = 0; i < n; ++i) out += static_cast<char>('1' + buf[i % sizeof buf] % 9);
  return out;
}

// A name without its prefix, or a number: kept as given even where the schema names
// no such state, as a newer service could send one.
v1::ResourceStatus parseStatus(const std::string& text) {
  // A string that is wholly an integer, such as "7", is cast directly to the enum. Partial numbers
  // such as "7x" fall through to name parsing.
  int number = 0;
  const char* end = text.data() + text.size();
  if (auto parsed = std::from_chars(text.data(), end, number);
      !text.empty() && parsed.ec == std::errc() && parsed.ptr == end) {
    return static_cast<v1::ResourceStatus>(number);
  }
  // An empty status defaults to READY. Otherwise the prefix is added, so "READY" is looked up as
  // RESOURCE_STATUS_READY.
  v1::ResourceStatus status = v1::RESOURCE_STATUS_READY;
  if (!text.empty()) v1::ResourceStatus_Parse("RESOURCE_STATUS_" + text, &status);
  return status;
}

// Seed fields are checked as strictly as API requests, so a seed cannot hold what the API
// could never have created.
util::Result<void> need(bool ok, const std::string& what) {
  if (!ok) return util::fail("seed: invalid " + what);
  return {};
}

// The macro returns the failed Result from the enclosing function, so a single bad field stops
// that load at once.
#define SEED_CHECK(cond, what) \
  if (auto checked = need((cond), (what)); !checked) return checked

util::Result<void> loadProject(Store& store, const json& p, const std::string& orgID) {
  v1::Project project;
  // Seeded projects get fresh ids on every load, so ids in the seed are never used. Members and
  // nested resources refer to the project by this new id.
  project.set_id(newID("proj-"));
  project.set_org_id(orgID);
  project.set_name(p.value("name", ""));
  SEED_CHECK(satisfies(Rule::ProjectName, project.name()),
             "project name \"" + project.name() + "\"");
  project.set_description(p.value("description", ""));
  const json labels = p.value("labels", json::object());
  for (const auto& [k, v] : labels.items()) (*project.mutable_labels())[k] = v.get<std::string>();
  stampNow(project.mutable_created_at());
  *project.mutable_updated_at() = project.created_at();
  const std::string& pid = project.id();
  // The project is added before its parts are checked. If a later check fails, the project and
  // whatever was added before the failure remain in the store.
  store.projects.push_back(project);

  for (const auto& m : p.value("members", json::array()))
    store.members[pid].push_back(store.userFor(m.get<std::string>()).id());

  for (const auto& z : p.value("zones", json::array())) {
    v1::DnsZone zone;
    zone.set_id(newID("dnszone-"));
    zone.set_project_id(pid);
    zone.set_name(z.value("name", ""));
    SEED_CHECK(satisfies(Rule::DnsZoneName, zone.name()), "zone name \"" + zone.name() + "\"");
    // Without a "nameservers" entry, the zone gets the two default name servers from
    // assignedNameservers.
    for (const auto& ns : z.value("nameservers", assignedNameservers())) zone.add_nameservers(ns);
    if (!z.value("dnssec_ds", true)) store.zonesWithoutDS.insert(zone.id());
    zone.set_status(parseStatus(z.value("status", "")));
    zone.set_deletion_protected(z.value("deletion_protected", false));
    stampNow(zone.mutable_created_at());
    *zone.mutable_updated_at() = zone.created_at();
    // A verified zone gets a verified_at stamp, and its observed name servers are set equal to its
    // assigned ones.
    if (z.value("verified", false)) {
      stampNow(zone.mutable_verified_at());
      for (const auto& ns : zone.nameservers()) zone.add_observed_nameservers(ns);
    }
    for (const auto& r : z.value("record_sets", json::array())) {
      v1::DnsRecordSet set;
      set.set_id(newID("dnsrecord-"));
      set.set_zone_id(zone.id());
      // qualifyName resolves the record name against the zone name. An empty result means the name
      // could not be placed in the zone and fails the check.
      auto name = qualifyName(r.value("name", ""), zone.name());
      SEED_CHECK(name.has_value() && satisfies(Rule::DnsRecordName, *name),
                 "record set name in zone " + zone.name());
      set.set_name(*name);
      set.set_type(r.value("type", ""));
      SEED_CHECK(isSupportedType(set.type()), "record type \"" + set.type() + "\"");
      set.set_ttl(r.value("ttl", 3600));
      for (const auto& v : r.value("records", json::array())) {
        // A record value can be a plain string or an object with "content" and an optional
        // "disabled" flag. Only the object form can set disabled.
        const std::string given = v.is_string() ? v.get<std::string>() : v.value("content", "");
        auto content = normalizeContent(set.type(), given);
        SEED_CHECK(content.has_value(), set.type() + " value \"" + given + "\"");
        auto* value = set.add_records();
        value->set_content(*content);
        value->set_disabled(v.is_object() && v.value("disabled", false));
      }
      *set.mutable_created_at() = zone.created_at();
      *set.mutable_updated_at() = zone.created_at();
      ZoneRecords& records = store.recordSets[zone.id()];
      // A name and type pair may appear only once per zone, because ZoneRecords::add requires the
      // set to be new.
      SEED_CHECK(records.find(set.name(), set.type()) == nullptr,
                 "record set " + set.name() + " " + set.type() + " given twice");
      records.add(std::move(set));
    }
    store.zones.push_back(zone);
  }

  for (const auto& c : p.value("clusters", json::array())) {
    v1::KubernetesCluster cluster;
    cluster.set_id(newID("vke-"));
    cluster.set_project_id(pid);
    cluster.set_name(c.value("name", ""));
    SEED_CHECK(satisfies(Rule::ResourceName, cluster.name()),
               "cluster name \"" + cluster.name() + "\"");
    // Without a zone_id, the cluster gets "local-1". Without a kubeconfig, it gets one generated
    // from its name.
    cluster.set_zone_id(c.value("zone_id", "local-1"));
    cluster.set_status(parseStatus(c.value("status", "")));
    const json clusterLabels = c.value("labels", json::object());
    for (const auto& [k, v] : clusterLabels.items())
      (*cluster.mutable_labels())[k] = v.get<std::string>();
    const json annotations = c.value("annotations", json::object());
    for (const auto& [k, v] : annotations.items())
      (*cluster.mutable_annotations())[k] = v.get<std::string>();
    stampNow(cluster.mutable_created_at());
    *cluster.mutable_updated_at() = cluster.created_at();
    store.kubeconfigs[cluster.id()] = c.value("kubeconfig", kubeconfigFor(cluster));
    store.clusters.push_back(cluster);
  }

  for (const auto& b : p.value("buckets", json::array())) {
    v1::ObjectStorageBucket bucket;
    bucket.set_id(newID("s3bucket-"));
    bucket.set_project_id(pid);
    bucket.set_name(b.value("name", ""));
    SEED_CHECK(satisfies(Rule::S3BucketName, bucket.name()),
               "bucket name \"" + bucket.name() + "\"");
    bucket.set_created_by(b.value("created_by", ""));
    bucket.set_status(parseStatus(b.value("status", "")));
    stampNow(bucket.mutable_created_at());
    *bucket.mutable_updated_at() = bucket.created_at();
    store.buckets.push_back(bucket);
  }

  for (const auto& u : p.value("storage_users", json::array())) {
    v1::ObjectStorageUser user;
    user.set_id(newID("s3user-"));
    user.set_project_id(pid);
    user.set_name(u.value("name", ""));
    SEED_CHECK(satisfies(Rule::DisplayName, user.name()), "storage user name");
    user.set_created_by(u.value("created_by", ""));
    user.set_status(parseStatus(u.value("status", "")));
    stampNow(user.mutable_created_at());
    *user.mutable_updated_at() = user.created_at();
    // Each key is stored under the new user's id and stamped with the user's creation time, not
    // the time of its own creation.
    for (const auto& k : u.value("access_keys", json::array())) {
      v1::ObjectStorageAccessKey key;
      key.set_id(newID("s3key-"));
      key.set_object_storage_user_id(user.id());
      key.set_access_key_id(k.get<std::string>());
      SEED_CHECK(key.access_key_id().size() == 20 &&
                     key.access_key_id().find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos,
                 "access key ID \"" + key.access_key_id() + "\"");
      key.set_status(v1::RESOURCE_STATUS_READY);
      *key.mutable_created_at() = user.created_at();
      store.accessKeys.push_back(key);
    }
    store.storageUsers.push_back(user);
  }
  return {};
}

}  // namespace

std::string ZoneRecords::key(std::string_view name, std::string_view type) {
  std::string k(name);
  // The NUL byte separates name and type, so the pairs ("a", "bc") and ("ab", "c") make different
  // keys.
  k += '\0';
  k += type;
  return k;
}

v1::DnsRecordSet* ZoneRecords::find(std::string_view name, std::string_view type) {
  auto it = index_.find(key(name, type));
  // Returns a pointer into sets_. Any later add or eraseIf may move the vector and invalidate it.
  return it == index_.end() ? nullptr : &sets_[it->second];
}

v1::DnsRecordSet& ZoneRecords::add(v1::DnsRecordSet set) {
  // emplace does not replace an existing key. Adding a duplicate would leave the index pointing at
  // the earlier set, which is why add requires a new pair.
  index_.emplace(key(set.name(), set.type()), sets_.size());
  sets_.push_back(std::move(set));
  return sets_.back();
}

void ZoneRecords::reserve(size_t more) {
  sets_.reserve(sets_.size() + more);
  index_.reserve(index_.size() + more);
}

void ZoneRecords::eraseIf(const std::function<bool(const v1::DnsRecordSet&)>& drop) {
  std::erase_if(sets_, drop);
  // Erasing shifts the positions of the sets that remain, so the index is rebuilt from scratch in
  // the new order.
  index_.clear();
  for (size_t i = 0; i < sets_.size(); ++i)
    index_.emplace(key(sets_[i].name(), sets_[i].type()), i);
}

void stampNow(google::protobuf::Timestamp* ts) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  ts->set_seconds(secs.count());
  // Seconds and the leftover nanoseconds are stored separately. A time 1.25 s past the epoch gives
  // seconds 1 and nanos 250000000.
  ts->set_nanos(static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count()));
}

std::vector<std::string> assignedNameservers() { return {"ns1.vesk.test.", "ns2.vesk.test."}; }

const v1::User& Store::userFor(const std::string& user) {
  bool bySub = user.starts_with("sub:");
  std::string key = bySub ? user.substr(4) : user;
  for (const auto& u : users)
    if (bySub ? u.zitadel_id() == key : u.email() == key) return u;
  v1::User u;
  u.set_id(newID("user-"));
  // A user created from an email gets a random 18-digit subject. A user created from a subject
  // gets no email.
  u.set_zitadel_id(bySub ? key : randomDigits(18));
  if (!bySub) u.set_email(key);
  u.set_name(bySub ? key : key.substr(0, key.find('@')));
  stampNow(u.mutable_created_at());
  *u.mutable_updated_at() = u.created_at();
  users.push_back(u);
  // The reference points into users and is valid only until the next user is added.
  return users.back();
}

Subject Store::subjectFor(const std::string& user) {
  // Takes the mutex itself, unlike userFor, and returns copies so that the lock can be released.
  std::lock_guard lock(mutex);
  const v1::User& u = userFor(user);
  return Subject{u.zitadel_id(), u.email()};
}

std::string kubeconfigFor(const v1::KubernetesCluster& cluster) {
  // The same "vesk-<cluster name>" is used for the cluster, user and context entries, and
  // current-context selects it.
  std::string name = "vesk-" + cluster.name();
  std::string ca = base64(clusterCA());
  return "apiVersion: v1\n"
         "kind: Config\n"
         "clusters:\n"
         "- name: " +
         name +
         "\n"
         "  cluster:\n"
         "    server: https://127.0.0.1:6443\n"
         "    certificate-authority-data: " +
         ca +
         "\n"
         "users:\n"
         "- name: " +
         name +
         "\n"
         "  user:\n"
         "    exec:\n"
         "      apiVersion: client.authentication.k8s.io/v1\n"
         "      command: rizevev\n"
         "      args:\n"
         "      - kubernetes\n"
         "      - get-token\n"
         "      interactiveMode: IfAvailable\n"
         "      provideClusterInfo: false\n"
         "contexts:\n"
         "- name: " +
         name +
         "\n"
         "  context:\n"
         "    cluster: " +
         name +
         "\n"
         "    user: " +
         name +
         "\n"
         "current-context: " +
         name + "\n";
}

std::string newAccessKeyID() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char buf[20];
  RAND_bytes(buf, sizeof buf);
  std::string out;
  // Each random byte picks one of 36 characters by modulo. For example, byte 37 gives 37 % 36 = 1,
  // which is 'B'.
  for (unsigned char b : buf) out += kAlphabet[b % 36];
  return out;
}

util::Result<void> loadSeed(Store& store, const std::string& text) {
  // Parsing with exceptions disabled returns a discarded value on bad JSON. That value is not an
  // object, so the check below rejects it.
  json seed = json::parse(text, nullptr, false);
  if (!seed.is_object()) return util::fail("seed: not a JSON object");
  std::lock_guard lock(store.mutex);
  try {
    for (const auto& u : seed.value("users", json::array())) {
      std::string email = u.value("email", "");
      std::string sub = u.value("sub", "");
      // A seed user is looked up by email when one is given, and by subject otherwise. The
      // matching stored record then gets the given name and subject.
      const v1::User& known = store.userFor(email.empty() ? "sub:" + sub : email);
      for (auto& stored : store.users)
        if (stored.id() == known.id()) {
          if (u.contains("name")) stored.set_name(u["name"].get<std::string>());
          if (!sub.empty()) stored.set_zitadel_id(sub);
        }
    }
    for (const auto& o : seed.value("organizations", json::array())) {
      v1::Organization org;
      org.set_id(newID("org-"));
      org.set_name(o.value("name", ""));
      // Organization names follow the DisplayName rule, the same rule applied to storage user
      // names.
      SEED_CHECK(satisfies(Rule::DisplayName, org.name()), "organization name");
      org.set_billing_email(o.value("billing_email", ""));
      stampNow(org.mutable_created_at());
      *org.mutable_updated_at() = org.created_at();
      store.organizations.push_back(org);
      for (const auto& m : o.value("members", json::array()))
        store.orgMembers[org.id()].push_back(store.userFor(m.get<std::string>()).id());
      for (const auto& p : o.value("projects", json::array()))
        if (auto r = loadProject(store, p, org.id()); !r) return r;
    }
  } catch (const json::exception& e) {
    // Type mismatches in the seed, such as a number where a string is read, are caught here and
    // reported as seed errors.
    return util::fail(std::string("seed: ") + e.what());
  }
  return {};
}

std::string defaultSeed(const std::string& user) {
  json members = json::array({user});
  // Both projects list the given user as a member. Only "Demo Project" gets a cluster, and its
  // status is "READY".
  return json{{"organizations",
               {{{"name", "Demo Org"},
                 {"projects",
                  {{{"name", "Demo Project"},
                    {"members", members},
                    {"clusters", {{{"name", "demo-cluster"}, {"status", "READY"}}}}},
                   {{"name", "Staging"}, {"members", members}}}}}}}}
      .dump();
}

}  // namespace emulator
