#pragma once
// Helpers of the printing tests: small PDF documents, Base64 text, a log
// recorder that tests can wait on, and a private CUPS scheduler with a
// file-backed queue.
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lumora::test {

// A one-page PDF of the given size (points) with one line of text at (x, y).
std::string MakePdf(const std::string& text, int width = 595, int height = 842, int x = 72, int y = 720);
std::string EncodeBase64(const std::string& bytes);

// Collects log lines from any thread; WaitFor blocks until a line equals
// (or, with prefix, starts with) the text, for at most 30 s.
class LogRecorder {
 public:
  void Add(const std::string& line);
  std::vector<std::string> Lines() const;
  bool WaitFor(const std::string& text, bool prefix = false, int count = 1);
  bool Contains(const std::string& text) const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A cupsd of the test's own, with its configuration, spool and socket in a
// temporary folder, so that it neither needs nor touches the machine's CUPS.
// CUPS_SERVER points at it while it lives. Start returns null and explains
// why when CUPS cannot run here.
class TestCupsServer {
 public:
  static std::unique_ptr<TestCupsServer> Start(std::string& why_not);
  ~TestCupsServer();

  // Adds an enabled queue that writes each job's PDF to output_file.
  bool AddFileQueue(const std::string& name, const std::string& output_file, std::string& error);
  const std::string& Folder() const { return folder_; }
  const std::string& Socket() const { return socket_; }

 private:
  TestCupsServer() = default;
  std::string folder_;
  std::string socket_;
  std::unique_ptr<TChildProcess> cupsd_;
  std::string old_cups_server_;
  bool had_cups_server_ = false;
};

// Runs argv to its end (at most 60 s) and returns the exit code; stderr of
// the program lands in *err when given.
int RunProgram(const std::vector<std::string>& argv, std::string* err = nullptr);

}  // namespace lumora::test
