#pragma once
// A client channel for the tests of the router, the operation slot and the
// operation's reads: messages the test pushes
// come out of DecodeWebSocketFrame in order (a read waits, for real time up to
// its time-out, until one is pushed); sent messages are recorded.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transport/client_channel.h"

namespace lumora::test {

class TFakeChannel : public TClientChannel {
 public:
  void Push(const std::string& message) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back(message);
    }
    cv_.notify_all();
  }

  TReadResult DecodeWebSocketFrame(std::string& text, int timeout_ms) override {
    text.clear();
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++reads_;
      timeouts_.push_back(timeout_ms);
      hook = on_read_;
    }
    cv_.notify_all();
    if (hook) hook();
    std::unique_lock<std::mutex> lock(mu_);
    auto ready = [this] { return closed_ || !incoming_.empty(); };
    if (timeout_ms < 0) cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) return TReadResult::Timeout;
    if (!incoming_.empty()) {
      text = incoming_.front();
      incoming_.pop_front();
      return TReadResult::Message;
    }
    return TReadResult::Closed;
  }

  void SendClientMessage(const std::string& message) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      hook = on_send_;
    }
    if (hook) hook(message);
    std::lock_guard<std::mutex> lock(mu_);
    if (!closed_) sent_.push_back(message);
  }
  // Runs before every message is sent, on the sending thread.
  void OnSend(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    on_send_ = std::move(hook);
  }

  bool WaitForInput(int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return closed_ || !incoming_.empty(); });
    return !closed_ && !incoming_.empty();
  }

  bool Connected() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return !closed_;
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // Runs at the start of every read, on the reading thread.
  void OnRead(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    on_read_ = std::move(hook);
  }
  // Waits (bounded) until at least n reads have begun.
  bool WaitReads(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_ >= n; });
  }

  std::vector<std::string> Sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<int> Timeouts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return timeouts_;
  }
  int Reads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }
  size_t Pending() const {
    std::lock_guard<std::mutex> lock(mu_);
    return incoming_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> incoming_;
  std::vector<std::string> sent_;
  std::vector<int> timeouts_;
  std::function<void()> on_read_;
  std::function<void(const std::string&)> on_send_;
  int reads_ = 0;
  bool closed_ = false;
};

}  // namespace lumora::test
