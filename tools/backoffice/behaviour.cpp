/*
 * Turns control JSON into behaviours and keeps them on a board. ParseBehaviour rejects unknown
 * members, checks types and ranges through the member readers, defaults a redirect to 302, and
 * rejects combinations that cannot be sent. Take answers each callback with the oldest queued
 * behaviour, else the sticky one, else a default-built one. Every board method holds the single
 * mutex.
 */
#include "behaviour.h"

#include <set>

namespace backoffice {

namespace {

// Callers call this only after contains(), so at() always finds the member. The range is checked
// on a long long before narrowing, so status 600 or a huge number is refused rather than wrapped.
int IntMember(const nlohmann::json& j, const char* name, int lo, int hi) {
  const nlohmann::json& v = j.at(name);
  if (!v.is_number_integer()) throw BehaviourError(std::string("\"") + name + "\" must be an integer");
  long long n = v.get<long long>();
  if (n < lo || n > hi) {
    throw BehaviourError(std::string("\"") + name + "\" must be between " + std::to_string(lo) + " and " +
                         std::to_string(hi));
  }
  return static_cast<int>(n);
}

bool BoolMember(const nlohmann::json& j, const char* name) {
  const nlohmann::json& v = j.at(name);
  if (!v.is_boolean()) throw BehaviourError(std::string("\"") + name + "\" must be true or false");
  return v.get<bool>();
}

std::string TextMember(const nlohmann::json& j, const char* name) {
  const nlohmann::json& v = j.at(name);
  if (!v.is_string()) throw BehaviourError(std::string("\"") + name + "\" must be a string");
  return v.get<std::string>();
}

}  // namespace

bool TBehaviour::AssignsPaymentId() const {
  // Status 201 without a body assigns an id; 204, any 3xx, a close, or 200 with its own body does
  // not.
  return !close && !body && !redirect_to && status >= 200 && status <= 299 && status != 204;
}

TBehaviour ParseBehaviour(const nlohmann::json& j) {
  if (!j.is_object()) throw BehaviourError("a behaviour is a JSON object");
  // Any member outside this set fails the whole behaviour, so a misspelt "delay" is reported
  // instead of silently ignored.
  static const std::set<std::string> kKnown = {"status", "body", "content_type", "delay_ms",
                                               "close", "close_mid_answer", "redirect_to"};
  for (const auto& item : j.items()) {
    if (!kKnown.count(item.key())) throw BehaviourError("unknown member \"" + item.key() + "\"");
  }
  TBehaviour b;
  bool has_status = j.contains("status");
  if (has_status) b.status = IntMember(j, "status", 200, 599);
  if (j.contains("body")) {
    // Text goes out as it stands; any other JSON value as its compact text.
    const nlohmann::json& v = j.at("body");
    b.body = v.is_string() ? v.get<std::string>() : v.dump();
  }
  if (j.contains("content_type")) b.content_type = TextMember(j, "content_type");
  if (j.contains("delay_ms")) b.delay_ms = IntMember(j, "delay_ms", 0, 600000);
  if (j.contains("close")) b.close = BoolMember(j, "close");
  if (j.contains("close_mid_answer")) b.close_mid_answer = BoolMember(j, "close_mid_answer");
  if (j.contains("redirect_to")) {
    b.redirect_to = TextMember(j, "redirect_to");
    if (b.redirect_to->empty()) throw BehaviourError("\"redirect_to\" must not be empty");
    // A redirect without a status becomes 302; an explicit status is then checked below to be 3xx.
    if (!has_status) b.status = 302;
  }
  if (b.redirect_to && (b.status < 300 || b.status > 399)) {
    throw BehaviourError("\"redirect_to\" needs a 3xx \"status\"");
  }
  if (b.close && b.close_mid_answer) throw BehaviourError("\"close\" and \"close_mid_answer\" exclude each other");
  // These checks run after every member is read, so they see the final status, including the 302
  // default.
  if (b.close_mid_answer && b.status == 204) throw BehaviourError("\"close_mid_answer\" needs a body, and 204 has none");
  if (b.close_mid_answer && b.status >= 300 && b.status <= 399) throw BehaviourError("\"close_mid_answer\" needs a body, not a redirect");
  return b;
}

const char* BehaviourSourceName(TBehaviourSource source) {
  switch (source) {
    case TBehaviourSource::Next:
      return "next";
    case TBehaviourSource::Sticky:
      return "sticky";
    case TBehaviourSource::Default:
      break;
  }
  return "default";
}

size_t TBehaviourBoard::PushNext(TBehaviour b) {
  std::lock_guard<std::mutex> lock(mu_);
  next_.push_back(std::move(b));
  return next_.size();
}

void TBehaviourBoard::SetSticky(TBehaviour b) {
  std::lock_guard<std::mutex> lock(mu_);
  sticky_ = std::move(b);
}

void TBehaviourBoard::ClearSticky() {
  std::lock_guard<std::mutex> lock(mu_);
  sticky_.reset();
}

void TBehaviourBoard::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  next_.clear();
  sticky_.reset();
}

TBehaviour TBehaviourBoard::Take(TBehaviourSource& source) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!next_.empty()) {
    TBehaviour b = std::move(next_.front());
    next_.pop_front();
    source = TBehaviourSource::Next;
    return b;
  }
  if (sticky_) {
    source = TBehaviourSource::Sticky;
    // The sticky behaviour is copied, not moved, so it answers every later callback until cleared
    // or replaced.
    return *sticky_;
  }
  source = TBehaviourSource::Default;
  return TBehaviour{};
}

size_t TBehaviourBoard::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return next_.size();
}

}  // namespace backoffice
