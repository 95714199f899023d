#pragma once
// The payment library on its own: the TEF operation with a service log in
// memory, a TEF port (a scripted one, or the CliSiTef port over a real TEF
// component with no library loaded), a journal over a store in memory, a
// registrar for a loopback HTTPS sales API (the development CA) and a fake
// channel as the front end's connection. Bind() does what the data module
// does when a connection claims the operation slot; a request of another
// route read during the operation is recorded (Routed) and answered with
// kRoutedReply, as the router would answer it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "payment/clisitef_port.h"
#include "payment/payment.h"
#include "payment/tef_operation.h"
#include "platform/clock.h"
#include "sales_api/rest_test_server.h"
#include "support/fake_channel.h"
#include "support/test_support.h"
#include "tef/facade/KaCliSiTef.h"
#include "token/token_key.h"

namespace lumora::test {

// One event of the library to the sink; false when the library ends the
// function there.
using TStep = std::function<bool(TTefEventSink&, int& last_result)>;

// A port whose Run plays a script of events; it records what the service
// asks of the library.
class TScriptedPort : public TTefPort {
 public:
  explicit TScriptedPort(TTefEventSink& sink) : sink_(sink) {}

  std::vector<TStep> script;
  std::vector<TTefFunction> runs;
  std::vector<bool> confirms;  // Confirm(true) / Confirm(false), in order
  int pending_cancels = 0;
  bool confirm_result = true;   // what Confirm(true) answers
  bool cancelling = false;      // CancellingTransaction()
  std::string printer_state = "L";

  bool Configure(const TTefSetup&) override { return false; }
  void EnsureInitialised() override {}
  void Initialise() override {}
  std::string StoreCode() override { return "00000000"; }
  std::string TerminalNumber() override { return "AG000101"; }
  std::string GatewayAddress() override { return "127.0.0.1"; }
  void Run(const TTefFunction& f) override {
    runs.push_back(f);
    for (const TStep& step : script)
      if (!step(sink_, last_result_)) return;
  }
  bool Confirm(bool confirm) override {
    confirms.push_back(confirm);
    return !confirm || confirm_result;
  }
  void CancelPending() override { ++pending_cancels; }
  bool Initialised() override { return true; }
  TTefResult LastResult() override { return CliSiTefResult(last_result_); }
  bool CancellingTransaction() override { return cancelling; }
  std::string FiscalPrinterState() override { return printer_state; }
  bool CliSiTefRunning() override { return true; }
  void Wait(int) override {}
  int PendingCount(const std::string&, const std::string&) override { return 0; }
  int SettlePending(bool, const std::string&, const std::string&, const std::string&) override { return 0; }
  TPinpadPresence PinpadStatus() override { return {}; }
  TLibrary Library() override { return {}; }

 private:
  TTefEventSink& sink_;
  int last_result_ = 0;
};

// A journal store in memory; while fail is set every write is refused, as
// from a full disk.
class TMemoryJournalStore : public TJournalStore {
 public:
  bool ReadLines(size_t max_line, const TEachLine& each) override {
    SplitJournalLines(content, max_line, each);
    return true;
  }
  bool Append(const std::string& line) override {
    if (fail) return false;
    content += line;
    return true;
  }
  bool Replace(const std::string& text) override {
    if (fail) return false;
    content = text;
    return true;
  }
  bool ReadAt(uint64_t offset, size_t length, std::string& out) override {
    if (offset + length > content.size()) return false;
    out = content.substr(offset, length);
    return true;
  }
  std::string content;
  bool fail = false;
};

class PaymentFixture : public ::testing::Test {
 protected:
  // The reply the fake router sends for a request of another route.
  static constexpr const char* kRoutedReply = R"({"type":"error","message":"routed"})";

  enum class TPortKind { Scripted, Component };
  explicit PaymentFixture(TPortKind kind = TPortKind::Scripted)
      : operation_([this](const std::string& line) {
          std::lock_guard<std::mutex> lock(log_mu_);
          log_ += line + "\n";
        }) {
    if (kind == TPortKind::Scripted) {
      auto port = std::make_unique<TScriptedPort>(operation_);
      script_ = port.get();
      port_ = std::move(port);
    } else {
      port_ = std::make_unique<TCliSiTefPort>(tef_, operation_);
    }
    operation_.UsePort(*port_);
    auto store = std::make_unique<TMemoryJournalStore>();
    store_ = store.get();
    journal_ = std::make_unique<TOperationJournal>(std::move(store), [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_ += line + "\n";
    });
    journal_->Open(LocalToUnix(Clock::Get().Now()));
    registrar_.key = BuiltInTokenKey();
    registrar_.url_problem = [](const std::string& url) -> std::string {
      return url.rfind("https://", 0) == 0 || url.rfind("http://127.0.0.1", 0) == 0 ? "" : "URL recusada pela regra.";
    };
    registrar_.security.CAFile = DevCaFile();
  }
  ~PaymentFixture() override { operation_.Unbind(); }

  TTefOperation& Op() { return operation_; }
  TOperationState& State() { return operation_.State(); }
  TScriptedPort& Script() { return *script_; }
  TKaCliSiTef& Tef() { return tef_; }
  TOperationJournal& Journal() { return *journal_; }
  TMemoryJournalStore& Store() { return *store_; }

  // The operation bound to channel as the slot's claim binds it, with the
  // journal and the registrar as they are now.
  void Bind(TFakeChannel* channel = nullptr) {
    TOperationBinding binding;
    binding.channel = channel ? channel : &channel_;
    binding.route_elsewhere = [this](const std::string& text, TClientChannel* on) {
      {
        std::lock_guard<std::mutex> lock(log_mu_);
        routed_.push_back(text);
      }
      on->SendClientMessage(kRoutedReply);
    };
    binding.journal = journal_.get();
    binding.registrar = registrar_;
    operation_.Bind(std::move(binding));
  }
  void Unbind() { operation_.Unbind(); }

  // A payment of the sale, running on the operation.
  std::unique_ptr<TPayment> NewPayment(TSaleContext sale) {
    return std::make_unique<TPayment>(operation_, journal_.get(), registrar_, std::move(sale));
  }

  // An operation begun as a "/transaction" request with these values would.
  void BeginOperation(const std::string& payer_name, const std::string& nsu = "", int64_t value = 0) {
    TPaymentRequest request;
    request.payer_name = payer_name;
    request.cancellation_nsu = nsu;
    request.amount = Currency::FromRaw(value);
    operation_.Begin(request);
  }

  // Everything the service log holds, one line each (UTF-8).
  std::string LogText() const {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }
  std::vector<std::string> Routed() const {
    std::lock_guard<std::mutex> lock(log_mu_);
    return routed_;
  }

  TKaCliSiTef tef_;
  TTefOperation operation_;
  std::unique_ptr<TTefPort> port_;
  TScriptedPort* script_ = nullptr;
  TMemoryJournalStore* store_ = nullptr;
  std::unique_ptr<TOperationJournal> journal_;
  TRegistrar registrar_;
  TFakeChannel channel_;

 private:
  mutable std::mutex log_mu_;
  std::string log_;
  std::vector<std::string> routed_;
};

}  // namespace lumora::test
