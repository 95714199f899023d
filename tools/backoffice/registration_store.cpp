/*
 * Keeps the back office's registrations as JSON lines in one file and the last handed-out payment
 * id in a counter file beside it. The constructor makes the folder, creates both files owner-only,
 * derives last_id_ from the counter and the stored registrations, and ends any half-written last
 * line, all before the object is shared. After that, NextPaymentId, AppendLine and ReadAll each
 * take mu_, so workers never interleave writes or ids.
 */
#include "registration_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/append_file.h"
#include "platform/paths.h"

namespace backoffice {

TRegistrationStore::TRegistrationStore(std::string data_dir, int64_t first_id)
    : dir_(lumora::IncludeTrailingPathDelimiter(data_dir)), first_id_(first_id) {
  if (!lumora::ForceDirectories(dir_)) throw std::runtime_error("cannot create the data folder " + dir_);
  // The registrations hold the sales API tokens: for their owner's eyes only,
  // also when an older back office made them readable.
  for (const std::string& path : {RegistrationsPath(), CounterPath()}) {
    // O_CREAT without O_TRUNC keeps what is already there, and fchmod on the open descriptor
    // narrows a file an earlier run left wider, which open's mode alone would not do because it
    // applies only on creation.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0)
      throw std::runtime_error("cannot prepare " + path + ": " + std::strerror(errno));
    ::close(fd);
  }
  // LoadLastId reads the registrations, so it runs once both files exist; a cut last line is
  // skipped by ReadAll whether or not it has been terminated yet.
  last_id_ = LoadLastId();
  TerminateLastLine();
}

void TRegistrationStore::TerminateLastLine() {
  // A line cut short by a crash must not swallow the next registration.
  std::ifstream in(RegistrationsPath(), std::ios::binary | std::ios::ate);
  // A missing or empty file has nothing to terminate; opened at the end, tellg gives the size.
  if (!in || in.tellg() <= 0) return;
  in.seekg(-1, std::ios::end);
  char last = 0;
  in.get(last);
  in.close();
  // A file ending in a fragment such as {"a":1 gets a newline, so the fragment stays one
  // unparseable line that ReadAll skips and the next entry starts a line of its own.
  if (last != '\n') AppendLine("\n");
}

std::string TRegistrationStore::RegistrationsPath() const { return dir_ + "registrations.jsonl"; }

std::string TRegistrationStore::CounterPath() const { return dir_ + "last_payment_id"; }

int64_t TRegistrationStore::LoadLastId() const {
  // Starting at first_id_ - 1 makes the first NextPaymentId return first_id_; e.g. first_id 1,
  // counter 7 and a stored payment_id 9 give 9, so the next id is 10.
  int64_t last = first_id_ - 1;
  std::ifstream counter(CounterPath());
  long long stored = 0;
  // A counter that does not parse, or is not above the start, leaves the registrations alone to
  // decide.
  if (counter >> stored && stored > last) last = stored;
  nlohmann::ordered_json all = ReadAll();
  for (const auto& entry : all) {
    auto it = entry.find("payment_id");
    if (it != entry.end() && it->is_number_integer() && it->get<int64_t>() > last) last = it->get<int64_t>();
  }
  return last;
}

int64_t TRegistrationStore::NextPaymentId() {
  // The file is written before last_id_ moves: when writing throws, the id is not taken and the
  // next call tries the same one.
  std::lock_guard<std::mutex> lock(mu_);
  int64_t id = last_id_ + 1;
  // Replace the counter whole so that a crash leaves the old or the new value.
  std::string tmp = CounterPath() + ".tmp";
  {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = std::to_string(id) + "\n";
    const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + tmp);
  }
  // rename replaces the counter in one step; when it fails, the .tmp file stays and last_id_ is
  // unchanged.
  if (std::rename(tmp.c_str(), CounterPath().c_str()) != 0) {
    throw std::runtime_error("cannot replace " + CounterPath() + ": " + std::strerror(errno));
  }
  last_id_ = id;
  return id;
}

void TRegistrationStore::Append(const nlohmann::ordered_json& entry) {
  // No indent keeps each entry on one line; invalid UTF-8 in a string is replaced rather than
  // making dump throw.
  AppendLine(entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

void TRegistrationStore::AppendLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!lumora::AppendToFile(RegistrationsPath(), line))
    throw std::runtime_error("cannot append to " + RegistrationsPath() + ": " + std::strerror(errno));
}

nlohmann::ordered_json TRegistrationStore::ReadAll() const {
  std::lock_guard<std::mutex> lock(mu_);
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  std::ifstream in(RegistrationsPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing with exceptions off yields a discarded value for bad text; lines that parse but are
    // not objects, such as a bare number, are dropped as well.
    nlohmann::ordered_json entry = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.is_object()) all.push_back(std::move(entry));
  }
  return all;
}

}  // namespace backoffice
