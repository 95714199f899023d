// Sessions over the real WebSocket with the stand-in TEF library: session
// start with the TEF set-up from the token's claims, its failures and what
// they leave behind, the session check, finish, and "/initialize".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "app/lumora_service.h"
#include "dispatch/dm_sitef.h"
#include "dispatch/security_settings.h"
#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "tef/clisitef/KaCliSiTefTef.h"
#include "token/jwt.h"

namespace lumora::test {
namespace {
namespace fs = std::filesystem;

// A wall clock the test sets; deadlines and time-outs keep running in real time.
class SetWallClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  // Only the monotonic reading comes from the real clock. Read time-outs such as Exchange's 20000
  // ms still elapse while the wall clock stays where the test set it.
  int64_t MonotonicMs() override { return real_.MonotonicMs(); }

 private:
  // The system clock, used for the monotonic reading only; Now stays with the ManualClock base.
  SystemClock real_;
};

// Builds a TDateTime from calendar parts through EncodeDateTime; the fixtures use it for their
// fixed starting wall time.
TDateTime Local(int year, int month, int day, int hour, int minute, int second, int ms) {
  DateParts p;
  // The comma operator lets the fields be assigned in one statement, in order from year to
  // millisecond.
  p.year = year, p.month = month, p.day = day, p.hour = hour, p.minute = minute, p.second = second,
  p.millisecond = ms;
  return EncodeDateTime(p);
}

std::string Error(const std::string& wire_text) { return R"({"type":"error","message":")" + wire_text + "\"}"; }
// Notice sent before the TEF library is set up again. It and kCleared begin with
// {"type":"message", so Exchange reads past them.
const std::string kStarting = R"({"type":"message","message":"Inicializando TEF...","options":[],"can_cancel":false})";
const std::string kCleared = R"({"type":"message","message":"","options":[],"can_cancel":false})";
// The reply to "/initialize" when the library is, or becomes, initialised.
const std::string kInitialized = R"({"type":"initialize","message":"Inicializado com sucesso."})";
// The reply for a session uuid that is unknown, already finished or already removed after expiry.
const std::string kInvalidSession = Error(R"(Sess\u00E3o inv\u00E1lida.)");

// Each test gets its own WebSocket connection, client_, opened after the base fixture has started
// the service.
class SessionE2ETest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    // A fatal failure in the base set-up leaves no service to connect to, so client_ stays null
    // and the test body is skipped by gtest.
    if (HasFatalFailure()) return;
    client_ = Connect();
  }

  // The library driver behind the service's TEF object; the pointer is dereferenced, so
  // DriverCliSiTef must find one.
  TKaCliSiTefCliSiTef& Driver() { return *DriverCliSiTef(Tef()); }

  // Claims as JSON text, with edits (remove or replace members).
  static std::string ClaimsJson(SessionClaims claims, const std::function<void(TJson&)>& edit = nullptr) {
    // An empty callback URL would be refused by the claim checks, so it is filled with a local
    // https URL. Edits then work on the parsed JSON, which lets a test drop members or give them
    // another type (sale_id as a number, exp as text).
    if (claims.callback_url.empty()) claims.callback_url = "https://127.0.0.1:9/";
    TJson json = *ParseJsonObject(claims.ToJson());
    if (edit) edit(json);
    return JsonWrite(json);
  }
  // Takes any token text, even a malformed one such as "a.b", so token parsing errors can be
  // reached.
  static std::string StartRequestFor(const std::string& token) {
    return TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", token).ToString();
  }
  // Signs the claims with the service's shared key, so the token itself is accepted and only the
  // claims are tested.
  static std::string StartRequest(const std::string& claims_json) {
    return StartRequestFor(GenerateJWT(SharedTokenKey(), claims_json));
  }
  // The type is a separate argument so a test can send a wrong-case value such as "Initialize" or
  // "Session".
  static std::string Request(const std::string& route, const std::string& uuid, const std::string& type) {
    return TJsonWriter().Add("route", route).Add("session_uuid", uuid).Add("type", type).ToString();
  }

  // Sends a request and reads every message up to the first one that is not
  // a notice (the reply).
  std::vector<std::string> Exchange(WssClient& client, const std::string& request) {
    // Every message read, notices included, in arrival order.
    std::vector<std::string> got;
    EXPECT_TRUE(client.SendText(request));
    // Waits up to 20 s for each message; a time-out ends the loop, so a missing reply shows as a
    // shorter vector rather than a hang.
    while (std::optional<std::string> text = client.ReadText(20000)) {
      got.push_back(*text);
      // rfind at position 0 is a prefix test. Notices ("type":"message") keep the loop going; the
      // first other message is the reply and ends it.
      if (text->rfind(R"({"type":"message")", 0) != 0) break;
    }
    return got;
  }
  // The same exchange on the fixture's own connection.
  std::vector<std::string> Exchange(const std::string& request) { return Exchange(*client_, request); }

  // A member of a reply, or "" when the reply is not a JSON object or lacks that member.
  static std::string Member(const std::string& reply, const std::string& name) {
    std::optional<TJson> json = ParseJsonObject(reply);
    return json && json->contains(name) ? (*json)[name].get<std::string>() : "";
  }

  bool DriverInitialised() { return Driver().Inicializado(); }
  // Counts matches that may overlap, since each search resumes one character after the last hit.
  // For example, "aa" occurs twice in "aaa".
  size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Writes the [Simulator] section of the TEF simulator's settings, for example ConfigResult,
  // which the simulator then reads on its next configuration call.
  void SetSimSetting(const std::string& key, const std::string& value) {
    TIniFile(SimSettingsPath()).WriteString("Simulator", key, value);
  }
  // Writes the [sitef] section of the service's ini in the test tree; tests change it before the
  // session start that should see it.
  void SetServiceSetting(const std::string& key, const std::string& value) {
    TIniFile(tree() + "SvcLumoraSiTef.ini").WriteString("sitef", key, value);
  }

  // The sale context a session keeps (all zero when there is no such session).
  static TSaleContext SessionSale(const std::string& uuid) {
    // Looks the session up in the live session table, so finished or expired sessions give the
    // zeroed context.
    std::shared_ptr<TSession> session = DmSitef->Sessions().GetSession(uuid);
    return session ? session->SaleContext() : TSaleContext{};
  }

  std::unique_ptr<WssClient> client_;
};

// ---- session start -------------------------------------------------------------------

class SessionStartE2ETest : public SessionE2ETest {
 protected:
  // Local wall time 2025-11-26 15:48:41.250. Declared before scoped_clock_ so that it exists when
  // scoped_clock_ installs it.
  SetWallClock clock_{Local(2025, 11, 26, 15, 48, 41, 250)};
  ScopedClock scoped_clock_{&clock_};
  // A -10800 s offset makes the start instant 18:48:41.250 UTC. The session reply's expiration, 30
  // minutes on, is then 19:18:41.250Z.
  SessionStartE2ETest() { clock_.SetUtcOffsetSeconds(-3 * 3600); }
};

TEST_F(SessionStartE2ETest, StartConfiguresTheLibraryAndAnswersTheSession) {
  SessionClaims claims;
  claims.sale_id = "1234";
  claims.company_id = "77";
  claims.additional_parameters = "A=1\r\nB=2";
  claims.operator_name = "maria";
  // A first start gives three messages: the "Inicializando TEF..." notice, the cleared notice and
  // the session reply.
  std::vector<std::string> got = Exchange(StartRequest(ClaimsJson(claims)));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], kStarting);
  EXPECT_EQ(got[1], kCleared);
  const std::string uuid = Member(got[2], "session_uuid");
  // The uuid is upper-case hexadecimal in 8-4-4-4-12 groups; the lower-case test below relies on
  // that.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << uuid;
  // The expiration is written in UTC with milliseconds. store_code and terminal_number are the
  // values the driver holds after set-up.
  EXPECT_EQ(got[2], R"({"type":"session","status":"created","message":"Sess\u00E3o criada com sucesso.",)"
                    R"("expiration":"2025-11-26T19:18:41.250Z","session_uuid":")" +
                        uuid + R"(","store_code":"00000000","terminal_number":"AG100900"})");

  // The library got the claims, the session the sale context.
  EXPECT_TRUE(DriverInitialised());
  EXPECT_EQ(Driver().EnderecoIP(), "127.0.0.1");
  EXPECT_EQ(Driver().Operador(), "maria");
  // The CRLF-separated additional_parameters claim reaches the driver as one entry per line.
  EXPECT_EQ(Driver().ParametrosAdicionais(), (std::vector<std::string>{"A=1", "B=2"}));
  // With qrcode_on_pinpad unset, the start sets this restriction; see
  // QrCodeOnThePinPadKeepsTheRestrictions.
  EXPECT_EQ(Driver().Restricoes(), "{DevolveStringQRCode=1}");
  EXPECT_EQ(Driver().PathDLL(), tree() + "dll/");
  EXPECT_TRUE(Driver().ModoServico());
  EXPECT_TRUE(Tef().ModoServico());
  TSaleContext sale = SessionSale(uuid);
  // sale_id and company_id arrive as strings in the claims and are kept as integers.
  EXPECT_EQ(sale.fVenda_Id, 1234);
  EXPECT_EQ(sale.fEmpresa_Id, 77);
  EXPECT_EQ(sale.fCallbackURL, "https://127.0.0.1:9/");
  EXPECT_NE(SimLog().find("AG100900"), std::string::npos);
  const std::string log = ServiceLog();
  // The start logs the set-up begin before its end, and the end appears only once in the log.
  EXPECT_LT(log.find("Inicializando CliSiTef..."), log.find("CliSiTef inicializado."));
  EXPECT_EQ(log.find("CliSiTef inicializado."), log.rfind("CliSiTef inicializado."));

  // The session opens the protected routes.
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInitialized});
}

TEST_F(SessionStartE2ETest, TerminalNumberComesFromTheSectionCodeAndThePointOfSale) {
  // The service's point-of-sale setting takes part in the terminal number together with the
  // claims' section code.
  SetServiceSetting("pdv_number", "345");
  SessionClaims claims;
  claims.secctional_code = "123456";
  std::vector<std::string> got = Exchange(StartRequest(ClaimsJson(claims)));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Member(got.back(), "terminal_number"), "AG123434") << got.back();
  // The terminal number in the reply is the one the driver was given.
  EXPECT_EQ(Driver().NumeroTerminal(), "AG123434");
}

// Starts on two connections at once: each reply carries the terminal number
// of its own claims (the driver's values are read while the start still
// holds the library, not after another start has set it up again).
TEST_F(SessionStartE2ETest, StartsOnTwoConnectionsAtOnceAnswerTheirOwnTerminal) {
  // Different section codes give different terminal numbers, so a reply carrying the other start's
  // value shows up as a mismatch.
  SessionClaims a, b;
  a.secctional_code = "1111";
  b.secctional_code = "2222";
  auto other = Connect();
  // Five rounds give the two concurrent starts several chances to interleave.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> got_a, got_b;
    // The other start runs on its own connection in a thread, while this thread runs the first;
    // join comes before any check reads got_b.
    std::thread start_b([&] { got_b = Exchange(*other, StartRequest(ClaimsJson(b))); });
    got_a = Exchange(StartRequest(ClaimsJson(a)));
    start_b.join();
    ASSERT_FALSE(got_a.empty());
    ASSERT_FALSE(got_b.empty());
    EXPECT_EQ(Member(got_a.back(), "terminal_number"), "AG111100") << got_a.back();
    EXPECT_EQ(Member(got_b.back(), "terminal_number"), "AG222200") << got_b.back();
  }
}

// Failures before the TEF set-up leave everything as it was.
TEST_F(SessionStartE2ETest, RefusedRequestsAndTokensChangeNothing) {
  const OffSchemaRequests refused;
  // Valid claims, used below as the payload of tokens whose header or key is wrong.
  const std::string good = ClaimsJson({});
  // A well-formed HS256 header, so the "another key" case fails on the signature alone.
  const std::string header = R"({"typ":"JWT","alg":"HS256"})";
  // A request and the single reply it must get.
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"route":"/session/start","type":"Session","token":"x"})",
       Error(R"(Configura\u00E7\u00E3o de entrada inv\u00E1lida: type diferente de \"session\".)")},
      {R"({"route":"/session/start","token":"x"})", Error("Campo type nao encontrado.")},
      {R"({"route":"/session/start","type":"session"})", Error("Campo token nao encontrado.")},
      {StartRequestFor("a.b"), Error("Malformed Compact Serialization")},
      {StartRequestFor("a.b.c.d.e"),
       Error("Compact Serialization appears to be a JWE Token wich is not (yet) supported")},
      {StartRequestFor("a.b.c"), Error(R"(Dados de sess\u00E3o inv\u00E1lidos.)")},
      {StartRequestFor(SignJWS(TJwsAlgorithm::HS256, SharedTokenKey(), R"({"alg":"none"})", good)),
       Error(R"(Dados de sess\u00E3o inv\u00E1lidos.)")},
      {StartRequestFor(SignJWS(TJwsAlgorithm::HS256, "another key", header, good)),
       Error(R"(Acesso n\u00E3o autorizado.)")},
      // Expired (past the minute of clock skew), not yet valid, or a time claim that is no number.
      {StartRequest(ClaimsJson({}, [](TJson& j) { j["exp"] = UnixNow() - 61; })), Error(R"(Acesso n\u00E3o autorizado.)")},
      {StartRequest(ClaimsJson({}, [](TJson& j) { j["nbf"] = UnixNow() + 3600; })),
       Error(R"(Acesso n\u00E3o autorizado.)")},
      {StartRequest(ClaimsJson({}, [](TJson& j) { j["exp"] = "amanh\u00E3"; })), Error(R"(Acesso n\u00E3o autorizado.)")},
  };
  // A one-element reply means the start failed before any "Inicializando TEF..." notice.
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request), std::vector<std::string>{c.reply}) << c.request;
  }
  // No session, no library set-up, no store code and no sale context remain. Token failures are
  // also not logged as session-start errors, unlike the claim failures in the next test.
  EXPECT_EQ(DmSitef->Sessions().Count(), 0u);
  EXPECT_FALSE(DriverInitialised());
  EXPECT_EQ(Driver().CodigoLoja(), "");
  EXPECT_EQ(DmSitef->Operation().LastSale().fVenda_Id, 0);
  EXPECT_EQ(ServiceLog().find("Erro ao iniciar sess"), std::string::npos);
}

// Every claim is checked before anything is set up: a refused start leaves
// the library, its gateway file, its control folder and the open sessions
// exactly as they were (the reply comes without any "Inicializando TEF...").
TEST_F(SessionStartE2ETest, ClaimFailuresChangeNothing) {
  // With a gateway host set, the TLS start below writes CONFITLS.INI, so there is a file whose
  // bytes can be compared afterwards.
  SetServiceSetting("tls_gateway_host", "gw.example.test");
  const std::string control = tree() + "CliSiTef/NaoExcluirControleCliSiTef";
  const std::string confitls = tree() + "dll/CONFITLS.INI";
  // A session opened before the refused starts; its sale context (5, 6, a.example) must survive
  // each of them.
  SessionClaims open;
  open.sale_id = "5", open.company_id = "6", open.callback_url = "https://a.example/";
  open.connection_type = "TLS";
  const std::string uuid = StartSession(*client_, open);
  ASSERT_FALSE(uuid.empty());
  // A control folder with a known file. A rename or clean-up of the folder would make ReadFile
  // below see something other than "000042".
  fs::create_directories(control);
  WriteFile(control + "/nsu", "000042");
  // Snapshots of the gateway file, the simulator log and the driver's address and terminal, taken
  // after the valid start.
  const std::string confitls_before = ReadFile(confitls);
  const std::string sim_log_before = SimLog();
  const std::string address = Driver().EnderecoIP(), terminal = Driver().NumeroTerminal();
  // Another gateway registration, address, terminal and parameters, as a
  // hostile page would choose them, with each claim failure below.
  auto hostile = [](TJson& j) {
    // Applied before each case's own edit. Any of these values reaching the driver, the gateway
    // file or the log would show that set-up began before the claim failure.
    j["registration_token"] = "HOSTILE-TOKEN";
    j["ip_address"] = "203.0.113.9";
    j["secctional_code"] = "6666";
    j["additional_parameters"] = "[Hostil=1]";
  };
  const char* const kBadUrl =
      R"(URL de callback inv\u00E1lida (callback_url): use https, ou http somente para o endere\u00E7o local.)";
  const std::string kBadUrlLog =
      "Erro ao iniciar sessão: URL de callback inválida (callback_url): use https, ou http somente para o endereço local.";
  // The claim edit, and the failure expected in the reply and in the log.
  struct Case {
    std::function<void(TJson&)> edit;
    std::string reply;  // wire form
    std::string log;    // UTF-8
  } cases[] = {
      // The first failing claim in the documented order is the one named.
      {[](TJson& j) { j.erase("operator"); j.erase("sale_id"); }, Error("Campo operator nao encontrado."),
       "Erro ao iniciar sessão: Campo operator nao encontrado."},
      {[](TJson& j) { j.erase("secctional_code"); j.erase("ip_address"); },
       Error("Campo secctional_code nao encontrado."), "Erro ao iniciar sessão: Campo secctional_code nao encontrado."},
      {[](TJson& j) { j.erase("ip_address"); j["sale_id"] = 0; }, Error("Campo ip_address nao encontrado."),
       "Erro ao iniciar sessão: Campo ip_address nao encontrado."},
      {[](TJson& j) { j.erase("additional_parameters"); }, Error("Campo additional_parameters nao encontrado."),
       "Erro ao iniciar sessão: Campo additional_parameters nao encontrado."},
      {[](TJson& j) { j["sale_id"] = "0"; j["company_id"] = 9; }, Error(R"(ID de venda n\u00E3o informado.)"),
       "Erro ao iniciar sessão: ID de venda não informado."},
      {[](TJson& j) { j["sale_id"] = -4; j["company_id"] = 8; }, Error(R"(ID de venda n\u00E3o informado.)"),
       "Erro ao iniciar sessão: ID de venda não informado."},
      {[](TJson& j) { j["sale_id"] = "abc"; }, Error(R"('abc' n\u00E3o \u00E9 um valor inteiro v\u00E1lido)"),
       "Erro ao iniciar sessão: 'abc' não é um valor inteiro válido"},
      {[](TJson& j) { j["sale_id"] = 0; j["company_id"] = "x"; }, Error(R"('x' n\u00E3o \u00E9 um valor inteiro v\u00E1lido)"),
       "Erro ao iniciar sessão: 'x' não é um valor inteiro válido"},
      {[](TJson& j) { j["sale_id"] = 12; j["company_id"] = 13; j.erase("callback_url"); },
       Error("Campo callback_url nao encontrado."), "Erro ao iniciar sessão: Campo callback_url nao encontrado."},
      // Blanks only (a tab, a control character, is refused before anything is set up).
      {[](TJson& j) { j["sale_id"] = 14; j["company_id"] = 15; j["callback_url"] = "   "; },
       Error(R"(URL de callback n\u00E3o informada.)"), "Erro ao iniciar sessão: URL de callback não informada."},
      // Registrations only over https, or http to this machine.
      {[](TJson& j) { j["callback_url"] = "http://vendas.example/"; }, Error(kBadUrl), kBadUrlLog},
      {[](TJson& j) { j["callback_url"] = " http://10.0.0.5:8080/"; }, Error(kBadUrl), kBadUrlLog},
      {[](TJson& j) { j["callback_url"] = "gopher://127.0.0.1:25/_HELO"; }, Error(kBadUrl), kBadUrlLog},
      {[](TJson& j) { j["callback_url"] = "file:///etc/passwd"; }, Error(kBadUrl), kBadUrlLog},
      {[](TJson& j) { j["callback_url"] = "ftp://127.0.0.1/"; }, Error(kBadUrl), kBadUrlLog},
      {[](TJson& j) { j["callback_url"] = "vendas.example/api"; },
       Error(R"(URL de callback inv\u00E1lida (callback_url).)"),
       "Erro ao iniciar sessão: URL de callback inválida (callback_url)."},
  };
  // Each start carries the open session's claims, then the hostile values, then one case's edit.
  for (const Case& c : cases) {
    std::vector<std::string> got = Exchange(StartRequest(ClaimsJson(open, [&](TJson& j) {
      hostile(j);
      c.edit(j);
    })));
    // Exactly one message: the error came before any set-up notice.
    EXPECT_EQ(got, std::vector<std::string>{c.reply});
    EXPECT_NE(ServiceLog().find(c.log), std::string::npos) << c.log;
    // The refused start opened no session and touched none of the open session's sale context.
    EXPECT_EQ(DmSitef->Sessions().Count(), 1u) << c.reply;
    TSaleContext sale = SessionSale(uuid);
    EXPECT_EQ(sale.fVenda_Id, 5) << c.reply;
    EXPECT_EQ(sale.fEmpresa_Id, 6) << c.reply;
    EXPECT_EQ(sale.fCallbackURL, "https://a.example/") << c.reply;
    // Nothing of the library's configuration moved.
    EXPECT_EQ(ReadFile(confitls), confitls_before) << c.reply;
    EXPECT_EQ(ReadFile(control + "/nsu"), "000042") << c.reply;
    EXPECT_EQ(Driver().EnderecoIP(), address) << c.reply;
    EXPECT_EQ(Driver().NumeroTerminal(), terminal) << c.reply;
    EXPECT_EQ(Driver().TextoParametrosAdicionais().find("Hostil"), std::string::npos) << c.reply;
    EXPECT_EQ(SimLog(), sim_log_before) << c.reply;
  }
  // None of the hostile values was written to the service log.
  EXPECT_EQ(ServiceLog().find("HOSTILE"), std::string::npos);
  // The control folder was never set aside, since no start got as far as the registration token.
  EXPECT_EQ(Occurrences(ServiceLog(), "Pasta de controle do SiTef renomeada"), 0u);
  EXPECT_EQ(DmSitef->Operation().LastSale().fVenda_Id, 0) << "no operation has taken a context";
  // The library is still initialised by the start made before the loop.
  EXPECT_TRUE(DriverInitialised());
  // The front end's next start runs with its own configuration.
  EXPECT_FALSE(StartSession(*client_, open).empty());
  EXPECT_EQ(ReadFile(confitls), confitls_before);
}

TEST_F(SessionStartE2ETest, HttpsAndLocalHttpCallbackUrlsAreAccepted) {
  // Accepted: https in any letter case; http only to a loopback address (any 127.x.x.x, localhost
  // in any case, or [::1]), with or without a port.
  for (const char* url : {"https://vendas.example/", "HTTPS://vendas.example:8443/api", "http://127.0.0.1:8080/",
                          "http://127.1.2.3/", "http://localhost:9/", "http://LocalHost/", "http://[::1]:9/"}) {
    SessionClaims claims;
    claims.callback_url = url;
    const std::string uuid = StartSession(*client_, claims);
    // The URL is stored exactly as sent, letter case included.
    EXPECT_EQ(SessionSale(uuid).fCallbackURL, url);
  }
}

TEST_F(SessionStartE2ETest, CallbackUrlKeepsItsBlanksAndClaimsPassThroughWindows1252) {
  std::vector<std::string> got = Exchange(StartRequest(ClaimsJson({}, [](TJson& j) {
    // A three-byte and a four-byte UTF-8 sequence after a leading blank.
    j["callback_url"] = " https://vendas.example/\xE2\x82\xAC\xF0\x9F\x98\x80/";
    // A leading blank before the digits and a whole-valued number (7.0) are both accepted as
    // integers.
    j["sale_id"] = " 42";
    j["company_id"] = 7.0;
  })));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Member(got.back(), "status"), "created") << got.back();
  TSaleContext sale = SessionSale(Member(got.back(), "session_uuid"));
  // The leading blank is kept; the three-byte sequence comes back unchanged and the four-byte one
  // as a single "?".
  EXPECT_EQ(sale.fCallbackURL, " https://vendas.example/\xE2\x82\xAC?/");
  EXPECT_EQ(sale.fVenda_Id, 42);
  EXPECT_EQ(sale.fEmpresa_Id, 7);
}

TEST_F(SessionStartE2ETest, TwoStartsGiveTwoSessionsEachWithItsOwnSaleContext) {
  SessionClaims first, second;
  first.sale_id = "10", first.company_id = "20", first.callback_url = "https://a.example/";
  second.sale_id = "11", second.company_id = "21", second.callback_url = "https://b.example/";
  const std::string uuid1 = StartSession(*client_, first);
  // The second start uses a second connection, so each connection holds its own session.
  auto other = Connect();
  const std::string uuid2 = StartSession(*other, second);
  ASSERT_FALSE(uuid1.empty());
  ASSERT_FALSE(uuid2.empty());
  EXPECT_NE(uuid1, uuid2);
  EXPECT_EQ(Exchange(Request("/initialize", uuid1, "initialize")), std::vector<std::string>{kInitialized});
  EXPECT_EQ(Exchange(*other, Request("/initialize", uuid2, "initialize")), std::vector<std::string>{kInitialized});
  // A session is not tied to the connection that opened it.
  EXPECT_EQ(Exchange(*other, Request("/initialize", uuid1, "initialize")), std::vector<std::string>{kInitialized});
  // The second start changed nothing of the first session's sale.
  TSaleContext sale1 = SessionSale(uuid1), sale2 = SessionSale(uuid2);
  EXPECT_EQ(sale1.fVenda_Id, 10);
  EXPECT_EQ(sale1.fEmpresa_Id, 20);
  EXPECT_EQ(sale1.fCallbackURL, "https://a.example/");
  EXPECT_EQ(sale2.fVenda_Id, 11);
  EXPECT_EQ(sale2.fEmpresa_Id, 21);
  EXPECT_EQ(sale2.fCallbackURL, "https://b.example/");
}

// ---- session check and finish --------------------------------------------------------

TEST_F(SessionStartE2ETest, SessionCheckIsExactAndEndsAtTheExpiryInstant) {
  // Read before the start, while the clock is still at its set value, so it is the instant the
  // session's lifetime counts from.
  const TDateTime start = clock_.Now();
  const std::string uuid = StartSession(*client_);
  ASSERT_FALSE(uuid.empty());
  std::string lower = uuid;
  // The uuid is upper case. Lowering it gives a different key, and the check refuses it: uuids are
  // compared exactly.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Exchange(Request("/initialize", lower, "initialize")), std::vector<std::string>{kInvalidSession});
  {
    // Held for this block only, around a request that lacks session_uuid.
    const OffSchemaRequests refused;
    EXPECT_EQ(Exchange(R"({"route":"/initialize","type":"initialize"})"),
              std::vector<std::string>{Error("Campo session_uuid nao encontrado.")});
  }

  // TDateTime counts days, so seconds are divided by 86400; 1799.999 s is one millisecond before
  // expiry and the session still answers.
  clock_.Set(start + 1799.999 / 86400.0);
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInitialized});
  // At the expiry instant itself the session is reported expired and removed. The next request
  // therefore gets "invalid session", and the session count drops to 0.
  clock_.Set(start + kSessionLifetimeSeconds / 86400.0);
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")),
            std::vector<std::string>{Error(R"(Sess\u00E3o expirada.)")});
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInvalidSession});
  EXPECT_EQ(DmSitef->Sessions().Count(), 0u);
}

TEST_F(SessionStartE2ETest, FinishClosesTheSession) {
  const std::string uuid = StartSession(*client_);
  ASSERT_FALSE(uuid.empty());
  {
    // Held for this block only. A wrong-case type and a missing type are refused, and the session
    // still works afterwards.
    const OffSchemaRequests refused;
    EXPECT_EQ(Exchange(Request("/session/finish", uuid, "Session")),
              std::vector<std::string>{Error("Campo type diferente de session.")});
    EXPECT_EQ(Exchange(TJsonWriter().Add("route", "/session/finish").Add("session_uuid", uuid).ToString()),
              std::vector<std::string>{Error("Campo type nao encontrado.")});
  }
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInitialized});

  EXPECT_EQ(Exchange(Request("/session/finish", uuid, "session")),
            std::vector<std::string>{
                R"({"type":"session","status":"finished","message":"Sess\u00E3o finalizada com sucesso."})"});
  // After a finish, the same uuid is unknown to every route.
  EXPECT_EQ(Exchange(Request("/session/finish", uuid, "session")), std::vector<std::string>{kInvalidSession});
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInvalidSession});
  // Finishing leaves the TEF set-up alone; the sale context went with the session.
  EXPECT_TRUE(DriverInitialised());
  EXPECT_EQ(DmSitef->Sessions().GetSession(uuid), nullptr);
}

// ---- TEF set-up ----------------------------------------------------------------------

TEST_F(SessionStartE2ETest, TlsGatewayFileAndControlFolderFollowTheRegistrationToken) {
  SetServiceSetting("tls_gateway_host", "gw.example.test");
  const std::string control = tree() + "CliSiTef/NaoExcluirControleCliSiTef";
  const std::string confitls = tree() + "dll/CONFITLS.INI";
  // The control folder's name with the clock's time appended in ddmmyyyyhhnnss form; this is where
  // the service sets the folder aside.
  auto dated = [&](TDateTime t) { return control + "-" + FormatDateTime("ddmmyyyyhhnnss", t); };
  SessionClaims tls;
  tls.connection_type = "TLS";

  // A new token: logged, the file written, the control folder set aside.
  fs::create_directories(control);
  WriteFile(control + "/first", "1");
  // The wall clock stands still, so t1 is also the time the start itself reads when it names the
  // folder.
  const TDateTime t1 = clock_.Now();
  const std::string uuid = StartSession(*client_, tls);
  ASSERT_FALSE(uuid.empty());
  // The log shows a registration token's last four characters only.
  EXPECT_NE(ServiceLog().find("Alterou Token de Registro SiTef de \"\" para \"****EN-1\""), std::string::npos);
  // The gateway file is rewritten whole from the service's host setting and the claim's token,
  // with CRLF line ends.
  EXPECT_EQ(ReadFile(confitls),
            "[ConfiguracaoTLS]\r\nTipoComunicacaoExterna=TLSGWP\r\nURLTLS=gw.example.test\r\nTokenRegistro=TOKEN-1\r\n");
  EXPECT_TRUE(fs::exists(dated(t1) + "/first"));
  EXPECT_NE(ServiceLog().find("Pasta de controle do SiTef renomeada para: " + dated(t1)), std::string::npos);
  EXPECT_TRUE(DmSitef->Sessions().GetSession(uuid)->FTLSConnection);
  // The TLS claims' two CNPJs reach the TEF object and are appended to the additional parameters
  // as ParmsClient.
  EXPECT_EQ(Tef().CNPJLoja(), "12345678000190");
  EXPECT_EQ(Tef().CNPJQuorlin(), "98765432000110");
  EXPECT_NE(Driver().TextoParametrosAdicionais().find("[ParmsClient=1=12345678000190;2=98765432000110];"),
            std::string::npos);

  // The same token: no change logged, the folder stays.
  fs::create_directories(control);
  WriteFile(control + "/second", "2");
  // Five seconds later a rename would have a new dated name; that name stays absent because an
  // unchanged token leaves the folder where it is.
  clock_.AdvanceMs(5000);
  ASSERT_FALSE(StartSession(*client_, tls).empty());
  EXPECT_EQ(Occurrences(ServiceLog(), "Alterou Token de Registro"), 1u);
  EXPECT_EQ(Occurrences(ServiceLog(), "Pasta de controle do SiTef renomeada"), 1u);
  EXPECT_TRUE(fs::exists(control + "/second"));
  EXPECT_FALSE(fs::exists(dated(clock_.Now())));

  // Another token while the dated name is taken: the move is passed over.
  clock_.AdvanceMs(5000);
  // The dated name the next start would use is taken in advance.
  fs::create_directories(dated(clock_.Now()));
  tls.registration_token = "TOKEN-2";
  ASSERT_FALSE(StartSession(*client_, tls).empty());
  const std::string log = ServiceLog();
  // The change from TOKEN-1 to TOKEN-2 is logged with both values masked, and no full token ever
  // reaches the log.
  EXPECT_NE(log.find("Alterou Token de Registro SiTef de \"****EN-1\" para \"****EN-2\""), std::string::npos);
  EXPECT_EQ(log.find("TOKEN-"), std::string::npos);
  // The move is skipped without a log line, the folder keeps its contents, and the new token is
  // still written to the gateway file.
  EXPECT_EQ(Occurrences(log, "Pasta de controle do SiTef renomeada"), 1u);
  EXPECT_EQ(log.find("Não foi possível renomear"), std::string::npos);
  EXPECT_TRUE(fs::exists(control + "/second"));
  EXPECT_FALSE(fs::exists(dated(clock_.Now()) + "/second"));
  EXPECT_NE(ReadFile(confitls).find("TokenRegistro=TOKEN-2\r\n"), std::string::npos);
}

TEST_F(SessionStartE2ETest, WithoutTlsTheGatewayFileIsDeletedAndTheCnpjsCleared) {
  SessionClaims tls;
  tls.connection_type = "TLS";
  ASSERT_FALSE(StartSession(*client_, tls).empty());
  ASSERT_TRUE(fs::exists(tree() + "dll/CONFITLS.INI"));
  // "" and lower-case "tls" both count as not TLS. The file is rewritten each round, so each
  // type's deletion is checked separately.
  for (const char* type : {"", "tls"}) {
    WriteFile(tree() + "dll/CONFITLS.INI", "[ConfiguracaoTLS]\r\nTokenRegistro=X\r\n");
    SessionClaims plain;
    plain.connection_type = type;  // "tls" is not "TLS"; ToJson adds the gateway claims for it
    const std::string uuid = StartSession(*client_, plain);
    ASSERT_FALSE(uuid.empty()) << type;
    EXPECT_FALSE(fs::exists(tree() + "dll/CONFITLS.INI")) << type;
    EXPECT_FALSE(DmSitef->Sessions().GetSession(uuid)->FTLSConnection);
    // A start without TLS clears the CNPJs and the ParmsClient entry that an earlier TLS start had
    // set.
    EXPECT_EQ(Tef().CNPJLoja(), "");
    EXPECT_EQ(Tef().CNPJQuorlin(), "");
    EXPECT_EQ(Driver().TextoParametrosAdicionais().find("ParmsClient"), std::string::npos);
  }
  // A missing file is no error either.
  ASSERT_FALSE(StartSession(*client_).empty());
}

TEST_F(SessionStartE2ETest, TlsWithoutItsClaimsStopsBeforeWritingAnything) {
  // TLS with both CNPJs but no registration_token is refused before the gateway file or the CNPJs
  // are written.
  std::vector<std::string> got = Exchange(StartRequest(ClaimsJson({}, [](TJson& j) {
    j["connection_type"] = "TLS";
    j["store_cnpj"] = "1";
    j["tef_cnpj"] = "2";
  })));
  EXPECT_EQ(got, std::vector<std::string>{Error("Campo registration_token nao encontrado.")});
  EXPECT_FALSE(fs::exists(tree() + "dll/CONFITLS.INI"));
  EXPECT_EQ(Tef().CNPJLoja(), "");
}

TEST_F(SessionStartE2ETest, QrCodeOnThePinPadKeepsTheRestrictions) {
  // With qrcode_on_pinpad set to 1, the start leaves whatever restrictions the driver already has;
  // with 0, it sets its own.
  SetServiceSetting("qrcode_on_pinpad", "1");
  Driver().SetRestricoes("{Previa=1}");
  ASSERT_FALSE(StartSession(*client_).empty());
  EXPECT_EQ(Driver().Restricoes(), "{Previa=1}");
  SetServiceSetting("qrcode_on_pinpad", "0");
  ASSERT_FALSE(StartSession(*client_).empty());
  EXPECT_EQ(Driver().Restricoes(), "{DevolveStringQRCode=1}");
}

TEST_F(SessionStartE2ETest, EveryStartInitialisesTheLibraryAgainUnlessAddressEqualsStoreCode) {
  ASSERT_FALSE(StartSession(*client_).empty());
  // A second start with the same default claims still announces and runs the set-up again.
  std::vector<std::string> got = Exchange(StartRequest(ClaimsJson({})));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], kStarting);
  EXPECT_EQ(got[1], kCleared);

  // The address is compared with the store code (and the store code with the
  // address): only a configuration where the two are equal is seen as
  // unchanged, and then the library is left alone.
  SessionClaims same;
  // The first start with these claims still sets the library up (three messages), since the
  // earlier configuration differs; the count is taken after it.
  same.ip_address = "11111111";
  same.store_code = "11111111";
  ASSERT_EQ(Exchange(StartRequest(ClaimsJson(same))).size(), 3u);
  const size_t configured = Occurrences(SimLog(), "ConfiguraIntSiTefInterativoEx");
  // Repeating it gives the reply alone, with no new configuration call in the simulator log.
  got = Exchange(StartRequest(ClaimsJson(same)));
  ASSERT_EQ(got.size(), 1u) << got.front();
  EXPECT_EQ(Member(got[0], "status"), "created");
  EXPECT_EQ(Occurrences(SimLog(), "ConfiguraIntSiTefInterativoEx"), configured);
}

TEST_F(SessionStartE2ETest, ALibraryThatRefusesTheConfiguration) {
  // Not yet initialised: the first initialisation fails before any notice.
  SetSimSetting("ConfigResult", "3");
  EXPECT_EQ(Exchange(StartRequest(ClaimsJson({}))), std::vector<std::string>{Error("Erro ao conectar com servidor TEF")});
  EXPECT_NE(ServiceLog().find("Erro ao iniciar sessão: Erro ao conectar com servidor TEF"), std::string::npos);

  // Initialised: the new initialisation is announced, cleared, then refused.
  SetSimSetting("ConfigResult", "");
  const std::string uuid = StartSession(*client_);
  ASSERT_FALSE(uuid.empty());
  SessionClaims no_address;
  // An empty address makes the new configuration differ, so this start announces the set-up,
  // clears the notice, then fails.
  no_address.ip_address = "";
  EXPECT_EQ(Exchange(StartRequest(ClaimsJson(no_address))),
            (std::vector<std::string>{kStarting, kCleared, Error("Erro ao conectar com servidor TEF")}));
  EXPECT_FALSE(DriverInitialised());
  // The failed start added no session, and the earlier session is still open.
  EXPECT_EQ(DmSitef->Sessions().Count(), 1u);

  // "/initialize" in the session that is still open tries again with the
  // configuration now in place.
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")),
            std::vector<std::string>{Error("Erro ao conectar com servidor TEF: Erro ao conectar com servidor TEF")});
  // Setting the address on the driver directly lets the next "/initialize" succeed.
  Driver().SetEnderecoIP("127.0.0.1");
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInitialized});
  EXPECT_TRUE(DriverInitialised());
}

// ---- "/initialize" -------------------------------------------------------------------

TEST_F(SessionStartE2ETest, InitializeWhenInitialisedLeavesTheLibraryAlone) {
  const std::string uuid = StartSession(*client_);
  ASSERT_FALSE(uuid.empty());
  const std::string sim_log = SimLog();
  const std::string tef_log = TefLog();
  // Two calls on an initialised library add nothing to the simulator or TEF logs.
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInitialized});
  EXPECT_EQ(Exchange(Request("/initialize", uuid, "initialize")), std::vector<std::string>{kInitialized});
  EXPECT_EQ(SimLog(), sim_log);
  EXPECT_EQ(TefLog(), tef_log);

  {
    // Held for this block only. The type must be exactly "initialize" and present.
    const OffSchemaRequests refused;
    EXPECT_EQ(Exchange(Request("/initialize", uuid, "Initialize")),
              std::vector<std::string>{Error("Campo type diferente de initialize.")});
    EXPECT_EQ(Exchange(TJsonWriter().Add("route", "/initialize").Add("session_uuid", uuid).ToString()),
              std::vector<std::string>{Error("Campo type nao encontrado.")});
  }
  EXPECT_EQ(Exchange(Request("/initialize", "nope", "initialize")), std::vector<std::string>{kInvalidSession});
}

// ---- expiration in another time zone -------------------------------------------------

class ManausSessionE2ETest : public SessionE2ETest {
 protected:
  // Sets TZ and calls tzset so the C library's local-time conversions use this zone; the previous
  // value is kept for the destructor.
  ManausSessionE2ETest() {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "America/Manaus", 1);
    tzset();
  }
  // Restores TZ, or removes it if it was unset, so later tests run in the original zone.
  ~ManausSessionE2ETest() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  std::string saved_tz_;
  bool had_tz_ = false;
  // Local 11:48:41.250. No UTC offset is set on this clock, so the conversion to UTC follows the
  // TZ set above.
  SetWallClock clock_{Local(2025, 11, 26, 11, 48, 41, 250)};
  ScopedClock scoped_clock_{&clock_};
};

TEST_F(ManausSessionE2ETest, ExpirationIsWrittenInUtc) {
  std::vector<std::string> got = Exchange(StartRequest(ClaimsJson({})));
  ASSERT_FALSE(got.empty());
  // Manaus is UTC-4: 11:48:41.250 local is 15:48:41.250 UTC, and 30 minutes on gives
  // 16:18:41.250Z.
  EXPECT_EQ(Member(got.back(), "expiration"), "2025-11-26T16:18:41.250Z") << got.back();
}

}  // namespace
}  // namespace lumora::test
