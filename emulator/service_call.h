// What every API method shares: the bearer-token check, the test aids, the caller and the
// projects it may see, and paging. The services themselves live in one file per family.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idp.h"
#include "rules.h"
#include "services.h"
#include "store.h"
#include "util/base64.h"

namespace emulator {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;

Status notFound(const std::string& what);

template <class T, class Pred>
T* findIf(std::vector<T>& items, Pred pred) {
  auto it = std::find_if(items.begin(), items.end(), pred);
  return it == items.end() ? nullptr : &*it;
}

// The signed-in user behind one request.
struct Call {
  Store& store;
  const v1::User& user;

  // A user sees the projects it is a member of, and nothing else of other projects.
  bool seesProject(const std::string& projectID) const;
  // How the resources it creates name their creator.
  std::string label() const;
};

struct Core {
  Store& store;
  const IdentityProvider& idp;
  int pageSize;                                    // what a page_size of 0 asks for
  std::unique_ptr<std::ofstream> requestLog;       // null without --request-log
  std::map<std::string, InjectedFailure> failing;  // request types answered with an error

  // Every method: the bearer token first, then the request rules, then the work under the
  // lock. The rules are the overload `validate(const Request&, Violations&)` that the
  // family's file declares in this namespace, where argument-dependent lookup finds it.
  template <class Req, class Fn>
  Status serve(ServerContext* ctx, const Req& req, Fn work) {
    std::string subject;
    if (Status s = admit(ctx, req, subject); !s.ok()) return s;
    Violations violations;
    validate(req, violations);
    if (!violations.empty()) return {StatusCode::INVALID_ARGUMENT, violations.text()};

    std::lock_guard lock(store.mutex);
    const v1::User* user =
        findIf(store.users, [&](const v1::User& u) { return u.zitadel_id() == subject; });
    if (user == nullptr) return {StatusCode::UNAUTHENTICATED, "unknown user"};
    return work(Call{store, *user});
  }

  // serve for a request about one project. Other people's projects are reported as
  // missing, not as forbidden, so their existence does not leak.
  template <class Req, class Fn>
  Status serveProject(ServerContext* ctx, const Req& req, const std::string& projectID, Fn work) {
    return serve(ctx, req, [&](const Call& call) {
      if (!call.seesProject(projectID)) return notFound("project " + projectID);
      return work(call);
    });
  }

  // One page of a list that is already filtered for the caller. A token is opaque to
  // clients; it names the list it continues (`list`: the method and its filter), so a
  // token of another list is refused.
  template <class Item>
  Status page(const std::vector<Item>& all, const v1::PageRequest& request, const std::string& list,
              google::protobuf::RepeatedPtrField<Item>& out, v1::PageResponse& response) const {
    const std::string prefix = list + "\n";
    size_t offset = 0;
    if (!request.page_token().empty()) {
      auto decoded = util::base64URLDecode(request.page_token());
      std::string digits =
          decoded && decoded->starts_with(prefix) ? decoded->substr(prefix.size()) : std::string();
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        return {StatusCode::INVALID_ARGUMENT, "page.page_token: invalid page token"};
      offset = std::stoul(digits);
    }
    // The schema sets no rule on page_size: anything but a positive size means the default.
    const size_t size =
        static_cast<size_t>(request.page_size() > 0 ? request.page_size() : pageSize);
    for (size_t i = offset; i < all.size() && i - offset < size; ++i) *out.Add() = all[i];
    if (offset < all.size() && all.size() - offset > size)
      response.set_next_page_token(util::base64URLEncode(prefix + std::to_string(offset + size)));
    response.set_total_count(static_cast<int32_t>(all.size()));
    return Status::OK;
  }

 private:
  // The bearer token, then the request log and the injected failures; on success
  // `subject` is the token's "sub".
  Status admit(ServerContext* ctx, const google::protobuf::Message& req, std::string& subject);
};

// The service families, each in a file of its own, in the order they are registered.
using Services = std::vector<std::unique_ptr<grpc::Service>>;
void addDirectoryServices(Core& core, Services& out);  // organizations, users, projects
void addKubernetesServices(Core& core, Services& out);
void addObjectStorageServices(Core& core, Services& out);  // buckets, users, access keys
void addDnsServices(Core& core, Services& out);

}  // namespace emulator
