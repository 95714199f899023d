/*
 * Builds a throwaway copy of the staged install tree, runs the service and the back office from it
 * as child processes, and reads a process's memory and CPU time from /proc. The constructor writes
 * the settings file with a free port and copies the certificates, the library and whichever
 * optional programs are staged. Start spawns the executable and retries WebSocket connects until
 * one succeeds. Stop and the destructor send SIGTERM and kill a child that has not exited in time.
 * StartBackOffice learns the back office's port from the ready file it writes.
 */
#include "bench_service.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/wss_client.h"

namespace lumora::bench {
namespace fs = std::filesystem;

TProcStatus ReadProcStatus(pid_t pid) {
  TProcStatus s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Reads word by word; a matching key takes the number after it, and getline drops the rest of
  // that line. An unreadable file leaves every figure at zero.
  while (in >> key) {
    if (key == "VmRSS:") in >> s.rss_kb;
    else if (key == "VmHWM:") in >> s.hwm_kb;
    else if (key == "Threads:") in >> s.threads;
    std::string rest;
    std::getline(in, rest);
  }
  return s;
}

double ReadCpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold blanks: utime is the 14th
  // field of the line, stime the 15th.
  size_t close = all.rfind(')');
  // No ')' (for instance, the process is gone and the file is empty) gives 0.
  if (close == std::string::npos) return 0;
  // Skipping ") " makes the first word field 3, so the loop counter matches the field number.
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Clock ticks to milliseconds: 250 ticks at 100 ticks per second is 2500 ms.
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TBenchService::TBenchService(const std::string& stage, const std::string& sim_settings, const std::string& printer) {
  port_ = test::FreeTcpPort();
  const std::string& t = tree_.path();
  // The settings text uses CRLF line ends.
  test::WriteFile(t + "SvcLumoraSiTef.ini", "[sitef]\r\nserver_port=" + std::to_string(port_) +
                                                "\r\npdv_number=1\r\nprinter=" + printer +
                                                "\r\nmax_connections=2000\r\nsales_api_ca_file=Certificado/ca_cert.pem\r\n");
  fs::copy(stage + "Certificado", t + "Certificado", fs::copy_options::recursive);
  fs::create_directories(t + "dll");
  fs::create_directories(t + "TEF");
  fs::copy_file(stage + "dll/CliSiTef32I.dll", t + "dll/CliSiTef32I.dll");
  test::WriteFile(t + "dll/CliSiTefSim.ini", sim_settings);
  for (const char* f : {"SvcLumoraSiTef", "SumatraPDF.exe", "libmupdf.dll"})
    if (fs::exists(stage + f)) fs::copy_file(stage + f, t + f);
}

TBenchService::~TBenchService() {
  Stop();
  if (backoffice_) {
    ::kill(backoffice_->Pid(), SIGTERM);
    if (backoffice_->Wait(5000) != TChildProcess::TWaitResult::Exited) backoffice_->Kill();
  }
}

std::optional<double> TBenchService::Start() {
  // Set before the spawn so that the child inherits it.
  setenv("CLISITEF_SIM_HOME", tree_.path().c_str(), 1);
  const double t0 = NowMs();
  child_ = TChildProcess::Spawn({tree_.path() + "SvcLumoraSiTef"});
  // Each try is a connect of up to 2000 ms plus a 0.5 ms pause; a child that has exited ends the
  // wait early with nullopt.
  for (int i = 0; i < 20000; ++i) {
    test::WssClient probe;
    if (probe.Connect(port_, "", 2000)) return NowMs() - t0;
    if (child_->Wait(0) == TChildProcess::TWaitResult::Exited) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::nullopt;
}

void TBenchService::Stop() {
  // Does nothing when the service was never started or has already exited.
  if (!child_ || !child_->Running()) return;
  ::kill(child_->Pid(), SIGTERM);
  if (child_->Wait(10000) != TChildProcess::TWaitResult::Exited) child_->Kill();
  child_.reset();
}

std::string TBenchService::StartBackOffice(const std::string& exe) {
  const std::string ready = backoffice_data_.path() + "port";
  // Port 0 lets the back office choose; it reports the chosen port in the ready file.
  backoffice_ = TChildProcess::Spawn({exe, "--port", "0", "--ready-file", ready, "--data", backoffice_data_.path(),
                                      "--cert", tree_.path() + "Certificado/server_cert.pem", "--key",
                                      tree_.path() + "Certificado/server_key.pem"});
  // 400 polls of 25 ms is about 10 s.
  for (int i = 0; i < 400; ++i) {
    std::string text = test::ReadFile(ready);
    // atoi stops at the first non-digit, so "43121\n" gives 43121.
    if (!text.empty()) return "https://127.0.0.1:" + std::to_string(std::atoi(text.c_str())) + "/";
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

}  // namespace lumora::bench
