#pragma once
// How the back office answers a sales callback: the normal answer (200 with
// the next payment id) or whatever a test asked for through the control API.
// TBehaviourBoard owns the queue of one-shot behaviours and the sticky one;
// the HTTP worker threads of TBackOfficeServer take from it concurrently, so
// every member locks.
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace backoffice {

struct TBehaviour {
  int status = 200;
  std::optional<std::string> body;  // absent: the normal body for the status
  std::string content_type = "application/json";
  int delay_ms = 0;                 // wait before answering
  bool close = false;               // drop the connection instead of answering
  bool close_mid_answer = false;    // send the head and part of the body, then drop
  std::optional<std::string> redirect_to;  // Location of a 3xx answer

  // Whether this answer hands out a payment id: a 2xx other than 204 without
  // a body of its own, actually sent.
  bool AssignsPaymentId() const;
};

struct BehaviourError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a behaviour from its control JSON object. Unknown members and values
// out of range throw BehaviourError with a message for the caller.
TBehaviour ParseBehaviour(const nlohmann::json& j);

enum class TBehaviourSource { Default, Next, Sticky };
const char* BehaviourSourceName(TBehaviourSource source);

class TBehaviourBoard {
 public:
  // Queues a one-shot behaviour; returns the queue length.
  size_t PushNext(TBehaviour b);
  void SetSticky(TBehaviour b);
  void ClearSticky();
  void Reset();  // queue and sticky
  // The behaviour for the request arriving now: the oldest queued one
  // (consumed), else the sticky one, else the default.
  TBehaviour Take(TBehaviourSource& source);
  size_t QueuedCount() const;

 private:
  mutable std::mutex mu_;
  std::deque<TBehaviour> next_;
  std::optional<TBehaviour> sticky_;
};

}  // namespace backoffice
