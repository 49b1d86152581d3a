/*
 * Provides the per-request pieces that every service shares: the not-found status, project
 * visibility and the creator label for a Call, and Core::admit, which checks the bearer token
 * before logging the request or injecting a failure.
 */
#include "service_call.h"

#include "jwt.h"

namespace emulator {

Status notFound(const std::string& what) { return {StatusCode::NOT_FOUND, what + " not found"}; }

// A project with no member list counts the same as one the user does not belong to.
bool Call::seesProject(const std::string& projectID) const {
  auto it = store.members.find(projectID);
  return it != store.members.end() &&
         std::find(it->second.begin(), it->second.end(), user.id()) != it->second.end();
}

std::string Call::label() const { return user.email().empty() ? user.zitadel_id() : user.email(); }

Status Core::admit(ServerContext* ctx, const google::protobuf::Message& req, std::string& subject) {
  auto header = ctx->client_metadata().find("authorization");
  if (header == ctx->client_metadata().end())
    return {StatusCode::UNAUTHENTICATED, "missing bearer token"};
  std::string value(header->second.data(), header->second.size());
  // The scheme is compared case-insensitively against the lowercase literal, so "Bearer x" passes;
  // a header shorter than seven characters fails.
  if (value.size() < 7 || !std::equal(value.begin(), value.begin() + 7, "bearer ",
                                      [](char a, char b) { return std::tolower(a) == b; }))
    return {StatusCode::UNAUTHENTICATED, "missing bearer token"};
  auto claims =
      checkAccessToken(idp.key(), value.substr(7), idp.issuer(), idp.clientID(), unixNow());
  if (!claims) return {StatusCode::UNAUTHENTICATED, "invalid token: " + claims.error().message};
  if (idp.revoked(*claims)) return {StatusCode::UNAUTHENTICATED, "invalid token: grant revoked"};

  // Writing under the store mutex keeps lines from concurrent requests from interleaving.
  if (requestLog) {
    std::lock_guard lock(store.mutex);
    *requestLog << req.GetDescriptor()->full_name() << ' ' << req.ShortDebugString() << std::endl;
  }
  if (auto it = failing.find(req.GetDescriptor()->full_name()); it != failing.end()) {
    std::lock_guard lock(store.mutex);
    // A count of 0 means the failures are used up. A count of -1 is never decremented, so that
    // request type fails every time.
    if (it->second.times != 0) {
      if (it->second.times > 0) --it->second.times;
      return {it->second.code, "injected failure"};
    }
  }
  subject = claims->value("sub", "");
  return Status::OK;
}

}  // namespace emulator
