/*
 * Supplies the printing tests with generated PDF text, Base64 text, a thread-safe log whose
 * readers can block until a line appears, a way to run a program and collect its stderr, and a
 * private CUPS scheduler. The scheduler is set up in a fixed order: a temporary folder,
 * configuration files naming subfolders of it, CUPS_SERVER pointed at its Unix socket, then cupsd
 * in the foreground, polled until the socket accepts connections or cupsd exits. The server object
 * owns the cupsd child, the folder and the earlier CUPS_SERVER value, and its destructor undoes
 * all three, including on Start's early returns.
 */
#include "printing/printing_support.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/paths.h"
#include "support/test_support.h"

namespace lumora::test {
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";

// A driver whose only filter step hands the printable PDF to the device, so
// that a file: queue writes a plain PDF.
constexpr const char* kPassThroughPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LUMTEST.PPD"
*Manufacturer: "Lumora"
*Product: "(Lumora Test PDF)"
*ModelName: "Lumora Test PDF"
*ShortNickName: "Lumora Test PDF"
*NickName: "Lumora Test PDF"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/vnd.cups-pdf 0 -"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/Letter: "612 792"
)PPD";

// Used as the readiness probe: true only when connect succeeds on a fresh stream socket. The
// zeroed address plus a copy capped at size minus 1 keeps sun_path terminated even for a path that
// is too long.
bool CanConnect(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// objects[i] becomes object i+1, so the catalog, pages, page, content and font get numbers 1 to 5,
// matching their "N 0 R" references. The byte offset of each object is recorded before it is
// appended, for use in the xref table.
std::string MakePdf(const std::string& text, int width, int height, int x, int y) {
  std::string content = "BT /F1 24 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET";
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
          "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // Each xref entry must be exactly 20 bytes: a 10-digit offset, a space, the 5-digit
    // generation, a space, "n", a space and a newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  // /Size counts the free entry 0 plus the 5 objects, and startxref gives the byte offset of the
  // "xref" keyword.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Packs each 3 bytes into a 24-bit value and emits four 6-bit indexes. A trailing single byte
// gives 2 characters plus "==", and two trailing bytes give 3 plus "="; for example, "Ma" is
// 0x4D6100, which gives "TWE=". An empty input gives an empty result. The uint8_t casts stop a
// signed char from sign-extending.
std::string EncodeBase64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}

void LogRecorder::Add(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
  }
  // Notifies after the lock is released; waiters rescan every line in their predicate.
  cv_.notify_all();
}

std::vector<std::string> LogRecorder::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool LogRecorder::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& l : lines_) {
    if (l == text) return true;
  }
  return false;
}

// Lines logged before the call count too, so text that is already present returns at once. count
// asks for at least that many matching lines. The result is false if the condition still fails
// after 30 seconds.
bool LogRecorder::WaitFor(const std::string& text, bool prefix, int count) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    int n = 0;
    for (const auto& l : lines_) {
      if (prefix ? l.rfind(text, 0) == 0 : l == text) ++n;
    }
    return n >= count;
  });
}

int RunProgram(const std::vector<std::string>& argv, std::string* err) {
  std::string err_file;
  std::vector<std::string> cmd = argv;
  std::unique_ptr<TempDir> dir;
  if (err) {
    dir = std::make_unique<TempDir>();
    err_file = dir->path() + "stderr";
    // The test's own wrapper sends stderr to a file; the program itself is
    // still started with its argument vector.
    cmd = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", err_file};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
  }
  TChildProcess child = TChildProcess::Spawn(cmd);
  // Gives -1 when the child has not exited within 60 seconds.
  if (child.Wait(60000) != TChildProcess::TWaitResult::Exited) return -1;
  if (err) *err = ReadFile(err_file);
  return child.ExitCode();
}

std::unique_ptr<TestCupsServer> TestCupsServer::Start(std::string& why_not) {
  if (::access(kCupsd, X_OK) != 0 || ::access(kLpadmin, X_OK) != 0) {
    why_not = "CUPS is not installed (cupsd, lpadmin; see scripts/packages.txt)";
    return nullptr;
  }
  std::unique_ptr<TestCupsServer> s(new TestCupsServer());
  const char* old = std::getenv("CUPS_SERVER");
  s->had_cups_server_ = old != nullptr;
  if (old) s->old_cups_server_ = old;
  // mkdtemp fills in the XXXXXX inside tmpl, so tmpl then holds the folder that was actually
  // created.
  std::string tmpl = lumora::TempDir() + "lumora-cups-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    why_not = "cannot create a folder for cupsd";
    return nullptr;
  }
  s->folder_ = tmpl + "/";
  // The filters run as the lp user and must reach the spool below.
  ::chmod(tmpl.c_str(), 0755);
  for (const char* sub : {"root", "spool", "cache", "state", "tmp", "log", "out"}) CreateDir(s->folder_ + sub);
  s->socket_ = s->folder_ + "cups.sock";
  const std::string& f = s->folder_;
  WriteFile(f + "cups-files.conf", "ServerRoot " + f + "root\nRequestRoot " + f + "spool\nCacheDir " + f +
                                       "cache\nStateDir " + f + "state\nTempDir " + f + "tmp\nErrorLog " + f +
                                       "log/error_log\nAccessLog " + f + "log/access_log\nPageLog " + f +
                                       "log/page_log\nPrintcap " + f + "printcap\nFileDevice Yes\n");
  WriteFile(f + "cupsd.conf", "Listen " + s->socket_ +
                                  "\nLogLevel warn\nWebInterface No\nBrowsing No\n<Location />\n  Order allow,deny\n"
                                  "  Allow all\n</Location>\n");
  WriteFile(f + "passthrough.ppd", kPassThroughPpd);

  ::setenv("CUPS_SERVER", s->socket_.c_str(), 1);

  try {
    // -f keeps cupsd in the foreground, so the spawned child remains the process that can be
    // waited on and killed.
    s->cupsd_ = std::make_unique<TChildProcess>(
        TChildProcess::Spawn({kCupsd, "-f", "-c", f + "cupsd.conf", "-s", f + "cups-files.conf"}));
  } catch (const std::exception& e) {
    why_not = std::string("cupsd cannot be started: ") + e.what();
    return nullptr;
  }
  bool ready = Eventually(
      [&] { return CanConnect(s->socket_) || s->cupsd_->Wait(0) == TChildProcess::TWaitResult::Exited; });
  // The poll also stops when cupsd exits, so connect is tried once more to tell readiness from an
  // early exit.
  if (!ready || !CanConnect(s->socket_)) {
    why_not = "cupsd did not start (exit code " + std::to_string(s->cupsd_->ExitCode()) +
              "): " + ReadFile(f + "log/error_log");
    return nullptr;
  }
  return s;
}

TestCupsServer::~TestCupsServer() {
  if (cupsd_ && cupsd_->Running()) {
    ::kill(cupsd_->Pid(), SIGTERM);
    // cupsd gets 20 seconds after SIGTERM before it is killed.
    if (cupsd_->Wait(20000) != TChildProcess::TWaitResult::Exited) cupsd_->Kill();
  }
  cupsd_.reset();
  if (had_cups_server_) {
    ::setenv("CUPS_SERVER", old_cups_server_.c_str(), 1);
  } else {
    ::unsetenv("CUPS_SERVER");
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool TestCupsServer::AddFileQueue(const std::string& name, const std::string& output_file, std::string& error) {
  // -E enables the queue and makes it accept jobs. lpadmin's stderr goes to error, and only exit
  // code 0 counts as success.
  int rc = RunProgram({kLpadmin, "-h", socket_, "-p", name, "-E", "-v", "file://" + output_file, "-P",
                       folder_ + "passthrough.ppd"},
                      &error);
  return rc == 0;
}

}  // namespace lumora::test
