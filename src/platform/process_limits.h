#pragma once
// The process's own limits that bound how many connections it can serve:
// descriptors (RLIMIT_NOFILE) and tasks (RLIMIT_NPROC, the cgroup's
// pids.max), and the connection caps that fit in them. Read by the service
// when its listener starts (service thread); FitConnectionCaps is pure.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora {

struct TProcessLimits {
  uint64_t open_files = 0;  // the soft descriptor limit (after RaiseOpenFiles); 0: unknown
  uint64_t open_now = 0;    // descriptors open now
  // Tasks (threads) the process may still start; UINT64_MAX: no limit known.
  uint64_t tasks_left = UINT64_MAX;
};

// Raises the soft descriptor limit to the hard one where the process may
// (a service manager's seccomp filter may refuse it; then it stays).
void RaiseOpenFiles();
// The limits as they stand; what cannot be read stays unknown.
TProcessLimits ReadProcessLimits();

struct TConnectionCaps {
  size_t max_connections;
  size_t max_connections_without_session;
};

// Descriptors kept for the service's own files (logs, journal, settings, the
// TEF library's files, print jobs, the sales API) beside the connections.
constexpr uint64_t kReservedDescriptors = 64;
// Tasks kept for the service's own threads beside the connections'.
constexpr uint64_t kReservedTasks = 32;
// Threads one connection runs: its own and its reader.
constexpr uint64_t kThreadsPerConnection = 2;

// The configured caps lowered, where they must be, so that every connection
// (one descriptor, two threads) plus the reserves fit in the limits; never
// below 1. The cap without a session is never above the total cap.
TConnectionCaps FitConnectionCaps(const TProcessLimits& limits, TConnectionCaps configured);

}  // namespace lumora
