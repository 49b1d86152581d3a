// The frame every platform command goes through: a signed-in account first, the
// project in effect, then each API operation through grpcCall.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/grpcclient.h"
#include "api/status.h"
#include "auth/auth.h"
#include "cmd/context.h"
#include "config/config.h"
#include "util/text.h"

namespace cmd {

struct Platform {
  grpcclient::Client endpoint;
};

// The limit of one API operation, renewal of the session and the retry included.
inline constexpr std::chrono::seconds kCallTimeout{30};

// Succeeds only when an account is signed in; otherwise signs the user in
// (interactive terminals) or fails.
Result requireAuth(Context& ctx);

// The project in effect: --project-id, else the default project, else an
// interactive choice that becomes the default.
std::expected<std::string, Failure> resolveProjectID(Context& ctx);

// --project-id, else the default project; empty when there is neither.
std::string givenProjectID(Context& ctx);

// The start of every project-scoped command: requireAuth, then resolveProjectID.
std::expected<std::string, Failure> requireProject(Context& ctx);

// A failed operation as the command's "✗" line, "<context>: <cause>"; the cause
// carries the service's own text, so it is made safe to print.
inline std::unexpected<Failure> fatal(std::string_view context, const util::Error& cause) {
  return fatal(std::string(context) + ": " + util::safeText(cause.message, true));
}

// The lower-case word of a ResourceStatus ("ready"); an unknown number in digits.
std::string statusString(int status);

template <class Response>
using Operation = std::function<grpc::Status(grpc::ClientContext&, client::Client&, Response&)>;

// One API operation under a 30-second deadline (the completion deadline while
// completing) that also covers renewing the session and the second attempt.
// Every attempt connects afresh with the account's current access token and
// closes the connection afterwards.
template <class Response>
std::expected<Response, util::Error> grpcCall(Context& ctx, const Operation<Response>& operation) {
  const auto deadline =
      ctx.completionDeadline.value_or(std::chrono::system_clock::now() + kCallTimeout);
  config::Config& cfg = ctx.configuration;
  std::function<std::expected<Response, util::Error>()> attempt =
      [&]() -> std::expected<Response, util::Error> {
    const std::string token = cfg.Account ? cfg.Account->AccessToken : std::string();
    auto connected = ctx.platform->endpoint.Connect(token);
    if (!connected) return util::wrap("failed to create gRPC client", connected.error());
    auto& api = **connected;
    grpc::ClientContext context;
    context.set_deadline(deadline);
    Response response;
    grpc::Status status = operation(context, api, response);
    (void)api.Close();
    if (!status.ok()) return std::unexpected(api::StatusError(status));
    return response;
  };
  if (ctx.completionDeadline) {
    return auth::WithReauth<Response>([&] { return auth::RefreshAccessToken(cfg, deadline); },
                                      attempt);
  }
  return auth::WithReauth<Response>(cfg, ctx.err, attempt);
}

// Every entry of a list that the service may page: the first request as given,
// then the same request with page.page_token set to each non-empty
// next_page_token, until there is none. A token that comes back twice is an
// error, never an endless loop.
template <class Request, class Response, class Item>
std::expected<std::vector<Item>, util::Error> listAll(
    Context& ctx, Request request,
    const std::function<grpc::Status(grpc::ClientContext&, client::Client&, const Request&,
                                     Response&)>& call,
    const std::function<const google::protobuf::RepeatedPtrField<Item>&(const Response&)>& items) {
  std::vector<Item> all;
  std::set<std::string> seen;
  for (;;) {
    auto page = grpcCall<Response>(
        ctx, [&](grpc::ClientContext& context, client::Client& api, Response& response) {
          return call(context, api, request, response);
        });
    if (!page) return std::unexpected(page.error());
    for (const auto& item : items(*page)) all.push_back(item);
    const std::string& next = page->page().next_page_token();
    if (next.empty()) return all;
    if (!seen.insert(next).second) {
      return util::fail("the service repeated the page token " + util::goQuote(next));
    }
    request.mutable_page()->set_page_token(next);
  }
}

}  // namespace cmd
