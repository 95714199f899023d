// uRest against a local HTTPS server with the development certificate (its
// CA named as the request's CA file): the request's method, headers and
// body, redirects, statuses returned as responses, parameters, and transport
// failures as "Request Error".
#include <gtest/gtest.h>

#include <chrono>

#include "sales_api/rest.h"
#include "sales_api/rest_test_server.h"

namespace lumora::test {
namespace {

using TReply = TRestTestServer::TReply;

// Shared by every request in this file, so each one names the development CA file.
const TRestSecurity kDevCa{true, DevCaFile()};

TEST(Rest, PostsJsonWithTheFixedHeadersAndNoUserAgent) {
  TRestTestServer server([](const auto&) { return TReply{200, "OK", R"({"data":5})"}; });
  TRestResponse r = ExecuteRestRequest(TRestMethod::rmPOST, server.Url("/api/x"), {}, R"({"type":"result"})",
                                       kRestTimeoutMs, kDevCa);
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.StatusText, "OK");
  EXPECT_EQ(r.Content, R"({"data":5})");
  auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/x");
  EXPECT_EQ(seen[0].body, R"({"type":"result"})");
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("accept"), "*/*");
  EXPECT_EQ(header("accept-charset"), "UTF-8, *;q=0.8");
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("user-agent"), "<none>");
  EXPECT_EQ(header("expect"), "<none>");
}

// Error statuses come back as responses rather than exceptions. The last case has no reason phrase
// on the wire and expects the standard text for 500.
TEST(Rest, EveryStatusIsAResponseWithItsText) {
  const std::string html = "<html><body>Erro</body></html>";
  struct Case {
    TReply reply;
    const char* text;  // expected status text
  } cases[] = {{{500, "Internal Server Error", html, "text/html"}, "Internal Server Error"},
               {{503, "Service Unavailable", html, "text/html"}, "Service Unavailable"},
               {{400, "Bad Request", R"({"message":"x"})"}, "Bad Request"},
               {{204, "No Content", ""}, "No Content"},
               {{500, "", html, "text/html"}, "Internal Server Error"}};  // no reason phrase on the wire
  for (const Case& c : cases) {
    TRestTestServer server([&](const auto&) { return c.reply; });
    TRestResponse r = ExecuteRestRequest(TRestMethod::rmPOST, server.Url(), {}, "{}", kRestTimeoutMs, kDevCa);
    EXPECT_EQ(r.StatusCode, c.reply.status);
    EXPECT_EQ(r.StatusText, c.text);
    EXPECT_EQ(r.Content, c.reply.body);
  }
}

TEST(Rest, RedirectsAreFollowedWithTheBodyAndTheFinalAnswerCounts) {
  TRestTestServer* self = nullptr;
  // self is set after construction because the handler needs the server's own URL; no request
  // arrives before that assignment.
  TRestTestServer server([&self](const TRestTestServer::TRequest& req) {
    if (req.path == "/from") return TReply{302, "Found", "moved", "text/plain", self->Url("/to")};
    return TReply{201, "Created", req.method + " " + req.body, "text/plain"};
  });
  self = &server;
  TRestResponse r =
      ExecuteRestRequest(TRestMethod::rmPOST, server.Url("/from"), {}, R"({"a":1})", kRestTimeoutMs, kDevCa);
  EXPECT_EQ(r.StatusCode, 201);
  EXPECT_EQ(r.StatusText, "Created");
  // The reply body shows that the redirected request stayed a POST and kept its body.
  EXPECT_EQ(r.Content, R"(POST {"a":1})");
}

TEST(Rest, ParametersGoToQuerySegmentAndHeaders) {
  TRestTestServer server([](const TRestTestServer::TRequest& req) {
    auto h = req.headers.find("x-key");
    return TReply{200, "OK", req.method + " " + req.path + "|" + (h == req.headers.end() ? "" : h->second)};
  });
  // {id} becomes "a b" percent-encoded as a%20b, q is encoded as x%26y, raw marked true keeps
  // "1,2" unencoded, and X-Key goes out as a header unchanged. The GET sends none of the "ignored"
  // body.
  TRestResponse r = ExecuteRestRequest(TRestMethod::rmGET, server.Url("/item/{id}"),
                                       {{"id", "a b", TRestParamKind::pkURLSEGMENT},
                                        {"q", "x&y", TRestParamKind::pkGETorPOST},
                                        {"raw", "1,2", TRestParamKind::pkGETorPOST, true},
                                        {"X-Key", "v 1", TRestParamKind::pkHTTPHEADER}},
                                       "ignored", kRestTimeoutMs, kDevCa);
  EXPECT_EQ(r.Content, "GET /item/a%20b?q=x%26y&raw=1,2|v 1");
  EXPECT_EQ(server.Seen().at(0).body, "");
}

TEST(Rest, TransportFailuresAreRequestErrors) {
  TRestTestServer dropping([](const auto&) {
    TReply r;
    r.drop = true;
    return r;
  });
  TRestTestServer slow([](const auto&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return TReply{200, "OK", "late"};
  });
  // There are three failures: a refused connection on loopback port 9, a server that drops the
  // connection, and a reply that takes 700 ms against a 200 ms timeout.
  for (const std::string& url : {std::string("https://127.0.0.1:9/"), dropping.Url(), slow.Url()}) {
    try {
      ExecuteRestRequest(TRestMethod::rmPOST, url, {}, "{}", 200, kDevCa);
      ADD_FAILURE() << "no error for " << url;
    } catch (const ERestRequestError& e) {
      std::string what = e.what();
      EXPECT_EQ(what.rfind("Request Error ", 0), 0u) << what;
      // The message must carry detail after the fixed prefix.
      EXPECT_GT(what.size(), std::string("Request Error ").size()) << url;
    }
  }
}

}  // namespace
}  // namespace lumora::test
