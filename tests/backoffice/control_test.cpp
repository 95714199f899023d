// The control API: which behaviour answers which request, and what a
// control request may say.
#include <sys/stat.h>

#include "backoffice_fixture.h"
#include "behaviour.h"

namespace backoffice::test {
namespace {

using nlohmann::json;

// One object that sets every member, each read into its field.
TEST(ParseBehaviourTest, ReadsEveryMember) {
  TBehaviour b = ParseBehaviour(json::parse(
      R"({"status":500,"body":"<p>x</p>","content_type":"text/html","delay_ms":70000,"close_mid_answer":true})"));
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "<p>x</p>");
  EXPECT_EQ(b.content_type, "text/html");
  EXPECT_EQ(b.delay_ms, 70000);
  EXPECT_TRUE(b.close_mid_answer);
  EXPECT_FALSE(b.close);
  // No id is handed out for a 500 answer with a scripted body.
  EXPECT_FALSE(b.AssignsPaymentId());
}

TEST(ParseBehaviourTest, DefaultsAndDerivedValues) {
  TBehaviour empty = ParseBehaviour(json::object());
  EXPECT_EQ(empty.status, 200);
  // Without "body" the body stays unset, and the answer's text is decided when it is sent.
  EXPECT_FALSE(empty.body);
  EXPECT_EQ(empty.content_type, "application/json");
  EXPECT_TRUE(empty.AssignsPaymentId());
  // A JSON body other than text goes out as its compact text.
  EXPECT_EQ(ParseBehaviour(json::parse(R"({"body":{"data":77}})")).body, R"({"data":77})");
  // A redirect without a status is a 302.
  TBehaviour r = ParseBehaviour(json::parse(R"({"redirect_to":"/x"})"));
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(r.AssignsPaymentId());
  EXPECT_FALSE(ParseBehaviour(json::parse(R"({"status":204})")).AssignsPaymentId());
  EXPECT_FALSE(ParseBehaviour(json::parse(R"({"close":true})")).AssignsPaymentId());
  // In these rows, ids are handed out for 200 or 201 answers without a body, close or redirect. A
  // delay does not change that.
  EXPECT_TRUE(ParseBehaviour(json::parse(R"({"status":201,"delay_ms":5})")).AssignsPaymentId());
}

// Each text breaks one rule: not an object, an unknown member name, a wrong type, a status outside
// 200 to 599, a delay outside 0 to 600000 ms or not an integer, an empty redirect_to or one with a
// non-redirect status, both close kinds together, or close_mid_answer with a 204 or 302.
TEST(ParseBehaviourTest, RefusesWhatItCannotDo) {
  const char* bad[] = {
      "[]",
      R"("text")",
      R"({"stauts":500})",
      R"({"status":"500"})",
      R"({"status":199})",
      R"({"status":600})",
      R"({"delay_ms":-1})",
      R"({"delay_ms":600001})",
      R"({"delay_ms":1.5})",
      R"({"close":"yes"})",
      R"({"content_type":5})",
      R"({"redirect_to":""})",
      R"({"redirect_to":"/x","status":200})",
      R"({"close":true,"close_mid_answer":true})",
      R"({"close_mid_answer":true,"status":204})",
      R"({"close_mid_answer":true,"status":302})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(ParseBehaviour(json::parse(text)), BehaviourError) << text;
  }
}

// Queued answers are taken first in first out, and PushNext returns the queue length. The sticky
// answer repeats on every take after that. Default (200) applies only when neither is present, and
// src tells which one answered.
TEST(BehaviourBoardTest, QueuedBeforeStickyBeforeDefault) {
  TBehaviourBoard board;
  TBehaviour a, b, sticky;
  a.status = 400;
  b.status = 401;
  sticky.status = 500;
  board.SetSticky(sticky);
  EXPECT_EQ(board.PushNext(a), 1u);
  EXPECT_EQ(board.PushNext(b), 2u);
  TBehaviourSource src;
  EXPECT_EQ(board.Take(src).status, 400);
  EXPECT_EQ(src, TBehaviourSource::Next);
  EXPECT_EQ(board.Take(src).status, 401);
  EXPECT_EQ(board.Take(src).status, 500);
  EXPECT_EQ(src, TBehaviourSource::Sticky);
  EXPECT_EQ(board.Take(src).status, 500);
  board.ClearSticky();
  EXPECT_EQ(board.Take(src).status, 200);
  EXPECT_EQ(src, TBehaviourSource::Default);
  board.PushNext(a);
  board.SetSticky(sticky);
  // Reset drops both the queue and the sticky answer in one call.
  board.Reset();
  EXPECT_EQ(board.Take(src).status, 200);
  EXPECT_EQ(board.QueuedCount(), 0u);
}

// An array is queued in its order. The trace runs: 201 (body, no id), 400, sticky twice, then
// DELETE gives default id 1. After next+sticky+reset, default gives id 2. So registrations 0-1 are
// next, 2-3 are sticky and 4-5 are default.
TEST_F(BackOfficeTest, StickyAnswersUntilCleared) {
  ASSERT_NO_FATAL_FAILURE(Control("/control/sticky", R"({"status":500,"body":"fora do ar"})"));
  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"([{"status":201,"body":{"data":5}},{"status":400}])"));
  EXPECT_EQ(PostCallback("{}").status, 201);
  EXPECT_EQ(PostCallback("{}").status, 400);
  EXPECT_EQ(PostCallback("{}").body, "fora do ar");
  EXPECT_EQ(PostCallback("{}").body, "fora do ar");
  EXPECT_EQ(Https({.method = "DELETE", .url = Url("/control/sticky")}).status, 200);
  EXPECT_EQ(PostCallback("{}").body, R"({"data":1})");

  ASSERT_NO_FATAL_FAILURE(Control("/control/next", R"({"status":400})"));
  ASSERT_NO_FATAL_FAILURE(Control("/control/sticky", R"({"status":500})"));
  // Reset takes no body. An empty string is still posted with the JSON content type.
  ASSERT_NO_FATAL_FAILURE(Control("/control/reset", ""));
  EXPECT_EQ(PostCallback("{}").body, R"({"data":2})");
  nlohmann::json regs = Registrations();
  EXPECT_EQ(regs[0]["behaviour"], "next");
  EXPECT_EQ(regs[2]["behaviour"], "sticky");
  EXPECT_EQ(regs[4]["behaviour"], "default");
}

TEST_F(BackOfficeTest, BadControlRequestsAre400AndChangeNothing) {
  // Not JSON, a status out of range, and an array whose second element is bad. The whole array is
  // refused, not just that element.
  const char* bad[] = {"not json", R"({"status":42})", R"([{"status":400},{"bogus":true}])"};
  const std::vector<std::string> json_type = {"Content-Type: application/json"};
  for (const char* body : bad) {
    THttpAnswer a =
        Https({.method = "POST", .url = Url("/control/next"), .body = std::string(body), .headers = json_type});
    EXPECT_EQ(a.status, 400) << body;
    // Parses without throwing (false), so a non-JSON error answer fails the assertion instead of
    // ending the test.
    json j = json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << a.body;
    EXPECT_TRUE(j["message"].is_string()) << a.body;
    EXPECT_EQ(
        Https({.method = "POST", .url = Url("/control/sticky"), .body = std::string(body), .headers = json_type}).status,
        400);
  }
  // Nothing of the refused lists was queued, not even its good first element.
  EXPECT_EQ(PostCallback("{}").body, R"({"data":1})");
}

// What a page elsewhere can send without a preflight (a form, or fetch with
// text/plain), and any request naming another origin, changes nothing.
TEST_F(BackOfficeTest, ControlRequestsFromOtherOriginsOrNotJsonAreRefused) {
  // The back office's own origin: https, localhost and the fixture's port.
  const std::string own = "Origin: https://localhost:" + std::to_string(port_);
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    long status;
  };
  // Non-JSON types get 415 even from the own origin. A foreign or null origin gets 403 even with
  // JSON. An http origin with the right port also counts as foreign.
  const std::vector<Case> cases = {
      {"POST", "/control/sticky", {"Content-Type: text/plain"}, 415},
      {"POST", "/control/sticky", {"Content-Type: application/x-www-form-urlencoded"}, 415},
      {"POST", "/control/sticky", {"Content-Type: multipart/form-data; boundary=x"}, 415},
      {"POST", "/control/sticky", {"Content-Type: application/json", "Origin: https://evil.example"}, 403},
      {"POST", "/control/sticky", {"Content-Type: application/json", "Origin: null"}, 403},
      {"POST", "/control/sticky", {"Content-Type: text/plain", own}, 415},
      {"POST", "/control/reset", {"Content-Type: text/plain"}, 415},
      {"DELETE", "/control/sticky", {"Origin: https://evil.example"}, 403},
      {"GET", "/control/registrations", {"Origin: http://localhost:" + std::to_string(port_)}, 403},
  };
  for (const Case& c : cases) {
    THttpAnswer a = Https({.method = c.method, .url = Url(c.path), .body = std::string(R"({"status":503})"),
                           .headers = c.headers});
    // Every case has at least one header, so headers[0] exists.
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.headers[0];
    EXPECT_TRUE(json::parse(a.body, nullptr, false).contains("message")) << a.body;
  }
  // Had any refused request set the sticky 503, this callback would not get 200.
  EXPECT_EQ(PostCallback("{}").status, 200) << "no refused request set a behaviour";
  // The back office's own page, with JSON (charset allowed), is served.
  THttpAnswer ok = Https({.method = "POST", .url = Url("/control/sticky"), .body = std::string(R"({"status":503})"),
                          .headers = {"Content-Type: application/json; charset=utf-8", own}});
  // A charset parameter after application/json is accepted.
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(PostCallback("{}").status, 503);
}

TEST_F(BackOfficeTest, ItsFilesAreForItsOwnerOnly) {
  ASSERT_EQ(PostCallback("{}").body, R"({"data":1})");  // a registration and a payment id
  // The first callback has created both files. Each must allow only its owner to read and write.
  for (const char* name : {"registrations.jsonl", "last_payment_id"}) {
    struct stat st {};
    ASSERT_EQ(::stat((DataDir() + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // Files an older back office left readable are closed at start.
  ASSERT_EQ(::chmod((DataDir() + "registrations.jsonl").c_str(), 0644), 0);
  // Start must set the loosened file back to 0600.
  Restart();
  struct stat st {};
  ASSERT_EQ(::stat((DataDir() + "registrations.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace backoffice::test
