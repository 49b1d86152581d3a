// The frame every platform command goes through: a signed-in account first, the
// project in effect, then each API operation through grpcCall.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "auth/auth.h"
#include "cmd/context.h"
#include "config/config.h"
#include "util/text.h"

namespace grpc {
class ClientContext;
class Status;
}  // namespace grpc

namespace cmd {

struct Platform {
  // Opens a connection whose every call carries `token`: to the API endpoint in
  // the program, to services of their own in tests.
  std::function<util::Result<std::unique_ptr<client::Client>>(const std::string& token)> connect;
  // Sign-in and renewal at the identity provider.
  auth::AuthConfig authConfig{};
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

using Call = std::function<grpc::Status(grpc::ClientContext&, client::Client&)>;

// Runs `call` under a 30-second deadline (the completion deadline while
// completing) that also covers renewing the session and the second attempt.
// Every attempt connects afresh with the account's current access token and
// closes the connection afterwards.
util::Result<void> callAPI(Context& ctx, const Call& call);

template <class Response>
using Operation = std::function<grpc::Status(grpc::ClientContext&, client::Client&, Response&)>;

// One API operation through callAPI; a second attempt starts from an empty response.
template <class Response>
std::expected<Response, util::Error> grpcCall(Context& ctx, const Operation<Response>& operation) {
  Response response;
  auto done = callAPI(ctx, [&](grpc::ClientContext& context, client::Client& api) {
    response.Clear();
    return operation(context, api, response);
  });
  if (!done) return std::unexpected(done.error());
  return response;
}

// Every entry of a list that the service may page: the first request as given,
// then the same request with page.page_token set to each non-empty
// next_page_token, until there is none. A token that comes back twice is an
// error, never an endless loop.
// `call` sends one request (context, api, request, response); `items` gives a
// response's entries.
template <class Request, class Response, class Item, class SendPage, class ItemsOf>
std::expected<std::vector<Item>, util::Error> listAll(Context& ctx, Request request,
                                                      const SendPage& call, const ItemsOf& items) {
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
