// The benchmark runner (./bench.sh): measures the staged service as a front
// end sees it, prints one table and, with --json, writes the figures.
//   lumora_bench --stage <staged tree/> --backoffice <exe> [--beast <exe>]
//                [--json <file>] [--quick]
// Figures: WebSocket round trip of "/version" over TLS on loopback (median,
// p99, messages/s on one connection) beside the same client against a
// Boost.Beast echo server and the bare OpenSSL round trip; the service's time
// per prompt; a whole stand-in payment; a 10 MB PDF through "/print" up to
// the queue; memory of 200 idle connections; idle CPU; start-up time.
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

#include "bench_service.h"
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
};

struct TRow {
  std::string name, unit;
  double service = NAN, beast = NAN, floor = NAN;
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

class TRunner {
 public:
  explicit TRunner(TOptions o) : o_(std::move(o)) {}

  int Run() {
    const int count = o_.quick ? 300 : 3000, pipelined = o_.quick ? 1000 : 10000;
    RoundTrip(count, pipelined);
    Payments(o_.quick ? 3 : 15);
    Print(o_.quick ? 1 : 3);
    IdleConnections(200);
    IdleCpu(o_.quick ? 3 : 10);
    StartUp(o_.quick ? 2 : 5);
    PrintTable();
    if (!o_.json.empty()) WriteJson();
    return failures_ == 0 ? 0 : 1;
  }

 private:
  TRow& Row(const std::string& name, const std::string& unit) {
    rows_.push_back({name, unit});
    return rows_.back();
  }
  void Fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    ++failures_;
  }

  void RoundTrip(int count, int pipelined) {
    const std::string request = VersionRequest();
    TBenchService svc(o_.stage, kSimFast, "");
    if (!svc.Start()) return Fail("the service did not start");
    test::WssClient c;
    if (!c.Connect(svc.Port(), svc.CaFile())) return Fail("no connection: " + c.error());
    TRoundTrips s = WsRoundTrips(c, request, count, pipelined, 32);

    TRoundTrips b;
    if (!o_.beast.empty()) {
      const int port = test::FreeTcpPort();
      TChildProcess echo = TChildProcess::Spawn({o_.beast, std::to_string(port), svc.Tree() + "Certificado"});
      std::unique_ptr<test::WssClient> e;
      for (int i = 0; i < 400 && !e; ++i) {
        e = std::make_unique<test::WssClient>();
        if (!e->Connect(port, svc.CaFile(), 2000)) {
          e.reset();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      if (e) b = WsRoundTrips(*e, request, count, pipelined, 32);
      else Fail("the Beast echo server did not answer");
      echo.Kill();
      echo.Wait(5000);
    }
    TRoundTrips f = TlsEchoFloor(svc.Tree() + "Certificado/", request.size() + 6, count, pipelined, 32);

    TRow& med = Row("\"/version\" round trip, median", "ms");
    med.service = Percentile(s.latencies_ms, 50), med.beast = Percentile(b.latencies_ms, 50);
    med.floor = Percentile(f.latencies_ms, 50);
    TRow& p99 = Row("\"/version\" round trip, p99", "ms");
    p99.service = Percentile(s.latencies_ms, 99), p99.beast = Percentile(b.latencies_ms, 99);
    p99.floor = Percentile(f.latencies_ms, 99);
    TRow& rate = Row("messages/s on one connection (32 in flight)", "msg/s");
    rate.service = s.messages_per_s, rate.beast = b.messages_per_s, rate.floor = f.messages_per_s;
    version_rtt_ms_ = med.service;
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
    for (int i = 0; i < count; ++i) {
      test::TPaymentRequest req;
      req.session_uuid = uuid;
      test::TPaymentDialogue dialogue;
      const double t0 = NowMs();
      test::TDialogueOutcome out = dialogue.Run(c, req.ToJson());
      const double total = NowMs() - t0;
      if (out.Status() != "approved") {
        return Fail("payment not approved: " + (out.messages.empty() ? "nothing" : out.messages.back()));
      }
      totals.push_back(total);
      per_prompt.insert(per_prompt.end(), out.answer_to_next_ms.begin(), out.answer_to_next_ms.end());
    }
    TRow& p = Row("answer to next prompt through service and library, median", "ms");
    p.service = Percentile(per_prompt, 50);
    p.floor = version_rtt_ms_;
    TRow& t = Row("credit payment, request to approved result, median", "ms");
    t.service = Percentile(totals, 50);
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
    const std::string request = TJsonWriter()
                                    .Add("route", "/print")
                                    .Add("type", "print")
                                    .Add("file_type", "pdf")
                                    .Add("data", "data:application/pdf;base64," + Base64(pdf))
                                    .ToString();
    const std::string version = VersionRequest();
    c.SendText(version);
    c.ReadText(10000);
    const long rss_before = ReadProcStatus(svc.Pid()).rss_kb;
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const double t0 = NowMs();
      c.SendText(request);
      c.SendText(version);  // answered once the print request is done
      std::optional<std::string> reply = c.ReadText(60000);
      if (!reply || reply->find("\"version\"") == std::string::npos)
        return Fail("print: " + reply.value_or("no reply"));
      times.push_back(NowMs() - t0 - version_rtt_ms_);
    }
    const TProcStatus after = ReadProcStatus(svc.Pid());
    TRow& t = Row("10 MB PDF through \"/print\" to the queue, median", "ms");
    t.service = Percentile(times, 50);
    TRow& m = Row("peak memory above idle while printing 10 MB", "MiB");
    m.service = static_cast<double>(after.hwm_kb - rss_before) / 1024.0;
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
    Row("service memory, idle", "MiB").service = before.rss_kb / 1024.0;
    Row("service memory with 200 idle connections", "MiB").service = held.rss_kb / 1024.0;
    Row("memory per idle connection", "KiB").service = static_cast<double>(held.rss_kb - before.rss_kb) / n;
  }

  void IdleCpu(int seconds) {
    TBenchService svc(o_.stage, kSimFast, "");
    if (!svc.Start()) return Fail("the service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = ReadCpuMs(svc.Pid()), t0 = NowMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ReadCpuMs(svc.Pid()) - cpu0, wall = NowMs() - t0;
    Row("idle CPU over " + std::to_string(seconds) + " s", "% of a core").service = 100.0 * cpu / wall;
  }

  void StartUp(int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      TBenchService svc(o_.stage, kSimFast, "");
      std::optional<double> t = svc.Start();
      if (!t) return Fail("the service did not start");
      times.push_back(*t);
    }
    Row("start-up to first WebSocket connection, median", "ms").service = Percentile(times, 50);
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

  static std::string Cell(double v) {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.3f", v);
    return buf;
  }

  void PrintTable() const {
    std::printf("\n%-62s %12s %12s %12s  %s\n", "measure", "service", "Beast echo", "TLS floor", "unit");
    std::printf("%s\n", std::string(112, '-').c_str());
    for (const TRow& r : rows_)
      std::printf("%-62s %12s %12s %12s  %s\n", r.name.c_str(), Cell(r.service).c_str(), Cell(r.beast).c_str(),
                  Cell(r.floor).c_str(), r.unit.c_str());
  }

  void WriteJson() const {
    utsname u{};
    uname(&u);
    std::string rows;
    for (const TRow& r : rows_) {
      TJsonWriter w;
      w.Add("name", r.name).Add("unit", r.unit);
      if (!std::isnan(r.service)) w.AddFloat("service", r.service);
      if (!std::isnan(r.beast)) w.AddFloat("beast_echo", r.beast);
      if (!std::isnan(r.floor)) w.AddFloat("tls_floor", r.floor);
      rows += (rows.empty() ? "" : ",") + w.ToString();
    }
    const std::string doc = TJsonWriter()
                                .Add("machine", std::string(u.machine) + " " + u.sysname + " " + u.release)
                                .Add("cores", static_cast<int>(std::thread::hardware_concurrency()))
                                .Add("quick", o_.quick)
                                .AddRaw("results", "[" + rows + "]")
                                .ToString();
    std::ofstream(o_.json) << doc << "\n";
  }

  TOptions o_;
  std::vector<TRow> rows_;
  double version_rtt_ms_ = NAN;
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
    else {
      std::fprintf(stderr, "usage: lumora_bench --stage <dir/> --backoffice <exe> [--beast <exe>] [--json <file>] [--quick]\n");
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
