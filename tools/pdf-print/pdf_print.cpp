// Prints one PDF through libcups: check the scheduler and the queue, submit
// the file with the scaling options, wait (bounded) for the job to end.
// Single-threaded; everything happens inside PdfPrintMain.
#include "pdf_print.h"

#include <cups/cups.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kDefaultWaitMs = 25000;
constexpr int kPollMs = 100;

struct Request {
  std::string printer;
  std::string settings;
  std::string data_dir;
  std::string file;
};

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "SumatraPDF: %s\n", message.c_str());
  return code;
}

// Makes every missing folder of path.
bool MakeFolders(const std::string& path) {
  std::string partial;
  // Builds the path one character at a time and calls mkdir on each prefix that ends at a '/' and
  // on the whole path, so "a/b" creates "a" and then "a/b". A leading '/' gives an empty prefix,
  // which is skipped. A folder that already exists (EEXIST) is accepted. The final stat makes the
  // call fail when the path names something other than a directory.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) partial += path[i];
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program's state of this run, kept in the data folder it was given.
class StateFile {
 public:
  // If data_dir is empty or its folders can't be made, path_ stays empty and Write does nothing,
  // so values are kept in memory only.
  explicit StateFile(const std::string& data_dir) {
    if (!data_dir.empty() && MakeFolders(data_dir)) path_ = data_dir + "/pdf-print.state";
  }
  // An existing key is overwritten in place, keeping its position, and a new key is appended. Each
  // call rewrites the whole file.
  void Set(const std::string& key, const std::string& value) {
    for (auto& kv : values_) {
      if (kv.first == key) {
        kv.second = value;
        Write();
        return;
      }
    }
    values_.emplace_back(key, value);
    Write();
  }

 private:
  void Write() {
    if (path_.empty()) return;
    // If the file can't be opened, the stream is not open and the writes below have no effect.
    std::ofstream out(path_, std::ios::trunc);
    for (const auto& kv : values_) out << kv.first << '=' << kv.second << '\n';
  }
  std::string path_;
  std::vector<std::pair<std::string, std::string>> values_;
};

bool ParseArgs(int argc, char** argv, Request& r, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and advances i, so the loop does not read that
    // value again as a file or an option.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        error = "falta o valor de " + a;
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (a == "-print-to") {
      if (!value(r.printer)) return false;
    } else if (a == "-print-settings") {
      if (!value(r.settings)) return false;
    } else if (a == "-data-dir") {
      if (!value(r.data_dir)) return false;
    } else if (a == "-silent" || a == "-exit-when-done") {
      // Always so: there is no window and the program ends after the job.
    } else if (!a.empty() && a[0] == '-') {
      error = "opção desconhecida: " + a;
      return false;
    } else if (r.file.empty()) {
      r.file = a;
    } else {
      error = "mais de um arquivo: " + a;
      return false;
    }
  }
  // These checks run after the loop, so options and the file may come in any order.
  if (r.printer.empty()) {
    error = "impressora não informada (-print-to)";
    return false;
  }
  if (r.file.empty()) {
    error = "arquivo PDF não informado";
    return false;
  }
  return true;
}

// Maps the settings list to CUPS options; false on an unknown setting.
bool AddSettings(const std::string& list, int& num_options, cups_option_t*& options, std::string& unknown) {
  size_t start = 0;
  // Splits on commas and skips empty items, so "", "fit," and "fit,,noscale" are all accepted.
  // cupsAddOption replaces an option that is already set. "noscale,fit" therefore ends with
  // print-scaling=fit, while "fit,noscale" ends with print-scaling=none and keeps
  // fit-to-page=true.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string s = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (s == "noscale") {
      num_options = cupsAddOption("print-scaling", "none", num_options, &options);
    } else if (s == "fit") {
      num_options = cupsAddOption("print-scaling", "fit", num_options, &options);
      num_options = cupsAddOption("fit-to-page", "true", num_options, &options);
    } else if (!s.empty()) {
      unknown = s;
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool LooksLikePdf(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "não foi possível abrir o arquivo " + path + ": " + std::strerror(errno);
    return false;
  }
  char head[5] = {};
  in.read(head, sizeof head);
  // Only the first five bytes are checked, so a file shorter than "%PDF-" is rejected.
  if (in.gcount() != 5 || std::memcmp(head, "%PDF-", 5) != 0) {
    error = "o arquivo não é um PDF: " + path;
    return false;
  }
  return true;
}

long WaitLimitMs() {
  const char* env = std::getenv("LUMORA_PDF_PRINT_WAIT_MS");
  if (!env || !*env) return kDefaultWaitMs;
  char* end = nullptr;
  // The value must be a whole positive base-10 number. "10ms", "0" or "-5" fall back to the
  // default.
  long v = std::strtol(env, &end, 10);
  return (end && *end == '\0' && v > 0) ? v : kDefaultWaitMs;
}

// The job's state; IPP_JSTATE_PENDING when it is not (yet) listed.
ipp_jstate_t JobState(http_t* http, const std::string& printer, int job_id) {
  cups_job_t* jobs = nullptr;
  // Lists every job on the queue (all users, all states) and picks the matching id. A job that
  // isn't listed is reported as pending, so the caller keeps polling until its deadline.
  int n = cupsGetJobs2(http, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  for (int i = 0; i < n; ++i) {
    if (jobs[i].id == job_id) state = jobs[i].state;
  }
  cupsFreeJobs(n, jobs);
  return state;
}

const char* StateName(ipp_jstate_t s) {
  switch (s) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "held";
    case IPP_JSTATE_PROCESSING: return "processing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
  }
  return "unknown";
}

int Print(const Request& r, StateFile& state) {
  int num_options = 0;
  cups_option_t* options = nullptr;
  std::string unknown;
  if (!AddSettings(r.settings, num_options, options, unknown)) {
    // Freed here by hand because Cleanup is only constructed below.
    cupsFreeOptions(num_options, options);
    state.Set("result", "settings-refused");
    return Fail(kPdfPrintSettingsRefused, "configuração de impressão desconhecida: " + unknown);
  }
  // Holds references to the option count and pointer, so the destructor frees whatever they hold
  // at exit. It also closes the connection on every later return.
  struct Cleanup {
    int& n;
    cups_option_t*& o;
    http_t* http = nullptr;
    ~Cleanup() {
      cupsFreeOptions(n, o);
      if (http) httpClose(http);
    }
  } cleanup{num_options, options};

  // Blocking connection to the scheduler that cupsServer() reports, with a 5000 ms connect
  // timeout.
  cleanup.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
  if (!cleanup.http) {
    state.Set("result", "no-scheduler");
    return Fail(kPdfPrintNoScheduler, std::string("o servidor CUPS não está em execução (") + cupsServer() + ")");
  }
  http_t* http = cleanup.http;
  cups_dest_t* dest = cupsGetNamedDest(http, r.printer.c_str(), nullptr);
  if (!dest) {
    state.Set("result", "no-printer");
    return Fail(kPdfPrintNoPrinter, "impressora não encontrada: " + r.printer);
  }
  // The destination is only used to confirm the queue exists, so it is released at once.
  cupsFreeDests(1, dest);

  // The job title is the file's base name: "/tmp/a.pdf" gives "a.pdf", and a name with no '/' is
  // used whole.
  std::string title = r.file.substr(r.file.rfind('/') == std::string::npos ? 0 : r.file.rfind('/') + 1);
  int job_id = cupsPrintFile2(http, r.printer.c_str(), r.file.c_str(), title.c_str(), num_options, options);
  if (job_id <= 0) {
    state.Set("result", "refused");
    return Fail(kPdfPrintJobFailed, std::string("a impressão foi recusada: ") + cupsLastErrorString());
  }
  // Recorded before waiting, so the state file names the job even after a timeout.
  state.Set("job", std::to_string(job_id));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs());
  ipp_jstate_t s = IPP_JSTATE_PENDING;
  for (;;) {
    s = JobState(http, r.printer, job_id);
    state.Set("state", StateName(s));
    // IPP numbers the job states pending 3, held 4, processing 5, stopped 6, canceled 7, aborted 8
    // and completed 9. Stopped and every state after it end the wait.
    if (s >= IPP_JSTATE_STOPPED) break;
    // The deadline is checked after each query, so at least one state is recorded. An unfinished
    // job is cancelled before returning.
    if (std::chrono::steady_clock::now() >= deadline) {
      cupsCancelJob2(http, r.printer.c_str(), job_id, 0);
      state.Set("result", "timeout");
      return Fail(kPdfPrintJobTimedOut, "o trabalho " + std::to_string(job_id) + " não terminou a tempo e foi cancelado");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  if (s == IPP_JSTATE_COMPLETED) {
    state.Set("result", "completed");
    return kPdfPrintDone;
  }
  // A stopped job would wait for an operator who is not there.
  if (s == IPP_JSTATE_STOPPED) cupsCancelJob2(http, r.printer.c_str(), job_id, 0);
  // Canceled, aborted or stopped all end here with the same exit code, and the state name tells
  // them apart.
  state.Set("result", StateName(s));
  return Fail(kPdfPrintJobFailed, "o trabalho " + std::to_string(job_id) + " terminou como " + StateName(s));
}

}  // namespace

extern "C" int PdfPrintMain(int argc, char** argv) {
  try {
    Request r;
    std::string error;
    if (!ParseArgs(argc, argv, r, error)) return Fail(kPdfPrintUsage, error);
    // Created only after parsing succeeds, so a command-line error leaves no state file. Printer
    // and file are recorded before the file is checked.
    StateFile state(r.data_dir);
    state.Set("printer", r.printer);
    state.Set("file", r.file);
    if (!LooksLikePdf(r.file, error)) {
      state.Set("result", "bad-file");
      return Fail(kPdfPrintUsage, error);
    }
    return Print(r, state);
  } catch (const std::exception& e) {
    return Fail(kPdfPrintJobFailed, e.what());
  }
}
