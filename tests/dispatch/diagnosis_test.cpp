// Route "/diagnosis": each check against the real thing it looks at (a
// closed and an open loopback port, a TLS server whose authority is or is
// not trusted, a folder that does or does not take files, a private CUPS
// scheduler's queue, certificates made for the test), and the route through
// the router with a library that is not there.
#include "dispatch/diagnosis.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "dm_fixture.h"
#include "printing/printing_support.h"
#include "sales_api/rest_test_server.h"
#include "tef/clisitef/KaCliSiTefTef.h"
#include "wire/json_message.h"

namespace lumora {
namespace {

// Surrounding spaces are trimmed and "host:port" is split. A bracketed IPv6 address loses its
// brackets, while a bare IPv6 address is not split at its colons and gets the plain port. An empty
// address gives an empty host. With TLS, the address is ignored and the third argument is used
// with the TLS port.
TEST(DiagnosisCheckTest, GatewayAddressFromTheSessionSetUp) {
  struct Case {
    std::string address;
    bool tls;
    std::string host;
    int port;
  } cases[] = {
      {"10.1.2.3", false, "10.1.2.3", kTefGatewayPlainPort},
      {" tef.local:5000 ", false, "tef.local", 5000},
      {"[::1]:7000", false, "::1", 7000},
      {"fe80::1", false, "fe80::1", kTefGatewayPlainPort},
      {"", false, "", kTefGatewayPlainPort},
      // With the TLS set-up the library goes to the TLS endpoint instead.
      {"10.1.2.3", true, "gw.example", kTefGatewayTlsPort},
  };
  for (const Case& c : cases) {
    const TGatewayAddress g = TefGatewayAddress(c.address, c.tls, "gw.example");
    EXPECT_EQ(g.host, c.host) << c.address;
    EXPECT_EQ(g.port, c.port) << c.address;
  }
  // A port written in the TLS host overrides kTefGatewayTlsPort.
  EXPECT_EQ(TefGatewayAddress("", true, "gw.example:8443").port, 8443);
}

// The file only has to exist, because loading is passed in rather than tried. The detail joins the
// path and the version, and the fourth argument appends the project-library note. A file that
// exists but is not loaded still fails, and a missing file gets "não encontrada" with no version.
TEST(DiagnosisCheckTest, TefLibraryNamesTheStandIn) {
  test::TempDir dir;
  const std::string file = dir.path() + "CliSiTef32I.dll";
  test::WriteFile(file, "x");
  struct Case {
    std::string path;
    bool loaded, stand_in, ok;
    std::string detail;
  } cases[] = {
      {file, true, false, true, "carregada: " + file + ", versão 1.2.3.4"},
      {file, true, true, true, "carregada: " + file + ", versão 1.2.3.4 (biblioteca substituta do projeto, sem servidor TEF real)"},
      {file, false, true, false, "biblioteca TEF não carregada: " + file + ", versão 1.2.3.4 (biblioteca substituta do projeto, sem servidor TEF real)"},
      {dir.path() + "none.dll", false, false, false, "biblioteca TEF não encontrada: " + dir.path() + "none.dll"},
  };
  for (const Case& c : cases) {
    const TDiagnosisCheck check = CheckTefLibrary(c.path, c.loaded, "1.2.3.4", c.stand_in);
    EXPECT_EQ(check.ok, c.ok) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
}

// TLoopbackPort(true) listens and TLoopbackPort(false) gives a port with no listener. Success has
// the exact detail "conectado a host:port". A refusal keeps the name "tef_gateway" and mentions
// "sem conexão com". An empty host fails as well.
TEST(DiagnosisCheckTest, GatewayOpenAndClosedPorts) {
  test::TLoopbackPort open(true), closed(false);
  const TDiagnosisCheck ok = CheckTefGateway({"127.0.0.1", open.port()}, kDiagnosisNetworkMs);
  EXPECT_TRUE(ok.ok) << ok.detail;
  EXPECT_EQ(ok.detail, "conectado a 127.0.0.1:" + std::to_string(open.port()));
  const TDiagnosisCheck refused = CheckTefGateway({"127.0.0.1", closed.port()}, kDiagnosisNetworkMs);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.name, "tef_gateway");
  EXPECT_NE(refused.detail.find("sem conexão com 127.0.0.1:" + std::to_string(closed.port())), std::string::npos)
      << refused.detail;
  EXPECT_FALSE(CheckTefGateway({"", 4096}, kDiagnosisNetworkMs).ok);
}

// The handshake only: the server records every request, and gets none.
TEST(DiagnosisCheckTest, SalesApiHandshakeChecksTheCertificate) {
  // The server answers any request with a default reply. Its empty Seen() list afterwards shows
  // that CheckSalesApi only makes the TLS handshake and never sends a request.
  test::TRestTestServer server([](const test::TRestTestServer::TRequest&) { return test::TRestTestServer::TReply(); });
  const std::string url = server.Url("/api/vendas");
  // Without a CA file the test's certificate is unknown to the system and fails. With the test CA
  // it verifies. With verification off it connects, and the detail says the certificate was not
  // checked.
  struct Case {
    TRestSecurity security;
    bool ok;
    std::string detail_part;
  } cases[] = {
      {{true, ""}, false, "sem conexão com https://127.0.0.1:"},  // the system does not know the test CA
      {{true, test::StageDir() + "Certificado/ca_cert.pem"}, true, "TLS estabelecido com https://127.0.0.1:"},
      {{false, ""}, true, "(certificado não verificado)"},
  };
  for (const Case& c : cases) {
    const TDiagnosisCheck check = CheckSalesApi(url, c.security, kDiagnosisNetworkMs);
    EXPECT_EQ(check.ok, c.ok) << check.detail;
    EXPECT_NE(check.detail.find(c.detail_part), std::string::npos) << check.detail;
  }
  EXPECT_TRUE(server.Seen().empty());
  // A URL that cannot be parsed fails without any network attempt being needed.
  EXPECT_FALSE(CheckSalesApi("not a url", {}, kDiagnosisNetworkMs).ok);
}

// CheckJournal passes only when its second argument is true and the folder takes a probe file. The
// third argument shows in the detail, e.g. "3 operações". A folder that does not exist fails. The
// folder is empty afterwards, so the probe file was deleted.
TEST(DiagnosisCheckTest, JournalFolderThatTakesFilesOrNot) {
  test::TempDir dir;
  EXPECT_TRUE(CheckJournal(dir.path(), true, 3).ok);
  EXPECT_NE(CheckJournal(dir.path(), true, 3).detail.find("3 operações"), std::string::npos);
  EXPECT_FALSE(CheckJournal(dir.path(), false, 0).ok) << "a journal that refuses writes";
  EXPECT_FALSE(CheckJournal(dir.path() + "missing/", true, 0).ok);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the probe file is removed";

  // Root writes through permission bits: a read-only file system shows it.
  const std::string ro = dir.path() + "ro/";
  // Permission bits do not stop root, so only a mount of a read-only tmpfs can show a refusal;
  // without root the rest of the test is skipped.
  std::filesystem::create_directories(ro);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root)";
  const TDiagnosisCheck check = CheckJournal(ro, true, 0);
  ::umount2(ro.c_str(), MNT_DETACH);
  // The result is read after the detach, so the unmount cannot change it.
  EXPECT_FALSE(check.ok);
  EXPECT_NE(check.detail.find("não aceita gravações"), std::string::npos) << check.detail;
}

// Diagnoses on several connections at once each make their own probe file:
// none finds the folder refusing files because another's probe is there.
TEST(DiagnosisCheckTest, FortyDiagnosesAtOnceAllSeeTheJournalWritable) {
  // Forty threads run 50 rounds each. A thread that sees any failure returns without counting
  // itself. Every thread must count, and the folder must be empty at the end, so the probe files
  // never collide and each one is deleted.
  test::TempDir dir;
  constexpr int kDiagnoses = 40;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0}, writable{0};
  for (int i = 0; i < kDiagnoses; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kDiagnoses) std::this_thread::yield();
      for (int round = 0; round < 50; ++round)
        if (!CheckJournal(dir.path(), true, 0).ok) return;
      ++writable;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(writable.load(), kDiagnoses);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The printer name is checked first, then the scheduler, whether the queue was found, whether it
// is enabled and whether it accepts jobs, in that order. The job count goes into the detail
// unchanged, "1 trabalhos" included.
TEST(DiagnosisCheckTest, PrintFromTheQueueState) {
  struct Case {
    std::string printer;
    TPrinterState state;
    bool ok;
    std::string detail;
  } cases[] = {
      {"", {}, false, "nenhuma impressora configurada (printer)"},
      {"Caixa", {false}, false, "o servidor CUPS não responde"},
      {"Caixa", {true, false}, false, "impressora não encontrada: Caixa"},
      {"Caixa", {true, true, false, true, 2}, false, "fila Caixa desativada; 2 trabalhos na fila"},
      {"Caixa", {true, true, true, false, 0}, false, "fila Caixa não aceita trabalhos; 0 trabalhos na fila"},
      {"Caixa", {true, true, true, true, 1}, true, "fila Caixa ativa; 1 trabalhos na fila"},
  };
  for (const Case& c : cases) {
    const TDiagnosisCheck check = CheckPrint(c.printer, c.state);
    EXPECT_EQ(check.ok, c.ok) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
}

// What a real scheduler says of an enabled queue, then of the same queue disabled.
TEST(DiagnosisCheckTest, PrinterQueueOfARealScheduler) {
  std::string why_not;
  std::unique_ptr<test::TestCupsServer> cups = test::TestCupsServer::Start(why_not);
  // Start returns null with the reason in why_not, e.g. when no CUPS can be run here.
  if (!cups) GTEST_SKIP() << why_not;
  std::string error;
  // The queue prints into a file in the scheduler's own folder, so nothing reaches a real printer.
  ASSERT_TRUE(cups->AddFileQueue("Caixa", cups->Folder() + "out.pdf", error)) << error;
  TPrinterState state = QueryPrinter("Caixa", kDiagnosisNetworkMs);
  EXPECT_TRUE(state.scheduler && state.found && state.enabled && state.accepting);
  EXPECT_TRUE(CheckPrint("Caixa", state).ok);
  EXPECT_FALSE(QueryPrinter("Outra", kDiagnosisNetworkMs).found);

  // -h with the private scheduler's socket disables the queue there, not on the system scheduler;
  // exit status 0 is required.
  ASSERT_EQ(test::RunProgram({"/usr/sbin/cupsdisable", "-h", cups->Socket(), "Caixa"}), 0);
  state = QueryPrinter("Caixa", kDiagnosisNetworkMs);
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(CheckPrint("Caixa", state).ok);
}

// A self-signed certificate valid for days from now, written as PEM.
void WriteCertificate(const std::string& path, long days) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), days * 86400 + 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// At least 30 days left passes and 29 fails. The detail gives the day count either way.
TEST(DiagnosisCheckTest, CertificateDaysLeft) {
  test::TempDir dir;
  struct Case {
    long days;
    bool ok;
  } cases[] = {{400, true}, {30, true}, {29, false}, {3, false}};
  for (const Case& c : cases) {
    const std::string path = dir.path() + std::to_string(c.days) + ".pem";
    WriteCertificate(path, c.days);
    const TDiagnosisCheck check = CheckCertificate(path, std::time(nullptr));
    EXPECT_EQ(check.ok, c.ok) << c.days;
    EXPECT_EQ(check.detail, "expira em " + std::to_string(c.days) + " dias");
  }
  EXPECT_FALSE(CheckCertificate(dir.path() + "none.pem", std::time(nullptr)).ok);
  // A one-day certificate checked three days (259200 s) after now is past its notAfter, and the
  // detail says it has expired.
  WriteCertificate(dir.path() + "old.pem", 1);
  EXPECT_EQ(CheckCertificate(dir.path() + "old.pem", std::time(nullptr) + 3 * 86400).detail, "certificado expirado");
}

// A file with log_retention_days 30 and both flags false has no warnings. The other file sets
// verify_tls 0 and leaves retention unset, so it warns "log_retention_days=0". The two true flags
// add the embedded-key and allowed_origins warnings.
TEST(DiagnosisCheckTest, SettingsWarnings) {
  test::TempDir dir;
  TIniFile quiet(dir.path() + "quiet.ini");
  quiet.WriteInteger("sitef", "log_retention_days", 30);
  EXPECT_TRUE(CheckSettings(quiet, false, false).ok);
  EXPECT_EQ(CheckSettings(quiet, false, false).detail, "sem avisos");

  TIniFile loud(dir.path() + "loud.ini");
  loud.WriteBool("sitef", "sales_api_verify_tls", false);
  const TDiagnosisCheck check = CheckSettings(loud, true, true);
  EXPECT_FALSE(check.ok);
  for (const char* part : {"chave de token embutida", "allowed_origins", "sales_api_verify_tls=0", "log_retention_days=0"})
    EXPECT_NE(check.detail.find(part), std::string::npos) << part;
}

// tef_library, pinpad, tef_gateway, sales_api and journal must all pass, and each one alone blocks
// readiness. An empty list is never ready. The reply escapes quotes inside a detail.
TEST(DiagnosisCheckTest, ReadyNeedsTheFiveChecksOfAPayment) {
  std::vector<TDiagnosisCheck> checks;
  for (const char* name : {"tef_library", "pinpad", "tef_gateway", "sales_api", "journal", "print", "certificate"})
    checks.push_back({name, true, ""});
  EXPECT_TRUE(DiagnosisReady(checks));
  checks[5].ok = checks[6].ok = false;  // printing and the certificate do not stop a payment
  EXPECT_TRUE(DiagnosisReady(checks));
  for (size_t i = 0; i < 5; ++i) {
    std::vector<TDiagnosisCheck> one_down = checks;
    one_down[i].ok = false;
    EXPECT_FALSE(DiagnosisReady(one_down)) << one_down[i].name;
  }
  EXPECT_FALSE(DiagnosisReady({}));
  EXPECT_EQ(DiagnosisReply({{"print", false, "fila \"A\""}}),
            R"({"type":"diagnosis","ready":false,"checks":[{"name":"print","ok":false,"detail":"fila \"A\""}]})");
}

// Through the router, in a tree without the TEF library: every check
// answers, in order, and the lane is not ready.
class DiagnosisRouteTest : public test::DmSitefTest {
 protected:
  // S1's callback URL points at a port with nothing listening, so sales_api fails. The library
  // path names a folder that does not exist, so tef_library fails.
  DiagnosisRouteTest() {
    TSaleContext sale;
    sale.fCallbackURL = "https://127.0.0.1:" + std::to_string(closed_.port()) + "/";
    Dm().Sessions().AddItem("S1", 1e6, &channel_, sale);
    DriverCliSiTef(Tef())->SetPathDLL(dir_.path() + "nowhere/");
  }
  // Returns only what this call sent, by slicing from the sent count taken before it.
  std::vector<std::string> Send(const std::string& message) {
    const size_t before = channel_.Sent().size();
    Dm().RouteTargeting(message, &channel_);
    const std::vector<std::string> sent = channel_.Sent();
    return std::vector<std::string>(sent.begin() + before, sent.end());
  }
  test::TLoopbackPort closed_{false};
};

// Exactly one reply comes back, with all eight checks in fixed order, settings last. The journal
// passes in the temporary folder, and the slot is not left held. A wrong type and an unknown
// session each get only their error message.
TEST_F(DiagnosisRouteTest, EveryCheckAnswersWithoutALibrary) {
  const std::vector<std::string> replies = Send(R"({"route":"/diagnosis","type":"diagnosis","session_uuid":"S1"})");
  ASSERT_EQ(replies.size(), 1u);
  std::optional<TJson> reply = ParseJsonObject(replies[0]);
  ASSERT_TRUE(reply) << replies[0];
  EXPECT_EQ((*reply)["type"], "diagnosis");
  EXPECT_EQ((*reply)["ready"], false);
  std::vector<std::string> names;
  for (const TJson& check : (*reply)["checks"]) names.push_back(check["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"tef_library", "pinpad", "tef_gateway", "sales_api", "journal", "print",
                                             "certificate", "settings"}));
  EXPECT_EQ((*reply)["checks"][0]["ok"], false) << replies[0];
  EXPECT_EQ((*reply)["checks"][1]["ok"], false) << replies[0];
  EXPECT_EQ((*reply)["checks"][3]["ok"], false) << "nothing listens at the session's sales API";
  EXPECT_EQ((*reply)["checks"][4]["ok"], true) << replies[0];
  EXPECT_FALSE(Dm().Slot().Running());

  EXPECT_EQ(Send(R"({"route":"/diagnosis","type":"status","session_uuid":"S1"})"),
            std::vector<std::string>{FormatErrorMessage("Campo type diferente de diagnosis.")});
  EXPECT_EQ(Send(R"({"route":"/diagnosis","type":"diagnosis","session_uuid":"S2"})"),
            std::vector<std::string>{FormatErrorMessage("Sessão inválida.")});
}

// The TEF gateway checked is the one the request's own session was started
// for, whatever session started last.
TEST_F(DiagnosisRouteTest, TheGatewayIsThatOfTheRequestsSession) {
  const std::string tls_gateway = "127.0.0.1:" + std::to_string(closed_.port());
  Host().iniConfig().WriteString("sitef", "tls_gateway_host", tls_gateway);
  // The trailing true starts the "TLS" session with the TLS set-up, after S1 was started with the
  // plain one.
  Dm().Sessions().AddItem("TLS", 1e6, &channel_, {}, "", 0, true);  // started after S1
  auto gateway_detail = [&](const std::string& uuid) {
    const std::vector<std::string> replies =
        Send(R"({"route":"/diagnosis","type":"diagnosis","session_uuid":")" + uuid + "\"}");
    std::optional<TJson> reply = replies.size() == 1 ? ParseJsonObject(replies[0]) : std::nullopt;
    // Gives "no reply" unless exactly one reply parses, so a missing answer fails the comparison
    // instead of crashing.
    return reply ? (*reply)["checks"][2]["detail"].get<std::string>() : std::string("no reply");
  };
  EXPECT_NE(gateway_detail("TLS").find(tls_gateway), std::string::npos) << gateway_detail("TLS");
  // S1 set the library up without a TLS gateway, and no address was given.
  EXPECT_EQ(gateway_detail("S1"), "endereço do servidor TEF não configurado");
}

// A payment holds the operation slot: the PIN pad is not asked, and says so.
TEST_F(DiagnosisRouteTest, AnOperationInProgressIsNotDisturbed) {
  // Another channel holds the slot. The pinpad check still passes, with a detail saying the PIN
  // pad was not queried. The slot stays with its owner, and the owner's channel receives nothing.
  test::TFakeChannel theirs;
  ASSERT_TRUE(Dm().Slot().Begin(&theirs));
  const std::vector<std::string> replies = Send(R"({"route":"/diagnosis","type":"diagnosis","session_uuid":"S1"})");
  ASSERT_EQ(replies.size(), 1u);
  std::optional<TJson> reply = ParseJsonObject(replies[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["checks"][1]["ok"], true);
  EXPECT_EQ((*reply)["checks"][1]["detail"], "operação TEF em andamento: PIN pad em uso, não consultado");
  EXPECT_TRUE(Dm().Slot().Running());
  EXPECT_TRUE(theirs.Sent().empty());
  Dm().Slot().End(&theirs);
}

}  // namespace
}  // namespace lumora
