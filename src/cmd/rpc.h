// How the commands reach the platform API: grpcCall and the calls of one
// method. Only the API files of the command families (*_api.cpp) include this
// and the generated stubs, so that the commands themselves compile against the
// message types alone.
#pragma once

#include <grpcpp/client_context.h>

#include <chrono>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/status.h"
#include "cmd/frame.h"

namespace cmd {

// The limit of one API operation, renewal of the session and the retry included.
inline constexpr std::chrono::seconds kCallTimeout{30};

using Call = std::function<grpc::Status(grpc::ClientContext&, client::Client&)>;

// Whether a call may be sent again when the service could not take it: only a
// call that changes nothing may.
enum class Repeat { Never, IfUnavailable };

// What a family's method list (api.h) declares beside each method: a read may be
// repeated, a write is sent once.
namespace methodKind {
inline constexpr Repeat read = Repeat::IfUnavailable;
inline constexpr Repeat write = Repeat::Never;
}  // namespace methodKind

// Runs `call` under a deadline of `timeout` (the completion deadline while
// completing) that also covers renewing the session and the second attempt.
// Every attempt connects afresh with the account's current access token and
// closes the connection afterwards. A call that may be repeated and meets
// Unavailable (the service was unreachable, or the connection was cut before
// an answer) is sent up to twice more, after jittered pauses, within the same
// deadline.
util::Result<void> callAPI(Context& ctx, const Call& call,
                           std::chrono::seconds timeout = kCallTimeout,
                           Repeat repeat = Repeat::Never);

template <class Response>
using Operation = std::function<grpc::Status(grpc::ClientContext&, client::Client&, Response&)>;

// One API operation through callAPI; a second attempt starts from an empty response.
template <class Response>
std::expected<Response, util::Error> grpcCall(Context& ctx, const Operation<Response>& operation,
                                              std::chrono::seconds timeout = kCallTimeout,
                                              Repeat repeat = Repeat::Never) {
  Response response;
  auto done = callAPI(
      ctx,
      [&](grpc::ClientContext& context, client::Client& api) {
        response.Clear();
        return operation(context, api, response);
      },
      timeout, repeat);
  if (!done) return std::unexpected(done.error());
  return response;
}

template <class Stub, class Request, class Response>
using Method = grpc::Status (Stub::*)(grpc::ClientContext*, const Request&, Response*);

// One unary method of the stub that `stubOf` picks, through grpcCall; repeated
// as `repeat` declares it, or as a read when the request only plans (a dry run).
// A request that cannot be encoded (a string that is not UTF-8) fails as the
// encoder refuses it, and is never sent.
template <class Stub, class Request, class Response>
std::expected<Response, util::Error> unaryCall(Context& ctx, Stub& (*stubOf)(client::Client&),
                                               Method<Stub, Request, Response> method,
                                               const Request& request, Repeat repeat,
                                               std::chrono::seconds timeout = kCallTimeout) {
  if constexpr (requires { request.dry_run(); }) {
    if (request.dry_run()) repeat = Repeat::IfUnavailable;
  }
  return grpcCall<Response>(
      ctx,
      [&](grpc::ClientContext& context, client::Client& api, Response& response) {
        if (auto encodable = client::MarshalCheck(request); !encodable.ok()) return encodable;
        return (stubOf(api).*method)(&context, request, &response);
      },
      timeout, repeat);
}

// The deadline of a call: kCallTimeout, unless a family gives `Request` one of its own.
template <class Request>
std::chrono::seconds callTimeout(const Request&) {
  return kCallTimeout;
}

// Defines the apiCall of method `M` (see api_call.h) on the stub that `stubOf`
// picks, of the service `Service`; `kind` is methodKind::read or methodKind::write.
#define RIZEVEV_DEFINE_API_CALL(stubOf, Service, M, kind)                                      \
  util::Result<vesk::api::v1::M##Response> apiCall(Context& ctx,                               \
                                                   const vesk::api::v1::M##Request& request) { \
    return unaryCall(ctx, stubOf, &Service::Stub::M, request, methodKind::kind,                \
                     callTimeout(request));                                                    \
  }

// Every entry of a list that the service may page: the first request as given,
// then the same request with page.page_token set to each non-empty
// next_page_token, until there is none; each page is a read. A token that comes back twice is an
// error, never an endless loop. `items` gives a response's entries.
template <class Stub, class Request, class Response, class ItemsOf>
auto listAll(Context& ctx, Stub& (*stubOf)(client::Client&), Method<Stub, Request, Response> method,
             Request request, const ItemsOf& items)
    -> std::expected<std::vector<std::decay_t<decltype(*items(Response()).begin())>>, util::Error> {
  std::vector<std::decay_t<decltype(*items(Response()).begin())>> all;
  std::set<std::string> seen;
  for (;;) {
    auto page = unaryCall(ctx, stubOf, method, request, methodKind::read);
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
