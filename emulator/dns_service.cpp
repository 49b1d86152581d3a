// DNS: zones, their delegation and DNSSEC, record sets and zone-file import and export.
#include "ids.h"
#include "jwt.h"
#include "service_call.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"
#include "zonefile.h"

namespace emulator {
namespace {

constexpr int32_t kDefaultTTL = 3600;
constexpr int32_t kMaxTTL = 604800;

// Most requests address a zone by project and id.
template <class R>
void validateZoneRef(const R& r, Violations& v, const char* idField, const std::string& id) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check(idField, id, Rule::DnsZoneID);
}
void validateType(const std::string& type, Violations& v) {
  v.oneOf("type", type, {"A", "AAAA", "CNAME", "MX", "TXT", "NS", "SRV", "CAA"});
}
void validateContent(const char* field, const std::string& content, Violations& v) {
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
template <class R>
requires std::same_as<R, v1::UpdateZoneRequest> || std::same_as<R, v1::GetZoneRequest> ||
    std::same_as<R, v1::DeleteZoneRequest> || std::same_as<R, v1::VerifyZoneRequest>
void validate(const R& r, Violations& v) { validateZoneRef(r, v, "id", r.id()); }
template <class R>
requires std::same_as<R, v1::ExportZoneRequest> || std::same_as<R, v1::ListRecordSetsRequest>
void validate(const R& r, Violations& v) { validateZoneRef(r, v, "zone_id", r.zone_id()); }
void validate(const v1::ImportZoneRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.minLen("zone_data", r.zone_data(), 1);
  v.definedEnum("mode", v1::ImportMode_IsValid(r.mode()));
}
template <class R>
requires std::same_as<R, v1::CreateRecordSetRequest> || std::same_as<R, v1::UpdateRecordSetRequest>
void validate(const R& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  v.range("ttl", r.ttl(), 0, kMaxTTL);
  v.minItems("records", static_cast<size_t>(r.records_size()), 1);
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

class DnsService final : public v1::DnsService::Service {
 public:
  explicit DnsService(Core& p) : p_(p) {}

  Status CreateZone(ServerContext* ctx, const v1::CreateZoneRequest* req,
                    v1::CreateZoneResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // A domain can be served by one zone on the platform only.
      if (findIf(p_.store.zones, [&](const v1::DnsZone& z) { return z.name() == req->name(); }))
        return Status(StatusCode::ALREADY_EXISTS, "zone " + req->name() + " already exists");
      v1::DnsZone z;
      z.set_id(newID("dnszone-"));
      z.set_project_id(req->project_id());
      z.set_name(req->name());
      for (const auto& ns : assignedNameservers()) z.add_nameservers(ns);
      z.set_status(v1::RESOURCE_STATUS_READY);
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
      for (const auto& set : parsed->recordSets)
        if (!satisfies(Rule::DnsRecordName, set.name))
          return Status(StatusCode::INVALID_ARGUMENT,
                        "zone_data: record name " + set.name + " is not a valid record name");
      auto plan =
          planImport(plainSets(z.id()), parsed->recordSets, static_cast<ImportMode>(req->mode()));
      for (const auto& change : plan) {
        auto* c = res->add_changes();
        c->set_action(static_cast<v1::RecordSetChangeAction>(change.action));
        c->set_name(change.recordSet.name);
        c->set_type(change.recordSet.type);
        c->set_ttl(change.recordSet.ttl);
        for (const auto& v : change.recordSet.records) {
          auto* value = c->add_records();
          value->set_content(v.content);
          value->set_disabled(v.disabled);
        }
        if (!req->dry_run()) apply(z, change);
      }
      for (const auto& w : parsed->warnings) res->add_warnings(w);
      res->set_applied(!req->dry_run());
      return Status::OK;
    });
  }
  Status ExportZone(ServerContext* ctx, const v1::ExportZoneRequest* req,
                    v1::ExportZoneResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      std::vector<std::string> nameservers(z.nameservers().begin(), z.nameservers().end());
      res->set_zone_data(writeZoneFile(z.name(), nameservers, plainSets(z.id())));
      return Status::OK;
    });
  }
  Status DeleteZone(ServerContext* ctx, const v1::DeleteZoneRequest* req,
                    v1::DeleteZoneResponse*) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      if (z.deletion_protected())
        return Status(StatusCode::FAILED_PRECONDITION,
                      "zone " + z.name() + " is protected from deletion");
      std::string id = z.id();
      std::erase_if(p_.store.recordSets,
                    [&](const v1::DnsRecordSet& s) { return s.zone_id() == id; });
      p_.store.verifyCalls.erase(id);
      std::erase_if(p_.store.zones, [&](const v1::DnsZone& each) { return each.id() == id; });
      return Status::OK;
    });
  }
  Status VerifyZone(ServerContext* ctx, const v1::VerifyZoneRequest* req,
                    v1::VerifyZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      // The delegation is seen on the second check: the first one shows how a fresh domain
      // still points elsewhere.
      z.clear_observed_nameservers();
      if (z.has_verified_at() || ++p_.store.verifyCalls[z.id()] >= 2) {
        if (!z.has_verified_at()) stampNow(z.mutable_verified_at());
        for (const auto& ns : z.nameservers()) z.add_observed_nameservers(ns);
      } else {
        z.add_observed_nameservers("ns1.registrar-parking.test.");
        z.add_observed_nameservers("ns2.registrar-parking.test.");
      }
      stampNow(z.mutable_updated_at());
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }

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
      s.set_ttl(req->ttl() == 0 ? kDefaultTTL : req->ttl());
      *s.mutable_records() = req->records();
      stampNow(s.mutable_created_at());
      *s.mutable_updated_at() = s.created_at();
      p_.store.recordSets.push_back(s);
      *res->mutable_record_set() = s;
      return Status::OK;
    });
  }
  Status UpdateRecordSet(ServerContext* ctx, const v1::UpdateRecordSetRequest* req,
                         v1::UpdateRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      s->set_ttl(req->ttl() == 0 ? kDefaultTTL : req->ttl());
      *s->mutable_records() = req->records();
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
      std::string id = s->id();
      std::erase_if(p_.store.recordSets, [&](const v1::DnsRecordSet& r) { return r.id() == id; });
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
      for (const auto& s : p_.store.recordSets)
        if (s.zone_id() == z.id()) *res->add_record_sets() = s;
      return Status::OK;
    });
  }
  Status AddRecordSetValue(ServerContext* ctx, const v1::AddRecordSetValueRequest* req,
                           v1::AddRecordSetValueResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) {
        v1::DnsRecordSet fresh;
        fresh.set_id(newID("dnsrecord-"));
        fresh.set_zone_id(z.id());
        fresh.set_name(name);
        fresh.set_type(req->type());
        fresh.set_ttl(kDefaultTTL);
        stampNow(fresh.mutable_created_at());
        p_.store.recordSets.push_back(fresh);
        s = &p_.store.recordSets.back();
      }
      if (req->ttl() != 0) s->set_ttl(req->ttl());
      std::string want = canonicalContent(req->type(), req->value().content());
      if (std::none_of(s->records().begin(), s->records().end(), [&](const auto& v) {
            return canonicalContent(req->type(), v.content()) == want;
          }))
        *s->add_records() = req->value();
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      return Status::OK;
    });
  }
  Status RemoveRecordSetValue(ServerContext* ctx, const v1::RemoveRecordSetValueRequest* req,
                              v1::RemoveRecordSetValueResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      std::string want = canonicalContent(req->type(), req->content());
      auto* values = s->mutable_records();
      auto it = std::find_if(values->begin(), values->end(), [&](const auto& v) {
        return canonicalContent(req->type(), v.content()) == want;
      });
      if (it == values->end()) return notFound("value " + req->content());
      values->erase(it);
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      // A record set without values does not exist.
      if (s->records().empty()) {
        std::string id = s->id();
        std::erase_if(p_.store.recordSets, [&](const v1::DnsRecordSet& r) { return r.id() == id; });
      }
      return Status::OK;
    });
  }

 private:
  // The zone a request names in its project, after the project check.
  template <class R, class Fn>
  Status withZone(ServerContext* ctx, const R& req, const std::string& zoneID, Fn fn) {
    return p_.serveProject(ctx, req, req.project_id(), [&](const Call&) {
      auto* z = zone(req.project_id(), zoneID);
      if (z == nullptr) return notFound("zone " + zoneID);
      return fn(*z);
    });
  }
  // The zone and the record-set name a request names; the name may be relative.
  template <class R, class Fn>
  Status withSet(ServerContext* ctx, const R& req, Fn fn) {
    return withZone(ctx, req, req.zone_id(), [&](v1::DnsZone& z) {
      auto qualified = qualifyName(req.name(), z.name());
      if (!qualified)
        return Status(StatusCode::INVALID_ARGUMENT, "name: " + qualified.error().message);
      return fn(z, *qualified);
    });
  }

  v1::DnsZone* zone(const std::string& projectID, const std::string& id) {
    return findIf(p_.store.zones, [&](const v1::DnsZone& z) {
      return z.id() == id && z.project_id() == projectID;
    });
  }
  v1::DnsRecordSet* recordSet(const std::string& zoneID, const std::string& name,
                              const std::string& type) {
    return findIf(p_.store.recordSets, [&](const v1::DnsRecordSet& s) {
      return s.zone_id() == zoneID && s.name() == name && s.type() == type;
    });
  }
  std::vector<RecordSet> plainSets(const std::string& zoneID) {
    std::vector<RecordSet> out;
    for (const auto& s : p_.store.recordSets) {
      if (s.zone_id() != zoneID) continue;
      RecordSet plain{s.name(), s.type(), s.ttl(), {}};
      for (const auto& v : s.records()) plain.records.push_back({v.content(), v.disabled()});
      out.push_back(std::move(plain));
    }
    return out;
  }

  static void setRecords(v1::DnsRecordSet& target, const RecordSet& source) {
    target.set_ttl(source.ttl);
    target.clear_records();
    for (const auto& v : source.records) {
      auto* value = target.add_records();
      value->set_content(v.content);
      value->set_disabled(v.disabled);
    }
  }

  void setDnssec(v1::DnsZone& z, bool enabled) {
    auto* d = z.mutable_dnssec();
    d->Clear();
    d->set_enabled(enabled);
    if (!enabled || p_.store.zonesWithoutDS.contains(z.id())) return;
    d->set_algorithm("ECDSAP256SHA256");
    std::string digest = sha256(z.id() + "/" + z.name());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (char ch : digest) {
      const auto c = static_cast<unsigned char>(ch);
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    int keyTag =
        (static_cast<unsigned char>(digest[0]) << 8) | static_cast<unsigned char>(digest[1]);
    d->add_ds(z.name() + ". 3600 IN DS " + std::to_string(keyTag) + " 13 2 " + hex);
  }
  void apply(const v1::DnsZone& z, const Change& change) {
    const RecordSet& set = change.recordSet;
    auto* existing = recordSet(z.id(), set.name, set.type);
    switch (change.action) {
      case ChangeAction::Create: {
        v1::DnsRecordSet s;
        s.set_id(newID("dnsrecord-"));
        s.set_zone_id(z.id());
        s.set_name(set.name);
        s.set_type(set.type);
        setRecords(s, set);
        stampNow(s.mutable_created_at());
        *s.mutable_updated_at() = s.created_at();
        p_.store.recordSets.push_back(s);
        break;
      }
      case ChangeAction::Update:
        setRecords(*existing, set);
        stampNow(existing->mutable_updated_at());
        break;
      case ChangeAction::Delete: {
        std::string id = existing->id();
        std::erase_if(p_.store.recordSets, [&](const v1::DnsRecordSet& r) { return r.id() == id; });
        break;
      }
      default:
        break;
    }
  }
  Core& p_;
};

}  // namespace

void addDnsServices(Core& core, Services& out) {
  out.push_back(std::make_unique<DnsService>(core));
}

}  // namespace emulator
