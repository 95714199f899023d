// The benchmark runner (./bench.sh): measures the staged service as a front
// end sees it, prints one table and, with --json, writes the figures.
//   lumora_bench --stage <staged tree/> --backoffice <exe> [--beast <exe>]
//                [--json <file>] [--quick] [--only <part>]
// Figures: WebSocket round trips over TLS on loopback ("/version" and a
// request that does no I/O: median, p99, messages/s on one connection) beside
// the same client against a Boost.Beast echo server and the bare OpenSSL
// round trip, all with the TLS version and suite the service negotiated; the
// service's time per prompt against the bare round trip, less its
// synchronous log lines; a whole stand-in payment; a 10 MB PDF through
// "/print" up to the queue against a plain Base64 decode of its text, less
// the fixed cost of a print request; memory; idle CPU; start-up time. Each
// figure stands beside its floor, the ratio and its goal (bench_table.h).
#include <signal.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <filesystem>

#include "app/service_log.h"
#include "bench_service.h"
#include "bench_table.h"
#include "tef/base/KaCliSiTefClass.h"
#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
#include "e2e/fault_payment.h"
#include "e2e/wss_client.h"
#include "tls_floor.h"
#include "token/jwt.h"

namespace lumora::bench {
namespace {

struct TOptions {
  std::string stage, backoffice, beast, json;
  bool quick = false;
  // Empty: every part; else only the named one (for a profiler run):
  // roundtrip, payments, print, idle, hostile, startup.
  std::string only;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)];
}

const char* const kSimFast =
    "[PinPad]\nPresence=1\nCard=5502093300001234\n"
    "[Simulator]\nPollDelayMs=0\nCardPolls=1\nPinPolls=1\nHostPolls=1\nPixPolls=1\nSlowPolls=1\nHostOnline=1\n";

std::string VersionRequest() {
  return TJsonWriter().Add("route", "/version").Add("type", "version").Add("category", "service_exe").ToString();
}

// A request the router answers with its error reply for a wrong "type": no
// file, no log line, nothing but the message path.
std::string NoIoRequest() {
  return TJsonWriter().Add("route", "/version").Add("type", "benchmark").Add("category", "service_exe").ToString();
}

// Sequential round trips of one request, then a window of them in flight.
TRoundTrips WsRoundTrips(test::WssClient& c, const std::string& request, int count, int pipelined, int window) {
  TRoundTrips out;
  for (int i = 0; i < count + count / 10; ++i) {
    const double t0 = NowMs();
    if (!c.SendText(request) || !c.ReadText(10000)) return out;
    if (i >= count / 10) out.latencies_ms.push_back(NowMs() - t0);
  }
  const double t0 = NowMs();
  int sent = 0, received = 0;
  while (received < pipelined) {
    while (sent < pipelined && sent - received < window) {
      if (!c.SendText(request)) return out;
      ++sent;
    }
    if (!c.ReadText(10000)) return out;
    ++received;
  }
  out.messages_per_s = received / ((NowMs() - t0) / 1000.0);
  return out;
}

std::string SessionToken(const std::string& callback_url) {
  const std::string claims = TJsonWriter()
                                 .Add("secctional_code", "1009")
                                 .Add("ip_address", "127.0.0.1")
                                 .Add("store_code", "00000000")
                                 .Add("additional_parameters", "")
                                 .Add("operator", "bench")
                                 .Add("sale_id", "1")
                                 .Add("company_id", "1")
                                 .Add("callback_url", callback_url)
                                 .ToString();
  return GenerateJWT(SharedTokenKey(), claims);
}

std::string StartSession(test::WssClient& c, const std::string& callback_url) {
  c.SendText(TJsonWriter()
                 .Add("route", "/session/start")
                 .Add("type", "session")
                 .Add("token", SessionToken(callback_url))
                 .ToString());
  for (int i = 0; i < 20; ++i) {
    std::optional<std::string> reply = c.ReadText(30000);
    if (!reply) return "";
    std::optional<TJson> json = ParseJsonObject(*reply);
    if (json && json->value("type", "") == "session") return json->value("session_uuid", "");
  }
  return "";
}

// Lines in the log files: the service log and the TEF log (Log folder), and
// the stand-in library's own logs (*.log beside it in dll/).
struct TLogLines {
  long service = 0, tef = 0, library = 0;
};

long CountLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<long>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TLogLines CountLogLines(const std::string& tree) {
  TLogLines n;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree + "Log", ec)) {
    if (!e.is_regular_file()) continue;
    (e.path().filename().string().rfind("TEF-", 0) == 0 ? n.tef : n.service) += CountLines(e.path());
  }
  for (const auto& e : std::filesystem::directory_iterator(tree + "dll", ec))
    if (e.is_regular_file() && e.path().extension() == ".log") n.library += CountLines(e.path());
  return n;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

class TRunner {
 public:
  explicit TRunner(TOptions o) : o_(std::move(o)) {}

  int Run() {
    load_before_ = LoadAverage();
    const int count = o_.quick ? 300 : 3000, pipelined = o_.quick ? 1000 : 10000;
    auto part = [this](const char* name) { return o_.only.empty() || o_.only == name; };
    if (part("roundtrip") || part("payments")) RoundTrip(count, pipelined);
    if (part("payments")) LogLineCost(o_.quick ? 300 : 2000);
    if (part("payments")) Payments(o_.quick ? 3 : 15);
    if (part("print")) Print(o_.quick ? 1 : 3);
    if (part("idle")) IdleConnections(200);
    if (part("idle")) IdleCpu(o_.quick ? 3 : 10);
    if (part("hostile")) HostileJson();
    if (part("startup")) StartUp(o_.quick ? 2 : 5);
    load_after_ = LoadAverage();
    table_.Print("TLS: service " + tls_service_ + "; Beast echo " + tls_beast_ + "; floor " + tls_floor_ +
                 ". Load average before " + load_before_ + ", after " + load_after_ + ".");
    if (!o_.json.empty()) WriteJson();
    return failures_ == 0 ? 0 : 1;
  }

 private:
  void Fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    ++failures_;
  }

  // The echo server and the floor speak the TLS version the service chose
  // with the same client, so every round trip compares like for like.
  static int TlsVersionOf(const std::string& description) {
    return description.rfind("TLSv1.3", 0) == 0 ? TLS1_3_VERSION : TLS1_2_VERSION;
  }

  void RoundTrip(int count, int pipelined) {
    const std::string version = VersionRequest(), no_io = NoIoRequest();
    TBenchService svc(o_.stage, kSimFast, "");
    if (!svc.Start()) return Fail("the service did not start");
    test::WssClient c;
    if (!c.Connect(svc.Port(), svc.CaFile())) return Fail("no connection: " + c.error());
    tls_service_ = c.TlsDescription();
    const int tls_version = TlsVersionOf(tls_service_);
    TRoundTrips s = WsRoundTrips(c, version, count, pipelined, 32);
    TRoundTrips s0 = WsRoundTrips(c, no_io, count, pipelined, 32);

    TRoundTrips b, b0;
    if (!o_.beast.empty()) {
      TBeastEcho echo = StartBeastEcho(svc, tls_version);
      if (echo.client) {
        tls_beast_ = echo.client->TlsDescription();
        b = WsRoundTrips(*echo.client, version, count, pipelined, 32);
        b0 = WsRoundTrips(*echo.client, no_io, count, pipelined, 32);
      }
      StopBeastEcho(echo);
    }
    // The WebSocket framing of a masked client message adds 6 bytes.
    TRoundTrips f = TlsEchoFloor(svc.Tree() + "Certificado/", tls_version, version.size() + 6, count, pipelined, 32);
    tls_floor_ = f.tls;
    if (tls_beast_ != tls_service_ || tls_floor_ != tls_service_)
      Fail("the round trips did not use the same TLS version and suite");

    TRow& med = table_.Add("\"/version\" round trip, median", "ms");
    med.service = Percentile(s.latencies_ms, 50);
    Against(med, Percentile(b.latencies_ms, 50), "Beast echo");
    med.goal = TGoal::AtMost, med.goal_value = 1.5, med.goal_text = "<= 1.5";
    TRow& p99 = table_.Add("\"/version\" round trip, p99", "ms");
    p99.service = Percentile(s.latencies_ms, 99);
    Against(p99, Percentile(b.latencies_ms, 99), "Beast echo");
    TRow& rate = table_.Add("\"/version\" messages/s, one connection, 32 in flight", "msg/s");
    rate.service = s.messages_per_s;
    Against(rate, b.messages_per_s, "Beast echo");
    rate.rate = true;
    rate.goal = TGoal::AtLeast, rate.goal_value = 0.8, rate.goal_text = ">= 0.8";

    TRow& med0 = table_.Add("no-I/O request (router's error reply) round trip, median", "ms");
    med0.service = Percentile(s0.latencies_ms, 50);
    Against(med0, Percentile(b0.latencies_ms, 50), "Beast echo, same bytes");
    TRow& rate0 = table_.Add("no-I/O request messages/s, one connection, 32 in flight", "msg/s");
    rate0.service = s0.messages_per_s;
    Against(rate0, b0.messages_per_s, "Beast echo, same bytes");
    rate0.rate = true;
    rate0.goal = TGoal::AtLeast, rate0.goal_value = 0.8, rate0.goal_text = ">= 0.8";

    TRow& echo_med = table_.Add("Beast echo round trip, median", "ms");
    echo_med.service = Percentile(b.latencies_ms, 50);
    Against(echo_med, Percentile(f.latencies_ms, 50), "bare TLS round trip");
    TRow& floor_med = table_.Add("bare TLS round trip, median", "ms");
    floor_med.service = Percentile(f.latencies_ms, 50);
    TRow& floor_rate = table_.Add("bare TLS messages/s, 32 in flight", "msg/s");
    floor_rate.service = f.messages_per_s;
    version_rtt_ms_ = med.service;
    echo_rtt_ms_ = echo_med.service;
    tls_rtt_ms_ = floor_med.service;
  }

  // The Beast echo server on the service's certificate and TLS version, and
  // a client connected to it (null, with a failure noted, when it does not
  // answer).
  struct TBeastEcho {
    TChildProcess process;
    std::unique_ptr<test::WssClient> client;
  };
  TBeastEcho StartBeastEcho(TBenchService& svc, int tls_version) {
    const int port = test::FreeTcpPort();
    TBeastEcho echo{TChildProcess::Spawn({o_.beast, std::to_string(port), svc.Tree() + "Certificado",
                                          tls_version == TLS1_3_VERSION ? "1.3" : "1.2"}),
                    nullptr};
    for (int i = 0; i < 400 && !echo.client; ++i) {
      echo.client = std::make_unique<test::WssClient>();
      if (!echo.client->Connect(port, svc.CaFile(), 2000)) {
        echo.client.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!echo.client) Fail("the Beast echo server did not answer");
    return echo;
  }
  static void StopBeastEcho(TBeastEcho& echo) {
    echo.client.reset();
    echo.process.Kill();
    echo.process.Wait(5000);
  }

  static void Against(TRow& row, double floor, const std::string& name) {
    row.floor = floor;
    row.floor_name = name;
  }

  // One synchronous line of each log as the service writes it (open, append,
  // close), in a folder of its own: the cost the prompt row must pay per line.
  void LogLineCost(int lines) {
    test::TempDir dir;
    const std::string text = "ContinuaFuncaoSiTefInterativo, Retornos: STS = 10000 ProximoComando = 21 TipoCampo = 0";
    ServiceLog log(dir.path(), "SvcLumoraSiTef");
    std::vector<double> service, tef;
    for (int i = 0; i < lines; ++i) {
      double t0 = NowMs();
      log.Write(text);
      service.push_back(NowMs() - t0);
      t0 = NowMs();
      GravaLogTEF(dir.path() + "TEF.log", text);
      tef.push_back(NowMs() - t0);
    }
    service_line_ms_ = Percentile(service, 50);
    tef_line_ms_ = Percentile(tef, 50);
    table_.Add("one service log line, written synchronously, median", "ms").service = service_line_ms_;
    table_.Add("one TEF log line, written synchronously, median", "ms").service = tef_line_ms_;
  }

  void Payments(int count) {
    TBenchService svc(o_.stage, kSimFast, "");
    const std::string callback = svc.StartBackOffice(o_.backoffice);
    if (callback.empty()) return Fail("the back office did not start");
    if (!svc.Start()) return Fail("the service did not start");
    test::WssClient c;
    if (!c.Connect(svc.Port(), svc.CaFile())) return Fail("no connection: " + c.error());
    const std::string uuid = StartSession(c, callback);
    if (uuid.empty()) return Fail("no session");
    std::vector<double> totals, per_prompt;
    long service_lines = 0, tef_lines = 0, library_lines = 0;
    for (int i = 0; i < count; ++i) {
      test::TPaymentRequest req;
      req.session_uuid = uuid;
      test::TDialogueOutcome out;
      // Log lines written between an answer and the next prompt: counted
      // when each prompt has arrived, before its answer leaves.
      std::vector<TLogLines> at_prompt;
      test::TPaymentDialogue dialogue;
      dialogue.answer_with = [&](const TJson&, int) -> std::optional<std::string> {
        at_prompt.push_back(CountLogLines(svc.Tree()));
        return std::nullopt;
      };
      const double t0 = NowMs();
      out = dialogue.Run(c, req.ToJson());
      const double total = NowMs() - t0;
      if (out.Status() != "approved") {
        return Fail("payment not approved: " + (out.messages.empty() ? "nothing" : out.messages.back()));
      }
      totals.push_back(total);
      per_prompt.insert(per_prompt.end(), out.answer_to_next_ms.begin(), out.answer_to_next_ms.end());
      if (at_prompt.size() >= 2) {
        service_lines += at_prompt.back().service - at_prompt.front().service;
        tef_lines += at_prompt.back().tef - at_prompt.front().tef;
        library_lines += at_prompt.back().library - at_prompt.front().library;
      }
      prompts_ += static_cast<int>(out.answer_to_next_ms.size());
    }
    // The stand-in library writes its lines as the TEF log does (open,
    // append, close): they cost what a TEF log line costs.
    auto per_prompt_ms = [this](long lines, double line_ms) {
      return prompts_ > 0 ? static_cast<double>(lines) * line_ms / prompts_ : NAN;
    };
    auto per_prompt_lines = [this](long lines) { return Cell1(prompts_ ? double(lines) / prompts_ : NAN); };
    const double service_ms = per_prompt_ms(service_lines, service_line_ms_) + per_prompt_ms(tef_lines, tef_line_ms_);
    const double library_ms = per_prompt_ms(library_lines, tef_line_ms_);
    table_.Add("service's log lines per prompt (" + per_prompt_lines(service_lines) + " service + " +
                   per_prompt_lines(tef_lines) + " TEF)",
               "ms")
        .service = service_ms;
    table_.Add("stand-in library's own log lines per prompt (" + per_prompt_lines(library_lines) + ")", "ms").service =
        library_ms;
    const double lines_ms = service_ms + library_ms;
    TRow& p = table_.Add("answer to next prompt through service and library, median", "ms");
    p.service = Percentile(per_prompt, 50);
    p.required = lines_ms;
    Against(p, tls_rtt_ms_, "bare TLS round trip");
    // One round trip is the front end's own; the ratio counts the ones the
    // service adds.
    p.floor_offset = 1;
    p.goal = TGoal::AtMost, p.goal_value = 2, p.goal_text = "adds <= 2 RTT";
    table_.Add("credit payment, request to approved result, median", "ms").service = Percentile(totals, 50);
  }

  // Median of the time from a message sent to the reply of a "/version"
  // sent right behind it, less one "/version" round trip.
  // Against the echo server (echoed), every message comes back: the request
  // itself first, then the "/version".
  std::optional<double> TimeUntilDone(test::WssClient& c, const std::string& request, int count,
                                      std::vector<double>& times, bool echoed = false) {
    const std::string version = VersionRequest();
    const double rtt_ms = echoed ? echo_rtt_ms_ : version_rtt_ms_;
    for (int i = 0; i < count; ++i) {
      const double t0 = NowMs();
      c.SendText(request);
      c.SendText(version);  // answered once the request before it is done
      std::optional<std::string> reply = c.ReadText(60000);
      if (echoed && reply && reply->size() == request.size()) reply = c.ReadText(60000);
      if (!reply || reply->find("\"version\"") == std::string::npos) {
        Fail("print: " + reply.value_or("no reply"));
        return std::nullopt;
      }
      times.push_back(NowMs() - t0 - (std::isnan(rtt_ms) ? 0.0 : rtt_ms));
    }
    return Percentile(times, 50);
  }

  static std::string PrintRequest(const std::string& pdf) {
    return TJsonWriter()
        .Add("route", "/print")
        .Add("type", "print")
        .Add("file_type", "pdf")
        .Add("data", "data:application/pdf;base64," + Base64(pdf))
        .ToString();
  }

  void Print(int count) {
    // The printer queue does not exist: the printing program fails after
    // the queue has taken the document, which is where this measure ends.
    TBenchService svc(o_.stage, kSimFast, "lumora-bench-no-printer");
    if (!svc.Start()) return Fail("the service did not start");
    test::WssClient c;
    if (!c.Connect(svc.Port(), svc.CaFile())) return Fail("no connection: " + c.error());
    std::string pdf = "%PDF-1.4\n";
    while (pdf.size() < 10u * 1024 * 1024) pdf += "% filler line of a large document to print . . . . . . . . .\n";
    pdf += "%%EOF\n";
    const std::string request = PrintRequest(pdf);
    c.SendText(VersionRequest());
    c.ReadText(10000);

    // The fixed cost of every print request (its required pause among it),
    // measured with a document of one line.
    std::vector<double> small_times;
    const std::optional<double> small = TimeUntilDone(c, PrintRequest("%PDF-1.4\n%%EOF\n"), count + 2, small_times);
    if (!small) return;
    TRow& pause = table_.Add("print request of a one-line PDF (required 100 ms pause)", "ms");
    pause.service = *small;

    const long rss_before = ReadProcStatus(svc.Pid()).rss_kb;
    std::vector<double> times;
    const std::optional<double> big = TimeUntilDone(c, request, count, times);
    if (!big) return;
    const TProcStatus after = ReadProcStatus(svc.Pid());

    const std::string text = Base64(pdf);
    std::vector<double> decode;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    for (int i = 0; i < std::max(3, count); ++i) {
      const double t0 = NowMs();
      if (EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) < 0)
        return Fail("the floor's Base64 decode failed");
      decode.push_back(NowMs() - t0);
    }
    TRow& floor = table_.Add("plain Base64 decode of the 10 MB document's text", "ms");
    floor.service = Percentile(decode, 50);

    // The same message from the same client through the echo server: the
    // client's masking and encryption, the hand-over through loopback TLS and
    // a server's reading are in both figures (the echo also sends it back).
    double echoed = NAN;
    if (!o_.beast.empty()) {
      TBeastEcho echo = StartBeastEcho(svc, TlsVersionOf(c.TlsDescription()));
      std::vector<double> echo_times;
      if (echo.client) {
        if (std::optional<double> e = TimeUntilDone(*echo.client, request, count, echo_times, true)) echoed = *e;
      }
      StopBeastEcho(echo);
      TRow& e = table_.Add("10 MB PDF's message through the Beast echo server and back, median", "ms");
      e.service = echoed;
      Against(e, floor.service, "Base64 decode");
    }

    TRow& t = table_.Add("10 MB PDF through \"/print\" to the queue, median", "ms");
    t.service = *big;
    t.required = *small;
    Against(t, echoed, "Beast echo, same message");
    t.goal = TGoal::AtMost, t.goal_value = 3, t.goal_text = "<= 3";
    TRow& m = table_.Add("peak memory above idle while printing 10 MB", "MiB");
    m.service = static_cast<double>(after.hwm_kb - rss_before) / 1024.0;
    Against(m, static_cast<double>(request.size()) / (1024.0 * 1024.0), "the message");
    m.goal = TGoal::AtMost, m.goal_value = 3, m.goal_text = "<= 3";
  }

  void IdleConnections(int n) {
    TBenchService svc(o_.stage, kSimFast, "");
    if (!svc.Start()) return Fail("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TProcStatus before = ReadProcStatus(svc.Pid());
    std::vector<std::unique_ptr<test::WssClient>> clients;
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<test::WssClient>();
      if (!c->Connect(svc.Port(), svc.CaFile())) return Fail("connection " + std::to_string(i) + ": " + c->error());
      clients.push_back(std::move(c));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TProcStatus held = ReadProcStatus(svc.Pid());
    table_.Add("service memory, idle", "MiB").service = before.rss_kb / 1024.0;
    table_.Add("service memory with 200 idle connections", "MiB").service = held.rss_kb / 1024.0;
    TRow& per = table_.Add("memory per idle connection", "KiB");
    per.service = static_cast<double>(held.rss_kb - before.rss_kb) / n;
    per.goal = TGoal::AtMost, per.goal_value = 64, per.goal_text = "<= 64";
  }

  // The worst inputs known for the message path: messages of empty objects
  // (each parsed value costs tens of bytes, the text three), one of 60 MiB,
  // then three of 48 MiB at once; then four of one 60 MiB text each at once
  // (held as text and as value). Without a session, default settings: the
  // incoming budget may close some connections. Goal: the peak stays within
  // 300 MB.
  void HostileJson() {
    TBenchService svc(o_.stage, kSimFast, "");
    if (!svc.Start()) return Fail("the service did not start");
    const std::string ask = R"({"route":"/version","type":"version","category":"none"})";
    auto hostile = [&](size_t mib, bool objects) { return test::HostileJsonMessage(ask, mib, objects); };
    struct Round {
      int connections;
      size_t mib;
      bool objects;
    } rounds[] = {{1, 60, true}, {3, 48, true}, {4, 60, false}};
    for (const Round& r : rounds) {
      std::vector<std::thread> senders;
      for (int i = 0; i < r.connections; ++i) {
        senders.emplace_back([&] {
          // A small message after the big one: its answer shows the big one is done.
          test::WssClient c;
          if (c.Connect(svc.Port(), svc.CaFile()) && c.SendText(hostile(r.mib, r.objects)) && c.SendText(ask))
            c.ReadText(120000);
        });
      }
      for (std::thread& t : senders) t.join();
    }
    TRow& m = table_.Add("peak memory under hostile messages (empty objects, big texts)", "MB");
    m.service = ReadProcStatus(svc.Pid()).hwm_kb * 1024.0 / 1e6;
    m.goal = TGoal::AtMost, m.goal_value = 300, m.goal_text = "<= 300";
  }

  void IdleCpu(int seconds) {
    TBenchService svc(o_.stage, kSimFast, "");
    if (!svc.Start()) return Fail("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = ReadCpuMs(svc.Pid()), t0 = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ReadCpuMs(svc.Pid()) - cpu0, wall = NowMs() - t0;
    table_.Add("idle CPU over " + std::to_string(seconds) + " s", "% of a core").service = 100.0 * cpu / wall;
  }

  void StartUp(int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      TBenchService svc(o_.stage, kSimFast, "");
      std::optional<double> t = svc.Start();
      if (!t) return Fail("the service did not start");
      times.push_back(*t);
    }
    table_.Add("start-up to first WebSocket connection, median", "ms").service = Percentile(times, 50);
  }

  static std::string Cell1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
  }

  static std::string Base64(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
    }
    if (i < bytes.size()) {
      uint32_t v = uint8_t(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
      out += k[(v >> 18) & 63];
      out += k[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  void WriteJson() const {
    utsname u{};
    uname(&u);
    std::string header = TJsonWriter()
                             .Add("machine", std::string(u.machine) + " " + u.sysname + " " + u.release)
                             .Add("cores", static_cast<int>(std::thread::hardware_concurrency()))
                             .Add("quick", o_.quick)
                             .Add("load_before", load_before_)
                             .Add("load_after", load_after_)
                             .Add("tls_service", tls_service_)
                             .Add("tls_beast_echo", tls_beast_)
                             .Add("tls_floor", tls_floor_)
                             .ToString();
    header = header.substr(1, header.size() - 2);  // its members only
    std::ofstream(o_.json) << table_.Json(header) << "\n";
  }

  TOptions o_;
  TTable table_;
  std::string tls_service_, tls_beast_, tls_floor_, load_before_, load_after_;
  double version_rtt_ms_ = NAN, echo_rtt_ms_ = NAN, tls_rtt_ms_ = NAN, service_line_ms_ = NAN, tef_line_ms_ = NAN;
  int prompts_ = 0;
  int failures_ = 0;
};

}  // namespace
}  // namespace lumora::bench

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  lumora::bench::TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--stage") o.stage = next();
    else if (a == "--backoffice") o.backoffice = next();
    else if (a == "--beast") o.beast = next();
    else if (a == "--json") o.json = next();
    else if (a == "--quick") o.quick = true;
    else if (a == "--only") o.only = next();
    else {
      std::fprintf(stderr, "usage: lumora_bench --stage <dir/> --backoffice <exe> [--beast <exe>] [--json <file>] [--quick] [--only <part>]\n");
      return 2;
    }
  }
  if (o.stage.empty() || o.backoffice.empty()) {
    std::fprintf(stderr, "lumora_bench: --stage and --backoffice are needed\n");
    return 2;
  }
  if (o.stage.back() != '/') o.stage += '/';
  return lumora::bench::TRunner(std::move(o)).Run();
}
