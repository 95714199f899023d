// The sales callback as the service meets it: registrations with growing
// payment ids, refused tokens, and every scripted answer a test can ask for.
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "backoffice_fixture.h"
#include "token/jwt.h"

namespace backoffice::test {
namespace {

using nlohmann::json;

// The callback body most tests send. It is stored verbatim as a registration's "body".
const char kResult[] = R"({"type":"result","status":"approved","transaction_data":[{"sale_id":1}]})";

// In a fresh data folder the ids start at 1 and go up by one for each default callback. Each such
// callback is answered {"data":<id>}.
TEST_F(BackOfficeTest, ValidTokenIsRegisteredWithGrowingIds) {
  THttpAnswer first = PostCallback(kResult);
  THttpAnswer second = PostCallback(R"({"type":"result","n":2})");
  ASSERT_EQ(first.code, CURLE_OK);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"data":1})");
  EXPECT_EQ(first.Header("content-type"), "application/json");
  EXPECT_EQ(second.body, R"({"data":2})");

  json regs = Registrations();
  ASSERT_EQ(regs.size(), 2u);
  const json& r = regs[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/v1/sales/tef/callback/" + SalesToken());
  EXPECT_EQ(r["token"], SalesToken());
  EXPECT_EQ(r["body"], kResult);
  EXPECT_EQ(r["headers"]["accept"], "*/*");
  EXPECT_EQ(r["headers"]["accept-charset"], "UTF-8, *;q=0.8");
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
  // The stored headers are the request's own, with lower-case names. No peer-address entry is
  // added among them.
  EXPECT_FALSE(r["headers"].contains("remote_addr"));
  EXPECT_EQ(r["behaviour"], "default");
  EXPECT_EQ(r["answer_status"], 200);
  EXPECT_EQ(r["payment_id"], 1);
  // received_at is a UTC time with milliseconds, for example 2024-05-06T07:08:09.123Z in shape.
  EXPECT_TRUE(std::regex_match(r["received_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << r["received_at"];
  EXPECT_EQ(regs[1]["payment_id"], 2);
}

// Restart keeps the fixture's data folder. After ids 1 and 2, the next callback gets 3 and not 1
// again.
TEST_F(BackOfficeTest, PaymentIdsAndRegistrationsSurviveARestart) {
  EXPECT_EQ(PostCallback(kResult).body, R"({"data":1})");
  EXPECT_EQ(PostCallback(kResult).body, R"({"data":2})");
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(PostCallback(kResult).body, R"({"data":3})");
  json regs = Registrations();
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[2]["payment_id"], 3);
  // The file is JSON lines: one registration per line.
  std::string file = lumora::test::ReadFile(DataDir() + "registrations.jsonl");
  // Three registrations make three lines, so the count of newlines is 3.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
}

TEST_F(BackOfficeTest, RefusedTokensAreAnswered401AndNotStored) {
  const std::string refused[] = {
      lumora::GenerateJWT("another key of thirty-two bytes!"),  // wrong signature
      "not-a-token",                                            // one part
      "a.b.c.d.e",                                              // five parts
      "eyJhbGciOiJub25lIn0.e30.",                               // alg none
      SalesToken() + "x",                                       // signature altered
  };
  // Each refused token gets 401 and the fixed message, whatever made it invalid.
  for (const std::string& token : refused) {
    THttpAnswer a = PostCallback(kResult, token);
    ASSERT_EQ(a.code, CURLE_OK) << token;
    EXPECT_EQ(a.status, 401) << token;
    EXPECT_EQ(a.body, R"({"message":"Token de acesso inválido."})") << token;
  }
  EXPECT_TRUE(Registrations().empty());
  // No id was used up by the refusals.
  EXPECT_EQ(PostCallback(kResult).body, R"({"data":1})");
}

// One scripted answer per row: what the next callback gets.
struct AnswerCase {
  // One row of the table. Each callback first gets the queued `behaviour`, and then the answer and
  // the stored registration are checked against the other fields.
  const char* name;
  const char* behaviour;
  CURLcode code;               // CURLE_OK, or the transport failure curl reports
  long status;                 // when CURLE_OK
  const char* body;            // when CURLE_OK
  const char* content_type;    // when CURLE_OK and not empty
  // The expectations are held as JSON, so nullptr stands for a stored null: no id was handed out.
  json answer_status;          // as stored
  json payment_id;             // as stored
};

// Ids go up only where a row's payment_id is a number. "201 without body" gets 1 and "cut
// mid-answer" gets 2. The default callback after the loop therefore gets 3, and rows with a
// scripted body or an empty status get none.
TEST_F(BackOfficeTest, ScriptedAnswersReachTheClientAndAreStored) {
  const AnswerCase cases[] = {
      {"400 with message", R"({"status":400,"body":{"message":"Venda não encontrada"}})", CURLE_OK, 400,
       R"({"message":"Venda não encontrada"})", "application/json", 400, nullptr},
      {"500 with HTML", R"({"status":500,"body":"<html><body>Erro</body></html>","content_type":"text/html"})",
       CURLE_OK, 500, "<html><body>Erro</body></html>", "text/html", 500, nullptr},
      {"201 with data 77", R"({"status":201,"body":{"data":77}})", CURLE_OK, 201, R"({"data":77})",
       "application/json", 201, nullptr},
      {"204 empty", R"({"status":204})", CURLE_OK, 204, "", "", 204, nullptr},
      {"data not an integer", R"({"body":{"data":"12a"}})", CURLE_OK, 200, R"({"data":"12a"})",
       "application/json", 200, nullptr},
      {"201 without body hands out an id", R"({"status":201})", CURLE_OK, 201, R"({"data":1})",
       "application/json", 201, 1},
      {"503 without body", R"({"status":503})", CURLE_OK, 503, "", "", 503, nullptr},
      {"cut mid-answer", R"({"close_mid_answer":true})", CURLE_PARTIAL_FILE, 0, "", "", 200, 2},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Queues a one-shot behaviour, used by the next callback only.
    ASSERT_NO_FATAL_FAILURE(Control("/control/next", c.behaviour));
    THttpAnswer a = PostCallback(kResult);
    EXPECT_EQ(a.code, c.code) << curl_easy_strerror(a.code);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body, c.body);
      // An empty content_type skips the header check. The 204 and 503 rows send no body.
      if (*c.content_type) {
        EXPECT_EQ(a.Header("content-type"), c.content_type);
      }
    }
    // The registration is stored even when the client saw a transport failure. Its source is
    // recorded as "next".
    json last = Registrations().back();
    EXPECT_EQ(last["behaviour"], "next");
    EXPECT_EQ(last["answer_status"], c.answer_status);
    EXPECT_EQ(last["payment_id"], c.payment_id);
  }
  // Every one-shot answer was used once: the next callback is normal again.
  EXPECT_EQ(PostCallback(kResult).body, R"({"data":3})");
}

// A dropped connection leaves a registration with close set and null answer and id. The id was not
// used up, so the following callback still gets 1.
TEST_F(BackOfficeTest, CloseDropsTheConnectionWithoutAnswer) {
  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"close":true})"));
  THttpAnswer a = PostCallback(kResult);
  EXPECT_NE(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.body.empty());
  json last = Registrations().back();
  EXPECT_EQ(last["close"], true);
  EXPECT_TRUE(last["answer_status"].is_null());
  EXPECT_TRUE(last["payment_id"].is_null());
  EXPECT_EQ(PostCallback(kResult).body, R"({"data":1})");
}

// The client gives up after 300 ms while the server waits 600000 ms. Registrations()[0] is the
// delayed request: it is stored before its wait.
TEST_F(BackOfficeTest, DelayLongerThanTheClientWaitsIsATimeOut) {
  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"delay_ms":600000})"));
  THttpAnswer late = PostCallback(kResult, SalesToken(), 300);
  EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(late.code);
  // The server keeps serving others while one answer waits.
  THttpAnswer other = PostCallback(kResult);
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(Registrations()[0]["delay_ms"], 600000);
}

// Each abandoned request uses the default status and no body. It is given an id before its wait,
// so ids 1 to 12 are used up.
TEST_F(BackOfficeTest, AbandonedDelaysDoNotHoldTheServer) {
  // More abandoned waits than the server has worker threads: each must end
  // when its client hangs up, or the last request would never be served.
  const int kAbandoned = 12;
  for (int i = 0; i < kAbandoned; ++i) {
    ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"delay_ms":600000})"));
    EXPECT_EQ(PostCallback(kResult, SalesToken(), 300).code, CURLE_OPERATION_TIMEDOUT);
  }
  // A 60 s limit leaves room for the server to notice the abandoned clients before this request is
  // served.
  THttpAnswer served = PostCallback(kResult, SalesToken(), 60000);
  EXPECT_EQ(served.code, CURLE_OK) << curl_easy_strerror(served.code);
  // The abandoned requests were given ids 1 to 12 before their waits.
  EXPECT_EQ(served.body, R"({"data":13})");
}

// 200 ms is well under the client's default 30 s limit. The scripted body {"data":9} is sent as it
// is and no id is handed out.
TEST_F(BackOfficeTest, ShortDelayStillAnswers) {
  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"delay_ms":200,"status":201,"body":{"data":9}})"));
  THttpAnswer a = PostCallback(kResult);
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, R"({"data":9})");
}

// The client runs on its own thread with a 120 s limit. Eventually polls until the request is
// stored, which means the server is holding it in its delay. Stop then sends SIGTERM and requires
// exit status 0, and the client's connection must end in a failure.
TEST_F(BackOfficeTest, StopDuringADelayEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"delay_ms":600000})"));
  THttpAnswer a;
  std::thread client([&] { a = PostCallback(kResult, SalesToken(), 120000); });
  // Wait until the server holds the request, then stop it.
  EXPECT_TRUE(lumora::test::Eventually([&] { return !Registrations().empty(); }));
  Stop();  // expects exit status 0 within the bounded wait
  client.join();
  EXPECT_NE(a.code, CURLE_OK);
}

// One redirect scenario. `behaviours` are queued in order. The first answers the callback and the
// second, if any, answers the followed request.
struct RedirectCase {
  const char* name;
  std::vector<const char*> behaviours;
  bool keep_post;
  long final_status;
  const char* final_body;
  const char* final_method;  // of the stored follow-up request, "" when none
};

// Redirect answers hand out no id. Only the followed default requests take ids 1, 2 and 3.
// "redirect then 500" answers with the scripted body, and "/nowhere" gets a 404 without a stored
// follow-up.
TEST_F(BackOfficeTest, RedirectsAreFollowedAndTheFinalAnswerDecides) {
  const std::string token = SalesToken();
  const std::string landing = "/v1/sales/tef/redirected/" + token;
  const RedirectCase cases[] = {
      {"302 to the landing path, POST kept", {R"({"status":302})"}, true, 200, R"({"data":1})", "POST"},
      {"302 turned into GET by the client", {R"({"status":302})"}, false, 200, R"({"data":2})", "GET"},
      {"307 keeps POST", {R"({"status":307})"}, false, 200, R"({"data":3})", "POST"},
      {"redirect then 500", {R"({"status":302})", R"({"status":500,"body":"falhou"})"}, true, 500, "falhou", "POST"},
      {"redirect to a path that does not exist", {R"({"redirect_to":"/nowhere"})"}, true, 404, "", ""},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* b : c.behaviours) ASSERT_NO_FATAL_FAILURE(Control("/control/next", b));
    size_t before = Registrations().size();
    // keep_post makes curl resend POST after a 301, 302 or 303. Without it a 302 is followed with
    // GET, while a 307 keeps POST regardless.
    THttpCall call{.method = "POST", .url = CallbackUrl(token), .body = std::string(kResult),
                   .headers = {"Content-Type: application/json"}, .follow = true, .keep_post = c.keep_post};
    THttpAnswer a = Https(call);
    ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
    EXPECT_EQ(a.status, c.final_status);
    EXPECT_EQ(a.body, c.final_body);
    json regs = Registrations();
    ASSERT_GE(regs.size(), before + 1);
    // The first registration of each case is the redirect itself: a status of 300 or more and a
    // non-empty location.
    EXPECT_GE(regs[before]["answer_status"].get<int>(), 300);
    EXPECT_FALSE(regs[before]["location"].get<std::string>().empty());
    if (*c.final_method) {
      ASSERT_EQ(regs.size(), before + 2);
      EXPECT_EQ(regs[before + 1]["path"], landing);
      EXPECT_EQ(regs[before + 1]["method"], c.final_method);
      // Only a followed POST carries the body, so the body is compared only then.
      if (std::string(c.final_method) == "POST") {
        EXPECT_EQ(regs[before + 1]["body"], kResult);
      }
    } else {
      EXPECT_EQ(regs.size(), before + 1);
    }
  }
}

// redirect_to goes out as the Location header unchanged, with the scripted 301 in place of the
// default 302.
TEST_F(BackOfficeTest, RedirectAnswerCarriesLocation) {
  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"redirect_to":"https://elsewhere.example/x","status":301})"));
  THttpAnswer a = PostCallback(kResult);
  EXPECT_EQ(a.status, 301);
  EXPECT_EQ(a.Header("location"), "https://elsewhere.example/x");
}

}  // namespace
}  // namespace backoffice::test

namespace backoffice::test {
namespace {

// With the service's key file the back office checks the sales API token
// and signs the demo session tokens under that key, not the built-in one.
TEST_F(BackOfficeTest, TheKeyFileKeyChecksCallbacksAndSignsSessionTokens) {
  const std::string key_file = Dir() + "token.key";
  lumora::test::WriteFile(key_file, "chave-da-loja\n");
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  // Restarts on the same data folder with the extra arguments.
  ASSERT_NO_FATAL_FAILURE(Restart({"--token-key-file", key_file}));
  // The key file ends in a newline, yet a token signed with the text without it is accepted. The
  // line end is therefore not part of the key.
  EXPECT_EQ(PostCallback(kResult, lumora::GenerateJWT("chave-da-loja")).status, 200);
  EXPECT_EQ(PostCallback(kResult, SalesToken()).status, 401) << "the built-in key is refused";
  // Positional initialisation: method, then url.
  THttpAnswer issued = Https({"GET", Url("/token")});
  ASSERT_EQ(issued.status, 200);
  const std::string token = nlohmann::json::parse(issued.body)["token"];
  // The session token from /token must verify under the key file's key.
  EXPECT_EQ(lumora::VerifyJWT(token, "chave-da-loja").status, lumora::TTokenStatus::Verified);
}

}  // namespace
}  // namespace backoffice::test
