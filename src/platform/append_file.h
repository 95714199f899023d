#pragma once
// Appending to a file: the one way the project adds a line to a log or a
// journal. Each call opens the file (creating it 0644), writes everything
// (retrying interrupted and short writes) and closes it. Thread-safe as far as
// the system's O_APPEND is; callers that need their lines whole across
// threads serialise their own calls.
#include <string>

namespace lumora {

enum class TFileLock {
  None,
  Exclusive,  // flock(LOCK_EX) while writing: other processes appending the same way wait
};

enum class TFileSync {
  None,
  Data,  // fdatasync before close: the data is on disk when the call returns true
};

// False on any failure, with errno set by the failing call.
bool AppendToFile(const std::string& path, const std::string& data, TFileLock lock = TFileLock::None,
                  TFileSync sync = TFileSync::None);

}  // namespace lumora
