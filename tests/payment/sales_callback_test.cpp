// The sales API registration against a local HTTPS server: the request URL
// and token, the answers that count as success and what each failure logs
// and writes into the result.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "payment_fixture.h"
#include "sales_api/rest.h"
#include "tef/clisitef/KaCliSiTefTef.h"
#include "token/jwt.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

// An approval as the result handler builds it, before its registration.
TOutcome SampleResult() {
  return TOutcome::Approval(
      "ok", *ParseJson(R"([{"sale_id":1,"payment_id":9,"operation":"credit"},{"sale_id":1}])"));
}

class SalesCallbackTest : public PaymentFixture {
 protected:
  // The test servers have the development certificate: the registrar names its CA.
  SalesCallbackTest() { Bind(); }
  std::string Utf8Log() const { return LogText(); }
  using TReply = TRestTestServer::TReply;
  // The server answers the callbacks with these replies, in order.
  void Serve(std::vector<TReply> replies) {
    replies_ = std::move(replies);
    server_ = std::make_unique<TRestTestServer>([this](const TRestTestServer::TRequest&) { return replies_.at(next_++); });
  }
  // The running "/transaction" works for company 42 with this sales API.
  void SetBase(const std::string& url) {
    payment_.reset();
    payment_.emplace(Op(), &Journal(), registrar_, TSaleContext{1, 42, url});
  }
  // Registers a sample result; the outcome and the first entry afterwards.
  std::pair<bool, std::string> Post() {
    TOutcome r = SampleResult();
    bool ok = payment_->PostSalesCallback(r);
    // The typed payment id is the one written into the entry.
    EXPECT_EQ(r.PaymentId(), std::optional<int64_t>(r.TransactionData()[0]["payment_id"].get<int64_t>()));
    return {ok, JsonWrite(r.TransactionData()[0])};
  }

  std::optional<TPayment> payment_;
  std::vector<TReply> replies_;
  std::atomic<size_t> next_{0};
  std::unique_ptr<TRestTestServer> server_;
};

TEST_F(SalesCallbackTest, PostsTheResultToTheCompletedUrlWithTheServiceToken) {
  Serve({{200, "OK", R"({"data":12})"}, {200, "OK", R"({"data":"13"})"}});
  SetBase(server_->Url("/api"));
  EXPECT_EQ(Post(), std::make_pair(true, std::string(R"({"sale_id":1,"operation":"credit","payment_id":12,"company_id":42})")));
  EXPECT_EQ(Post().second, R"({"sale_id":1,"operation":"credit","payment_id":13,"company_id":42})");

  auto seen = server_->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, seen[1].path) << "the same token for every registration";
  const std::string prefix = "/api/v1/sales/tef/callback/";
  ASSERT_EQ(seen[0].path.rfind(prefix, 0), 0u);
  TTokenCheck check = VerifyJWT(seen[0].path.substr(prefix.size()));
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_EQ(check.claims, "{}");
  EXPECT_EQ(seen[0].body,
            R"({"type":"result","status":"approved","message":"ok","transaction_data":[{"sale_id":1,"payment_id":9,)"
            R"("operation":"credit"},{"sale_id":1}]})")
      << "the approved form, before payment_id is set";
}

TEST_F(SalesCallbackTest, AnswersAndTheirOutcome) {
  struct Case {
    int status;
    const char* reason;
    const char* body;
    bool ok;
    const char* payment_id;
    const char* log;     // expected log line, empty: none
    const char* why;     // the reason of the failed operation's result
  } cases[] = {
      {201, "Created", R"({"data":77})", true, "77", "", ""},
      {204, "No Content", "", true, "0", "", ""},
      {200, "OK", R"({"other":1})", true, "0", "", ""},
      {200, "OK", "not json", true, "0", "", ""},
      {200, "OK", R"({"data":"12a"})", false, "0",
       "Erro ao registrar transação na API: Code: 200 - Resposta sem id de pagamento válido: \"12a\"",
       R"({"category":"sales_api","code":200,"text":"Resposta sem id de pagamento v\u00E1lido"})"},
      {202, "Accepted", R"({"data":1.5})", false, "0",
       "Erro ao registrar transação na API: Code: 202 - Resposta sem id de pagamento válido: 1.5",
       R"({"category":"sales_api","code":202,"text":"Resposta sem id de pagamento v\u00E1lido"})"},
      {400, "Bad Request", R"({"message":"Venda não encontrada"})", false, "0",
       "Erro ao registrar transação na API: Code: 400 - Message: Venda não encontrada",
       R"({"category":"sales_api","code":400,"text":"Venda n\u00E3o encontrada"})"},
      {500, "Internal Server Error", "<html><body>Erro</body></html>", false, "0",
       "Erro ao registrar transação na API: 500 - Internal Server Error",
       R"({"category":"sales_api","code":500,"text":"Internal Server Error"})"},
      {205, "Reset Content", "", false, "0", "Erro ao registrar transação na API: 205 - Reset Content",
       R"({"category":"sales_api","code":205,"text":"Reset Content"})"},
  };
  std::vector<TReply> replies;
  for (const Case& c : cases)
    replies.push_back({c.status, c.reason, c.body, *c.body == '<' ? "text/html" : "application/json"});
  Serve(replies);
  SetBase(server_->Url("/api/"));
  for (const Case& c : cases) {
    Op().Begin(TPaymentRequest{});
    auto [ok, entry] = Post();
    EXPECT_EQ(ok, c.ok) << c.status << " " << c.body;
    if (!c.ok) {
      EXPECT_EQ(JsonWrite(ReasonJson(Op().FailureReason())), c.why) << c.body;
    }
    EXPECT_EQ(entry, R"({"sale_id":1,"operation":"credit","payment_id":)" + std::string(c.payment_id) +
                         R"(,"company_id":42})")
        << c.body;
    if (*c.log) {
      EXPECT_NE(Utf8Log().find(c.log), std::string::npos) << c.log << "\n" << Utf8Log();
    }
  }
  EXPECT_TRUE(channel_.Sent().empty()) << "only a transport failure is reported at once";
}

TEST_F(SalesCallbackTest, TransportFailureIsLoggedAndReported) {
  SetBase("https://127.0.0.1:9");
  auto [ok, entry] = Post();
  EXPECT_FALSE(ok);
  EXPECT_EQ(entry, R"({"sale_id":1,"operation":"credit","payment_id":0,"company_id":42})");
  ASSERT_EQ(channel_.Sent().size(), 1u);
  std::optional<TJson> error = ParseJsonObject(channel_.Sent()[0]);
  ASSERT_TRUE(error);
  const std::string message = (*error)["message"];
  EXPECT_EQ(message.rfind("Erro ao registrar transação: Request Error ", 0), 0u) << message;
  const std::string detail = message.substr(std::string("Erro ao registrar transação: ").size());
  std::string log = Utf8Log();
  EXPECT_NE(log.find("Erro ao registrar transação na API: " + detail), std::string::npos) << log;
  EXPECT_NE(log.find(R"("payment_id":0,"company_id":42)"), std::string::npos) << "the result is logged";
  // The reason has no status (nothing answered) and the transport's text.
  EXPECT_EQ(JsonWrite(ReasonJson(Op().FailureReason())),
            TJsonWriter().Add("category", "sales_api").Add("text", detail).ToString());
}

// Registered, but the library could not confirm: the result is undone and
// says so.
TEST_F(SalesCallbackTest, ConfirmationRefusedAfterTheRegistration) {
  Serve({{200, "OK", R"({"data":5})"}});
  SetBase(server_->Url("/api/"));
  State().SetPodeCancelar(true);
  Script().confirm_result = false;
  TKaCliSiTefRespostasPendentes pendentes;
  // A payment (modality and host NSU): only money that moved is registered.
  auto payment = std::make_unique<TKaCliSiTefRespCliSiTef>();
  payment->GravaInformacao(100, "0100");
  payment->GravaInformacao(134, "000000123");
  payment->ConteudoToProperty();
  pendentes.Add(std::move(payment));
  payment_->KaCliSiTefDepoisConfirmarTransacoes(pendentes);
  std::vector<std::string> sent = channel_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The approval closed the cancellation window first.
  EXPECT_EQ(sent[0], R"({"type":"can_cancel","can_cancel":false,"final":true})");
  EXPECT_FALSE(State().RequestCancel());
  std::optional<TJson> result = ParseJsonObject(sent[1]);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "canceled");
  EXPECT_EQ(JsonWrite((*result)["reason"]), R"({"category":"confirmation","text":""})");
  EXPECT_EQ(server_->Seen().size(), 1u) << "registered once";
  EXPECT_EQ(Script().confirms, std::vector<bool>{true}) << "asked to confirm; nothing left to undo";
  EXPECT_EQ((*result)["transaction_data"][0]["payment_id"], 5);
}

// A self-signed certificate for 127.0.0.1 (key.pem, cert.pem in dir), as a
// partner's own server might have.
void MakeSelfSigned(const std::string& dir) {
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir + "key.pem' -out '" + dir +
                          "cert.pem' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The transport rules of the registration: each case is a registration that
// must fail (and so be undone) with its log line, or pass.
TEST_F(SalesCallbackTest, TransportRulesTable) {
  TempDir own;
  MakeSelfSigned(own.path());
  const std::string big(2 * 1024 * 1024, 'x');
  std::string exactly_1mib = R"({"data":5,"pad":")";
  exactly_1mib += std::string(1024 * 1024 - exactly_1mib.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exactly_1mib.size(), kRestMaxBodyBytes);

  struct Case {
    const char* name;
    TRestSecurity security;
    TRestTestServer::TTls tls;
    int redirects;        // answers 302 to the next path this many times, then the reply below
    bool redirect_to_http;
    std::string body;     // the final 200 answer
    bool ok;
    const char* log;      // part of the log line of a failure
    size_t requests;      // requests the server sees
  };
  TRestTestServer::TTls dev;
  TRestTestServer::TTls self_signed{own.path() + "cert.pem", own.path() + "key.pem"};
  TRestTestServer::TTls tls11;
  tls11.only_tls11 = true;
  const TRestSecurity dev_ca{true, DevCaFile()};
  const std::vector<Case> cases = {
      {"five redirects", dev_ca, dev, 5, false, R"({"data":3})", true, "", 6},
      {"six redirects", dev_ca, dev, 6, false, R"({"data":3})", false, "Request Error Maximum (5) redirects followed", 6},
      {"https to http", dev_ca, dev, 1, true, R"({"data":3})", false, "Request Error", 1},
      {"2 MiB answer", dev_ca, dev, 0, false, big, false, "Request Error resposta maior que 1048576 bytes", 1},
      {"1 MiB answer", dev_ca, dev, 0, false, exactly_1mib, true, "", 1},
      {"development CA not named", {}, dev, 0, false, R"({"data":3})", false, "Request Error", 0},
      {"self-signed without its file", dev_ca, self_signed, 0, false, R"({"data":3})", false, "Request Error", 0},
      {"self-signed named as CA file", {true, own.path() + "cert.pem"}, self_signed, 0, false,
       R"({"data":3})", true, "", 1},
      {"TLS 1.1 only", dev_ca, tls11, 0, false, R"({"data":3})", false, "Request Error", 0},
      {"verification off", {false, ""}, self_signed, 0, false, R"({"data":3})", true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registrar_.security = c.security;
    std::atomic<int> hops{0};
    int port = 0;
    TRestTestServer server(
        [&](const TRestTestServer::TRequest&) {
          if (hops < c.redirects) {
            ++hops;
            const std::string scheme = c.redirect_to_http ? "http" : "https";
            return TReply{302, "Found", "", "text/plain",
                          scheme + "://127.0.0.1:" + std::to_string(port) + "/hop" + std::to_string(hops.load())};
          }
          return TReply{200, "OK", c.body};
        },
        c.tls);
    port = server.Port();
    SetBase(server.Url("/api/"));
    const size_t log_before = Utf8Log().size();
    auto [ok, entry] = Post();
    EXPECT_EQ(ok, c.ok) << entry;
    const std::string log = Utf8Log().substr(log_before);
    if (!c.ok) {
      EXPECT_NE(log.find(std::string("Erro ao registrar transação na API: ") + c.log), std::string::npos) << log;
      EXPECT_NE(entry.find(R"("payment_id":0,"company_id":42)"), std::string::npos) << entry;
    } else {
      EXPECT_EQ(log, "") << "nothing logged for a registration that passed";
    }
    EXPECT_EQ(server.Seen().size(), c.requests);
  }
}

// The registrar's URL rule is asked before anything is sent: a URL it
// refuses is never posted, and the registration fails with the rule's text.
TEST_F(SalesCallbackTest, CallbackUrlsTheRegistrarRefusesAreNeverPosted) {
  Serve({{200, "OK", R"({"data":3})"}});
  const std::string allowed = server_->Url("/api/");
  std::vector<std::string> asked;
  registrar_.url_problem = [&](const std::string& url) -> std::string {
    asked.push_back(url);
    return url == allowed ? "" : "URL recusada.";
  };
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{"http://vendas.example/", false}, {allowed, true}, {allowed + "x", false}};
  for (const Case& c : cases) {
    SetBase(c.url);
    const size_t log_before = Utf8Log().size();
    EXPECT_EQ(Post().first, c.ok) << c.url;
    if (!c.ok) {
      EXPECT_NE(Utf8Log().substr(log_before).find("Erro ao registrar transação na API: URL recusada."),
                std::string::npos);
    }
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"http://vendas.example/", allowed, allowed + "x/"}))
      << "completed with its final slash";
  EXPECT_EQ(server_->Seen().size(), 1u);
  // Without a rule no URL is taken.
  registrar_.url_problem = nullptr;
  SetBase(allowed);
  EXPECT_FALSE(Post().first);
  EXPECT_EQ(server_->Seen().size(), 1u);
}

// A registrar without a usable key registers nothing.
TEST_F(SalesCallbackTest, NoUsableKeyRegistersNothing) {
  Serve({{200, "OK", R"({"data":3})"}});
  registrar_.key = TTokenKey{false, false, "", "arquivo ilegível"};
  SetBase(server_->Url("/api/"));
  EXPECT_FALSE(Post().first);
  EXPECT_TRUE(server_->Seen().empty());
  EXPECT_NE(Utf8Log().find("Chave de token do serviço indisponível. arquivo ilegível"), std::string::npos) << Utf8Log();
}

}  // namespace
}  // namespace lumora::test
