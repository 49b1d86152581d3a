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

// The unqualified name of a type as the compiler spells it ("ListZonesRequest"),
// known without the schema's reflection.
template <class T>
constexpr std::string_view typeName() {
  std::string_view signature = __PRETTY_FUNCTION__;  // "... [with T = vesk::api::v1::X; ...]"
  const size_t start = signature.find("T = ") + 4;
  signature = signature.substr(start, signature.find_first_of(";]", start) - start);
  return signature.substr(signature.rfind("::") + 2);
}

// Whether sending `request` again changes nothing: the services' Get, List,
// Export and Verify methods, and an import that only plans (dry run).
template <class Request>
Repeat repeatOf(const Request& request) {
  if constexpr (requires { request.dry_run(); }) {
    if (request.dry_run()) return Repeat::IfUnavailable;
  }
  constexpr std::string_view name = typeName<Request>();
  const bool reads = name.starts_with("Get") || name.starts_with("List") ||
                     name.starts_with("Export") || name.starts_with("Verify");
  return reads ? Repeat::IfUnavailable : Repeat::Never;
}

// One unary method of the stub that `stubOf` picks from a connection, through
// grpcCall; a read is repeated as repeatOf says. A request that cannot be
// encoded (a string that is not UTF-8) fails as the encoder refuses it, and is
// never sent.
template <class Stub, class Request, class Response>
std::expected<Response, util::Error> unaryCall(Context& ctx, Stub& (*stubOf)(client::Client&),
                                               Method<Stub, Request, Response> method,
                                               const Request& request,
                                               std::chrono::seconds timeout = kCallTimeout) {
  return grpcCall<Response>(
      ctx,
      [&](grpc::ClientContext& context, client::Client& api, Response& response) {
        if (auto encodable = client::MarshalCheck(request); !encodable.ok()) return encodable;
        return (stubOf(api).*method)(&context, request, &response);
      },
      timeout, repeatOf(request));
}

// The deadline of a call: kCallTimeout, unless a family gives `Request` one of its own.
template <class Request>
std::chrono::seconds callTimeout(const Request&) {
  return kCallTimeout;
}

// Defines the apiCall of method `M` (see api_call.h) on the stub that `stubOf`
// picks, of the service `Service`.
#define RIZEVEV_DEFINE_API_CALL(stubOf, Service, M)                                            \
  util::Result<vesk::api::v1::M##Response> apiCall(Context& ctx,                               \
                                                   const vesk::api::v1::M##Request& request) { \
    return unaryCall(ctx, stubOf, &Service::Stub::M, request, callTimeout(request));           \
  }

// Every entry of a list that the service may page: the first request as given,
// then the same request with page.page_token set to each non-empty
// next_page_token, until there is none. A token that comes back twice is an
// error, never an endless loop. `items` gives a response's entries.
template <class Stub, class Request, class Response, class ItemsOf>
auto listAll(Context& ctx, Stub& (*stubOf)(client::Client&), Method<Stub, Request, Response> method,
             Request request, const ItemsOf& items)
    -> std::expected<std::vector<std::decay_t<decltype(*items(Response()).begin())>>, util::Error> {
  std::vector<std::decay_t<decltype(*items(Response()).begin())>> all;
  std::set<std::string> seen;
  for (;;) {
    auto page = unaryCall(ctx, stubOf, method, request);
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
