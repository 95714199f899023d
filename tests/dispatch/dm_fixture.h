#pragma once
// The data module on a test host (settings file in a temporary install
// folder, service log kept in memory, no print queue), and a fake channel as
// the front end's connection: requests are routed from it, and a test that
// drives the payment flow directly claims the operation slot for it
// (ClaimOperationSlot).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <mutex>
#include <string>

#include "dispatch/dm_sitef.h"
#include "support/fake_channel.h"
#include "payment/clisitef_port.h"
#include "platform/codepage.h"
#include "platform/strings.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace lumora::test {

// The service log as lines "] text\r\n" in Windows-1252, the form the file
// log has after its time stamp.
class TTestHost : public TServiceHost {
 public:
  TTestHost() : ini_(ChangeFileExt(ExePath(), ".ini")) {}

  // As the service log writes it: a line of a connection without a session
  // loses its mark.
  void WriteServiceLog(const std::string& text) override {
    std::string line = text;
    TakeSessionlessMark(line);
    std::lock_guard<std::mutex> lock(mu_);
    log_ += "] " + Utf8ToAnsi(line) + "\r\n";
  }
  TIniFile& iniConfig() override { return ini_; }
  void WithPrintQueue(const std::function<void(TPrintQueue*)>& f) override { f(nullptr); }

  std::string LogText() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

 private:
  TIniFile ini_;
  mutable std::mutex mu_;
  std::string log_;
};

// TDm: the data module or a subclass of it. The data module's TEF port is
// its own CliSiTef port; the fixture keeps the TEF component the port was
// given (Tef()), for tests that set the driver up or look at it.
template <class TDm = TDmSitef>
class DmSitefTestOf : public ::testing::Test {
 protected:
  DmSitefTestOf() {
    SetExeDirForTesting(dir_.path());
    host_ = std::make_unique<TTestHost>();
    dm_ = MakeDm();
    // What the first session start after a start does: a fresh journal holds
    // nothing to settle, so the library may be called.
    dm_->SettleInterruptedOperations();
  }
  // The data module as a service has it right after its start: nothing
  // settled yet.
  void StartAgain() {
    slot_.reset();
    dm_.reset();
    dm_ = MakeDm();
  }
  ~DmSitefTestOf() override {
    slot_.reset();
    dm_.reset();
    host_.reset();
    SetExeDirForTesting("");
  }

  TDm& Dm() { return *dm_; }
  TKaCliSiTef& Tef() { return *tef_; }
  // The operation slot held for channel_, as a "/transaction" of channel_
  // would hold it: the flow's prompts and results go to channel_.
  void ClaimOperationSlot() {
    slot_.emplace(dm_->Slot(), &channel_);
    ASSERT_TRUE(slot_->Claimed());
  }
  void ReleaseOperationSlot() { slot_.reset(); }
  // The request the router would hand a handler for this message from channel_.
  TClientRequest Request(const std::string& message, std::shared_ptr<TSession> session = nullptr) {
    return TClientRequest{ParseJsonObject(message).value(), &channel_, std::move(session)};
  }
  TTestHost& Host() { return *host_; }

  // Everything the service log holds.
  std::string LogText() const { return host_->LogText(); }

  // An operation begun as a "/transaction" request with these values would.
  void BeginOperation(const std::string& payer_name, const std::string& nsu = "", int64_t value = 0) {
    TPaymentRequest request;
    request.amount = Currency::FromRaw(value);
    request.cancellation_nsu = nsu;
    request.payer_name = payer_name;
    dm_->Operation().Begin(request);
  }

  std::unique_ptr<TDm> MakeDm() {
    return std::make_unique<TDm>(*host_, [this](TKaCliSiTef& tef, TTefEventSink& sink) {
      tef_ = &tef;
      return std::make_unique<TCliSiTefPort>(tef, sink);
    });
  }

  TempDir dir_;
  std::unique_ptr<TTestHost> host_;
  TKaCliSiTef* tef_ = nullptr;  // of dm_
  std::unique_ptr<TDm> dm_;
  TFakeChannel channel_;
  std::optional<TTefOperationSlot> slot_;
};

using DmSitefTest = DmSitefTestOf<>;

}  // namespace lumora::test
