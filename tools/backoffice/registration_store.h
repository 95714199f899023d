#pragma once
// The back office's data folder: the registrations it received, one JSON
// object per line appended to registrations.jsonl, and the last payment id
// it handed out (last_payment_id), so ids keep growing across restarts.
// Shared by the HTTP worker threads of TBackOfficeServer; every member locks.
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace backoffice {

class TRegistrationStore {
 public:
  // Creates the folder when missing and finds the last id from the counter
  // file and the registrations already stored (the larger wins), so losing
  // either file does not hand out an id twice. The first id ever given is
  // first_id. Throws std::runtime_error when the folder cannot be made.
  TRegistrationStore(std::string data_dir, int64_t first_id = 1);

  const std::string& DataDir() const { return dir_; }
  std::string RegistrationsPath() const;

  // The next payment id, written to the counter file before it is returned.
  // Throws std::runtime_error when the counter cannot be written.
  int64_t NextPaymentId();
  // Appends one registration as a line. Throws std::runtime_error on failure.
  void Append(const nlohmann::ordered_json& entry);
  // Every stored registration in order; lines that do not parse (a line cut
  // short by a crash) are skipped.
  nlohmann::ordered_json ReadAll() const;

 private:
  std::string CounterPath() const;
  int64_t LoadLastId() const;
  void TerminateLastLine();
  void AppendLine(const std::string& line);

  std::string dir_;
  int64_t first_id_;
  mutable std::mutex mu_;
  int64_t last_id_ = 0;
};

}  // namespace backoffice
