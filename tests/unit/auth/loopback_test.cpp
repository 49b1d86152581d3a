// The callback server's handling of requests, driven over raw sockets.
#include "auth/loopback.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ports.h"

namespace {

// Sends `request` and returns everything the server answers until it closes.
std::string exchange(int port, const std::string& request) {
  int fd = testsupport::connectLoopback(port);
  EXPECT_GE(fd, 0);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

TEST(LoopbackServer, ParsesFormsAndRefusesWhatItCannotRead) {
  auth::LoopbackServer server(
      [](const auth::CallbackRequest& req) {
        return auth::CallbackResponse{200, "text/plain; charset=utf-8",
                                      req.method + " " + req.path + " state=" + req.param("state") +
                                          " code=" + req.param("code"),
                                      ""};
      },
      [](const util::Error&) {});
  int port = testsupport::freeLoopbackPort();
  ASSERT_TRUE(server.start(port));

  const std::string form = "state=from+body&code=%41%2f";
  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // how the answer ends
  } cases[] = {
      {"query", "GET /callback?state=s%20t&code=c HTTP/1.1\r\nHost: x\r\n\r\n",
       "GET /callback state=s t code=c"},
      // The form's values come before the query's, as Go's FormValue has them.
      {"form body",
       "POST /callback?state=query HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; "
       "charset=utf-8\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       "POST /callback state=from body code=A/"},
      {"no request line", "\r\n\r\n", "\r\n\r\n400 Bad Request"},
      {"chunked body", "POST /callback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "\r\n\r\n400 Bad Request"},
      {"oversized head", "GET /" + std::string(auth::kMaxRequestHeadBytes, 'a'),
       "\r\n\r\n400 Bad Request"},
      {"oversized body",
       "POST /callback HTTP/1.1\r\nContent-Length: " +
           std::to_string(auth::kMaxRequestBodyBytes + 1) + "\r\n\r\n",
       "\r\n\r\n400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = exchange(port, c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(c.answer)) << answer;
  }
  server.stop();
}

}  // namespace
