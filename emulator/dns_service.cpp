// DNS: zones, their delegation and DNSSEC, record sets and zone-file import and export.
#include <malloc.h>

#include <array>
#include <unordered_set>

#include "ids.h"
#include "jwt.h"
#include "rdata.h"
#include "service_call.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"
#include "zone_checks.h"

namespace emulator {
namespace {

// TTL a record set gets when its request gives 0, and the TTL of a set that AddRecordSetValue
// creates.
constexpr int32_t kDefaultTTL = 3600;
// Upper bound of the ttl rules: seven days in seconds (7 × 86400 = 604800).
constexpr int32_t kMaxTTL = 604800;

// Most requests address a zone by project and id.
template <class R>
void validateZoneRef(const R& r, Violations& v, const char* idField, const std::string& id) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check(idField, id, Rule::DnsZoneID);
}
// Only the first eight entries of kSupportedTypes are allowed, and a type must equal one of them
// exactly.
void validateType(const std::string& type, Violations& v) {
  const auto& t = kSupportedTypes;
  v.oneOf("type", type, {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]});
}
void validateContent(const char* field, const std::string& content, Violations& v) {
  // Each record value must be 1 to 65535 characters; an empty value is refused here before any
  // parsing.
  v.lenRange(field, content, 1, 65535);
}

}  // namespace

// The request rules, one overload per request record.

void validate(const v1::CreateZoneRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::DnsZoneName);
}
void validate(const v1::GetZoneByNameRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::DnsZoneName);
}
void validate(const v1::ListZonesRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}
// These four request types carry the zone in id; the constraint keeps the template from matching
// any other request.
template <class R>
requires std::same_as<R, v1::UpdateZoneRequest> || std::same_as<R, v1::GetZoneRequest> ||
    std::same_as<R, v1::DeleteZoneRequest> || std::same_as<R, v1::VerifyZoneRequest>
void validate(const R& r, Violations& v) { validateZoneRef(r, v, "id", r.id()); }
// Export and list requests carry the zone in zone_id instead.
template <class R>
requires std::same_as<R, v1::ExportZoneRequest> || std::same_as<R, v1::ListRecordSetsRequest>
void validate(const R& r, Violations& v) { validateZoneRef(r, v, "zone_id", r.zone_id()); }
void validate(const v1::ImportZoneRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.minLen("zone_data", r.zone_data(), 1);
  // mode must be a value the ImportMode enum defines, because ImportZone casts it straight to the
  // internal ImportMode.
  v.definedEnum("mode", v1::ImportMode_IsValid(r.mode()));
}
template <class R>
requires std::same_as<R, v1::CreateRecordSetRequest> || std::same_as<R, v1::UpdateRecordSetRequest>
void validate(const R& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  // ttl 0 passes here and stands for kDefaultTTL in the handlers.
  v.range("ttl", r.ttl(), 0, kMaxTTL);
  v.minItems("records", static_cast<size_t>(r.records_size()), 1);
  // Each value is checked on its own, with its index in the field name, e.g. "records[2].content"
  // for the third.
  for (int i = 0; i < r.records_size(); ++i)
    validateContent(("records[" + std::to_string(i) + "].content").c_str(), r.records(i).content(),
                    v);
}
template <class R>
requires std::same_as<R, v1::GetRecordSetRequest> || std::same_as<R, v1::DeleteRecordSetRequest>
void validate(const R& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
}
void validate(const v1::AddRecordSetValueRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  v.range("ttl", r.ttl(), 0, kMaxTTL);
  // The content check runs only when value is present, so a missing value gives one violation, not
  // two.
  v.required("value", r.has_value());
  if (r.has_value()) validateContent("value.content", r.value().content(), v);
}
void validate(const v1::RemoveRecordSetValueRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  validateContent("content", r.content(), v);
}

namespace {

// Each handler reaches its zone through withZone or withSet, which run the project check and find
// the zone inside that project; record sets live in p_.store.recordSets keyed by zone id, and zone
// changes are made in place on the stored DnsZone.
class DnsService final : public v1::DnsService::Service {
 public:
  explicit DnsService(Core& p) : p_(p) {}

  Status CreateZone(ServerContext* ctx, const v1::CreateZoneRequest* req,
                    v1::CreateZoneResponse* res) override {
    // The name check below runs before anything is built, so a refused request stores nothing.
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // A domain can be served by one zone on the platform only.
      if (findIf(p_.store.zones, [&](const v1::DnsZone& z) { return z.name() == req->name(); }))
        return Status(StatusCode::ALREADY_EXISTS, "zone " + req->name() + " already exists");
      // The zone is built in full, with ready status and equal created and updated stamps, before
      // it is stored and copied into the response.
      v1::DnsZone z;
      z.set_id(newID("dnszone-"));
      z.set_project_id(req->project_id());
      z.set_name(req->name());
      // These are the nameservers VerifyZone reports as observed once the delegation is seen.
      for (const auto& ns : assignedNameservers()) z.add_nameservers(ns);
      z.set_status(v1::RESOURCE_STATUS_READY);
      // An unset deletion_protected means false.
      z.set_deletion_protected(req->has_deletion_protected() && req->deletion_protected());
      stampNow(z.mutable_created_at());
      *z.mutable_updated_at() = z.created_at();
      p_.store.zones.push_back(z);
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }
  Status UpdateZone(ServerContext* ctx, const v1::UpdateZoneRequest* req,
                    v1::UpdateZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      // Only the settings the request carries change.
      if (req->has_deletion_protected()) z.set_deletion_protected(req->deletion_protected());
      // setDnssec rebuilds the whole dnssec block, so sending dnssec_enabled true again yields the
      // same single DS record, not a second one.
      if (req->has_dnssec_enabled()) setDnssec(z, req->dnssec_enabled());
      stampNow(z.mutable_updated_at());
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }
  Status GetZone(ServerContext* ctx, const v1::GetZoneRequest* req,
                 v1::GetZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }
  Status GetZoneByName(ServerContext* ctx, const v1::GetZoneByNameRequest* req,
                       v1::GetZoneByNameResponse* res) override {
    // Unlike the uniqueness check in CreateZone, this lookup matches zones of the requested
    // project only, so a name held by another project gives notFound.
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      auto* z = findIf(p_.store.zones, [&](const v1::DnsZone& each) {
        return each.project_id() == req->project_id() && each.name() == req->name();
      });
      if (z == nullptr) return notFound("zone " + req->name());
      *res->mutable_zone() = *z;
      return Status::OK;
    });
  }
  Status ListZones(ServerContext* ctx, const v1::ListZonesRequest* req,
                   v1::ListZonesResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Not paged: every zone of the project is returned in store order.
      for (const auto& z : p_.store.zones)
        if (z.project_id() == req->project_id()) *res->add_zones() = z;
      return Status::OK;
    });
  }
  Status ImportZone(ServerContext* ctx, const v1::ImportZoneRequest* req,
                    v1::ImportZoneResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      std::vector<std::string> nameservers(z.nameservers().begin(), z.nameservers().end());
      auto parsed = parseZoneFile(req->zone_data(), z.name(), nameservers);
      if (!parsed)
        return Status(StatusCode::INVALID_ARGUMENT, "zone_data: " + parsed.error().message);
      // The plan compares the zone's current sets with the parsed ones under the requested mode; a
      // plan error refuses the whole import before anything changes.
      auto plan = planImport(plainSets(z.id()), std::move(parsed->recordSets),
                             static_cast<ImportMode>(req->mode()), z.name());
      if (!plan) return Status(StatusCode::INVALID_ARGUMENT, "zone_data: " + plan.error().message);
      res->mutable_changes()->Reserve(static_cast<int>(plan->size()));
      std::unordered_set<std::string> deleted;  // name and type, removed in one pass
      ZoneRecords& stored = records(z.id());
      // A dry run reserves and applies nothing; only creations need room, since updates change
      // sets in place and deletions shrink the store.
      if (!req->dry_run())
        stored.reserve(static_cast<size_t>(std::ranges::count_if(
            *plan, [](const Change& c) { return c.action == ChangeAction::Create; })));
      for (auto& change : *plan) {
        auto* c = res->add_changes();
        // Each planned change is reported, on a dry run too, with its action cast straight to the
        // API enum.
        c->set_action(static_cast<v1::RecordSetChangeAction>(change.action));
        c->set_name(change.recordSet.name);
        c->set_type(change.recordSet.type);
        c->set_ttl(change.recordSet.ttl);
        for (const auto& v : change.recordSet.records) {
          auto* value = c->add_records();
          value->set_content(v.content);
          value->set_disabled(v.disabled);
        }
        // From here on only a real import changes the store.
        if (req->dry_run()) continue;
        // Deletions only collect their name-and-type key here; creations and updates are applied
        // as they come.
        if (change.action == ChangeAction::Delete)
          deleted.insert(setKey(change.recordSet.name, change.recordSet.type));
        else
          apply(z, stored, std::move(change));
      }
      // Sets whose key was collected are erased in a single pass over the zone's sets after all
      // other changes.
      if (!deleted.empty())
        stored.eraseIf([&](const v1::DnsRecordSet& s) {
          return deleted.contains(setKey(s.name(), s.type()));
        });
      // Parse warnings are returned on dry runs too; applied tells the caller whether the store
      // changed.
      for (const auto& w : parsed->warnings) res->add_warnings(w);
      res->set_applied(!req->dry_run());
      return Status::OK;
    });
  }
  Status ExportZone(ServerContext* ctx, const v1::ExportZoneRequest* req,
                    v1::ExportZoneResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      std::vector<std::string> nameservers(z.nameservers().begin(), z.nameservers().end());
      // Writes the zone's current record sets in plain form with its name and nameservers; the
      // zone is not changed.
      res->set_zone_data(writeZoneFile(z.name(), nameservers, plainSets(z.id())));
      return Status::OK;
    });
  }
  Status DeleteZone(ServerContext* ctx, const v1::DeleteZoneRequest* req,
                    v1::DeleteZoneResponse*) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      // A protected zone must first be updated with deletion_protected false.
      if (z.deletion_protected())
        return Status(StatusCode::FAILED_PRECONDITION,
                      "zone " + z.name() + " is protected from deletion");
      // The id is copied because z is an element of zones and is destroyed by the erase below.
      std::string id = z.id();
      // The record sets and the VerifyZone counter are keyed by zone id and go away with the zone.
      p_.store.recordSets.erase(id);
      p_.store.verifyCalls.erase(id);
      std::erase_if(p_.store.zones, [&](const v1::DnsZone& each) { return each.id() == id; });
      // A large zone is freed as many small blocks spread over the arenas of the threads that
      // served it; the allocator keeps them all unless told to hand back the free pages.
      malloc_trim(0);
      return Status::OK;
    });
  }
  Status VerifyZone(ServerContext* ctx, const v1::VerifyZoneRequest* req,
                    v1::VerifyZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      // The delegation is seen on the second check: the first one shows how a fresh domain
      // still points elsewhere.
      z.clear_observed_nameservers();
      // Once verified_at is set the zone stays verified and the counter is no longer touched;
      // before that the counter counts calls, e.g. the first call makes it 1 and shows the two
      // fixed nameservers below, the second makes it 2, stamps verified_at and shows the zone's
      // own.
      if (z.has_verified_at() || ++p_.store.verifyCalls[z.id()] >= 2) {
        if (!z.has_verified_at()) stampNow(z.mutable_verified_at());
        for (const auto& ns : z.nameservers()) z.add_observed_nameservers(ns);
      } else {
        z.add_observed_nameservers("ns1.registrar-parking.test.");
        z.add_observed_nameservers("ns2.registrar-parking.test.");
      }
      // updated_at is stamped on every call, verified or not.
      stampNow(z.mutable_updated_at());
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }

  // The set is checked as a whole before it is stored: a duplicate name and type, an invalid value
  // or a clash with other sets at its name each refuse it and leave the store unchanged.
  Status CreateRecordSet(ServerContext* ctx, const v1::CreateRecordSetRequest* req,
                         v1::CreateRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      if (recordSet(z.id(), name, req->type()) != nullptr)
        return Status(StatusCode::ALREADY_EXISTS,
                      "record set " + name + " " + req->type() + " already exists");
      v1::DnsRecordSet s;
      s.set_id(newID("dnsrecord-"));
      s.set_zone_id(z.id());
      s.set_name(name);
      s.set_type(req->type());
      // A ttl of 0 is stored as kDefaultTTL, e.g. 3600.
      s.set_ttl(req->ttl() == 0 ? kDefaultTTL : req->ttl());
      // Values are stored as normalizeContent returns them, the form that AddRecordSetValue and
      // RemoveRecordSetValue compare against.
      if (Status stored = storeValues(s, req->records()); !stored.ok()) return stored;
      if (Status fits = fitsAtName(z, s); !fits.ok()) return fits;
      stampNow(s.mutable_created_at());
      *s.mutable_updated_at() = s.created_at();
      *res->mutable_record_set() = records(z.id()).add(std::move(s));
      return Status::OK;
    });
  }
  Status UpdateRecordSet(ServerContext* ctx, const v1::UpdateRecordSetRequest* req,
                         v1::UpdateRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      // Changes are made on a copy so that a refused value or clash leaves the stored set as it
      // was; id, name and created_at carry over from the copy.
      v1::DnsRecordSet updated = *s;
      updated.set_ttl(req->ttl() == 0 ? kDefaultTTL : req->ttl());
      if (Status stored = storeValues(updated, req->records()); !stored.ok()) return stored;
      if (Status fits = fitsAtName(z, updated); !fits.ok()) return fits;
      *s = std::move(updated);
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      return Status::OK;
    });
  }
  Status DeleteRecordSet(ServerContext* ctx, const v1::DeleteRecordSetRequest* req,
                         v1::DeleteRecordSetResponse*) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      removeSet(z.id(), *s);
      return Status::OK;
    });
  }
  Status GetRecordSet(ServerContext* ctx, const v1::GetRecordSetRequest* req,
                      v1::GetRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      *res->mutable_record_set() = *s;
      return Status::OK;
    });
  }
  Status ListRecordSets(ServerContext* ctx, const v1::ListRecordSetsRequest* req,
                        v1::ListRecordSetsResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      // Every set of the zone is returned in store order, without paging.
      const auto& all = records(z.id()).all();
      res->mutable_record_sets()->Reserve(static_cast<int>(all.size()));
      for (const auto& s : all) *res->add_record_sets() = s;
      return Status::OK;
    });
  }
  // Adds one value to the set with this name and type, creating the set when none exists yet.
  Status AddRecordSetValue(ServerContext* ctx, const v1::AddRecordSetValueRequest* req,
                           v1::AddRecordSetValueResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      // The value is normalized before the duplicate check, so it is compared in its stored form.
      auto content = normalizeContent(req->type(), req->value().content());
      if (!content)
        return Status(StatusCode::INVALID_ARGUMENT, "value.content: " + content.error().message);
      auto* s = recordSet(z.id(), name, req->type());
      v1::DnsRecordSet updated;
      if (s != nullptr) {
        updated = *s;
      } else {
        updated.set_id(newID("dnsrecord-"));
        updated.set_zone_id(z.id());
        updated.set_name(name);
        updated.set_type(req->type());
        updated.set_ttl(kDefaultTTL);
        stampNow(updated.mutable_created_at());
      }
      // Said apart from an addition, so that a caller that runs twice knows nothing changed.
      if (std::ranges::any_of(updated.records(),
                              [&](const auto& v) { return v.content() == *content; }))
        return Status(StatusCode::ALREADY_EXISTS, "record set " + name + " " + req->type() +
                                                      " already holds the value " + *content);
      // A ttl of 0 keeps the set's ttl: the existing one, or kDefaultTTL for a new set.
      if (req->ttl() != 0) updated.set_ttl(req->ttl());
      auto* value = updated.add_records();
      value->set_content(*content);
      value->set_disabled(req->value().disabled());
      // The clash check runs on the changed copy before anything is stored.
      if (Status fits = fitsAtName(z, updated); !fits.ok()) return fits;
      stampNow(updated.mutable_updated_at());
      *res->mutable_record_set() = updated;
      // Only after every check passes is the copy written over the stored set or added as a new
      // one.
      if (s != nullptr)
        *s = std::move(updated);
      else
        records(z.id()).add(std::move(updated));
      return Status::OK;
    });
  }
  Status RemoveRecordSetValue(ServerContext* ctx, const v1::RemoveRecordSetValueRequest* req,
                              v1::RemoveRecordSetValueResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      // A value that is not valid record data cannot be stored, so it is not there.
      std::string want = normalizeContent(req->type(), req->content()).value_or(req->content());
      auto* values = s->mutable_records();
      auto it = std::find_if(values->begin(), values->end(),
                             [&](const auto& v) { return v.content() == want; });
      // Only the first matching value is removed.
      if (it == values->end()) return notFound("value " + req->content());
      values->erase(it);
      // The response is filled before an emptied set is removed, so it shows the set with no
      // values.
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      // A record set without values does not exist.
      if (s->records().empty()) removeSet(z.id(), *s);
      return Status::OK;
    });
  }

 private:
  // The zone a request names in its project, after the project check.
  template <class R, class Fn>
  Status withZone(ServerContext* ctx, const R& req, const std::string& zoneID, Fn fn) {
    return p_.serveProject(ctx, req, req.project_id(), [&](const Call&) {
      // A zone id belonging to another project gives the same notFound as an unknown id.
      auto* z = zone(req.project_id(), zoneID);
      if (z == nullptr) return notFound("zone " + zoneID);
      return fn(*z);
    });
  }
  // The zone and the record-set name a request names; the name may be relative.
  template <class R, class Fn>
  Status withSet(ServerContext* ctx, const R& req, Fn fn) {
    return withZone(ctx, req, req.zone_id(), [&](v1::DnsZone& z) {
      // The request name is qualified against the zone name; an invalid name is refused before fn
      // runs, and fn gets the qualified form.
      auto qualified = qualifyName(req.name(), z.name());
      if (!qualified)
        return Status(StatusCode::INVALID_ARGUMENT, "name: " + qualified.error().message);
      return fn(z, *qualified);
    });
  }

  v1::DnsZone* zone(const std::string& projectID, const std::string& id) {
    return findIf(p_.store.zones, [&](const v1::DnsZone& z) {
      // Both id and project must match.
      return z.id() == id && z.project_id() == projectID;
    });
  }
  ZoneRecords& records(const std::string& zoneID) { return p_.store.recordSets[zoneID]; }
  v1::DnsRecordSet* recordSet(const std::string& zoneID, const std::string& name,
                              const std::string& type) {
    return records(zoneID).find(name, type);
  }
  void removeSet(const std::string& zoneID, const v1::DnsRecordSet& set) {
    // The id is copied first because set may be the stored element that eraseIf destroys.
    const std::string id = set.id();
    records(zoneID).eraseIf([&](const v1::DnsRecordSet& r) { return r.id() == id; });
  }
  // Converts a stored set into the RecordSet form that the zone-file and check helpers take.
  static RecordSet plain(const v1::DnsRecordSet& s) {
    RecordSet out{s.name(), s.type(), s.ttl(), {}};
    out.records.reserve(static_cast<size_t>(s.records_size()));
    for (const auto& v : s.records()) out.records.push_back({v.content(), v.disabled()});
    return out;
  }
  std::vector<RecordSet> plainSets(const std::string& zoneID) {
    const auto& all = records(zoneID).all();
    std::vector<RecordSet> out;
    out.reserve(all.size());
    for (const auto& s : all) out.push_back(plain(s));
    return out;
  }

  // The request's values in their stored form as the set's values; the refusal names the
  // first value that is not valid data of the set's type.
  static Status storeValues(v1::DnsRecordSet& set,
                            const google::protobuf::RepeatedPtrField<v1::DnsRecordValue>& values) {
    // The set's values are cleared first, so on a refusal the set holds only the values before the
    // bad one; callers pass a new set or a copy, not the stored one.
    set.clear_records();
    for (int i = 0; i < values.size(); ++i) {
      auto content = normalizeContent(set.type(), values[i].content());
      if (!content)
        return Status(StatusCode::INVALID_ARGUMENT,
                      "records[" + std::to_string(i) + "].content: " + content.error().message);
      auto* value = set.add_records();
      value->set_content(*content);
      value->set_disabled(values[i].disabled());
    }
    return Status::OK;
  }
  // Whether `set` can stand beside the zone's other sets at its name (a CNAME stands alone).
  Status fitsAtName(const v1::DnsZone& z, const v1::DnsRecordSet& set) {
    // Collects the stored sets of other types at this name and adds the candidate, e.g. a new
    // CNAME at a name with an A set is checked together with that A set; a stored set of the same
    // type is skipped because the candidate takes its place.
    std::vector<RecordSet> atName;
    for (std::string_view type : kSupportedTypes)
      if (auto* other = recordSet(z.id(), set.name(), std::string(type));
          other != nullptr && type != set.type())
        atName.push_back(plain(*other));
    atName.push_back(plain(set));
    // Pointers are taken only once atName is complete, so no later push_back can move the sets
    // they point to.
    std::vector<const RecordSet*> sets;
    for (const auto& s : atName) sets.push_back(&s);
    if (auto fits = checkSets(sets, z.name()); !fits)
      return Status(StatusCode::INVALID_ARGUMENT, fits.error().message);
    return Status::OK;
  }

  void setDnssec(v1::DnsZone& z, bool enabled) {
    auto* d = z.mutable_dnssec();
    // Cleared first so that disabling drops the algorithm and the DS record.
    d->Clear();
    d->set_enabled(enabled);
    // A zone listed in zonesWithoutDS is enabled with no algorithm and no DS.
    if (!enabled || p_.store.zonesWithoutDS.contains(z.id())) return;
    d->set_algorithm("ECDSAP256SHA256");
    // The digest depends only on the zone id and name, so the same zone gets the same DS every
    // time.
    std::string digest = sha256(z.id() + "/" + z.name());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // Each byte becomes two upper-case hex digits, high half first.
    for (char ch : digest) {
      const auto c = static_cast<unsigned char>(ch);
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    // The key tag is the first two digest bytes read as a big-endian number, from 0 to 65535.
    int keyTag =
        (static_cast<unsigned char>(digest[0]) << 8) | static_cast<unsigned char>(digest[1]);
    d->add_ds(z.name() + ". 3600 IN DS " + std::to_string(keyTag) + " 13 2 " + hex);
  }
  // A creation or an update of an import, taking the change's texts; deletions are made
  // together afterwards.
  static void apply(const v1::DnsZone& z, ZoneRecords& stored, Change&& change) {
    RecordSet& set = change.recordSet;
    auto setRecords = [&set](v1::DnsRecordSet& target) {
      target.set_ttl(set.ttl);
      target.clear_records();
      for (auto& v : set.records) {
        auto* value = target.add_records();
        value->set_content(std::move(v.content));
        value->set_disabled(v.disabled);
      }
    };
    switch (change.action) {
      case ChangeAction::Create: {
        // A created set gets a new id and equal created and updated stamps, as in CreateRecordSet.
        v1::DnsRecordSet s;
        s.set_id(newID("dnsrecord-"));
        s.set_zone_id(z.id());
        setRecords(s);
        s.set_name(std::move(set.name));
        s.set_type(std::move(set.type));
        stampNow(s.mutable_created_at());
        *s.mutable_updated_at() = s.created_at();
        stored.add(std::move(s));
        break;
      }
      case ChangeAction::Update: {
        // An update finds the stored set by name and type and replaces its ttl and values in
        // place.
        auto* existing = stored.find(set.name, set.type);
        setRecords(*existing);
        stampNow(existing->mutable_updated_at());
        break;
      }
      // Any other action changes nothing here; ImportZone erases deleted sets itself.
      default:
        break;
    }
  }
  Core& p_;
};

}  // namespace

void addDnsServices(Core& core, Services& out) {
  // Registers the DNS service on the shared Core.
  out.push_back(std::make_unique<DnsService>(core));
}

}  // namespace emulator
