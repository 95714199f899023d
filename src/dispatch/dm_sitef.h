#pragma once
// TDmSitef: the data module of the service (one instance, DmSitef, owned by
// the service object, which passes itself as the host: log, settings, print
// queue). It is the listener's connection handler and the router: every
// client message enters through HandleClientMessage and RouteTargeting,
// which finds its route in the route table (router.cpp) and calls the
// route's handler (routes.h) with the request and a TRouteContext over the
// pieces owned here: the TEF component and its port, the sessions, the one
// TEF operation slot with the operation in progress (so that another
// connection can cancel it), the journal and the token keys.
//
// Threads: RouteTargeting runs on the connection thread that received the
// message and replies on the request's connection. A TEF operation runs
// entirely on the thread of the connection that claimed the operation slot,
// and its prompts and results go to that connection. Several connections may
// route at once: every piece guards itself.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "dispatch/client_request.h"
#include "dispatch/journal_ops.h"
#include "dispatch/operation_slot.h"
#include "dispatch/routes.h"
#include "dispatch/security_settings.h"
#include "dispatch/service_host.h"
#include "dispatch/session.h"
#include "metrics/metrics.h"
#include "payment/tef_operation.h"
#include "payment/tef_port.h"
#include "platform/mutex.h"
#include "tef/facade/KaCliSiTef.h"
#include "transport/server_thread.h"
#include "wire/json_message.h"

namespace lumora {

class TDmSitef : public TConnectionHandler {
 public:
  // Runs DataModuleCreate. host must outlive the data module.
  explicit TDmSitef(TServiceHost& host, const TTefPortFactory& port = {});
  ~TDmSitef() override;
  TDmSitef(const TDmSitef&) = delete;
  TDmSitef& operator=(const TDmSitef&) = delete;

  // The TEF component's log file, fixed for the life of the process.
  const std::string& ArqLogTEF() const { return fArqLogTEF; }

  // Handles one client message from the connection pIdContext: parses it
  // once, finds its route, checks its session and "type", and calls the
  // route's handler with the parsed request (router.cpp).
  void RouteTargeting(const std::string& pContent, TClientChannel* pIdContext);

  // The connection server's calls (TConnectionHandler, channel.cpp).
  // Routes one message that the calling thread's connection received.
  void HandleClientMessage(const std::string& text, TClientChannel& channel) override;
  // A connection ended (any thread): the operation owned by that connection
  // counts as cancelled by the client, unless it outlives its connection
  // (its request has an id): that one goes on and its outcome waits in the
  // journal.
  void ClientChannelEnded(TClientChannel* channel) override;
  // On the connection's thread after its last message: also asks the TEF
  // component to cancel its pending transactions (skipped by the component
  // in service mode), unless an operation runs or what a stop left is not
  // settled yet.
  void ClientDisconnected(TClientChannel* channel) override;

  // The one TEF operation slot of the service. Any thread.
  TOperationSlot& Slot() { return FSlot; }
  // The live sessions (session.h): shared by every connection, any thread.
  TSessionList& Sessions() { return FSessionList; }
  // Removes the expired sessions (the service's timer).
  size_t PurgeExpiredSessions();
  // What the metrics file shows of the data module (metrics_sample.cpp):
  // never takes the slot, never writes a file. The metrics writer's thread.
  void SampleMetrics(TMetricsSample& s);
  // Reads the installation's token keys (service start and continue).
  void LoadSecuritySettings();
  TTokenKeys& TokenKeys() { return FTokenKeys; }
  // Opens the journal at service start (the first operation with a request
  // id opens it otherwise); RetryJournal: the service's timer tries a journal
  // that could not be opened or rewritten again.
  void OpenJournal() { FJournal.Get(); }
  void RetryJournal() { FJournal.Retry(); }
  // What the first session start after a start does first (settling.cpp).
  void SettleInterruptedOperations() { lumora::SettleInterruptedOperations(Context()); }

  // The TEF operation in progress, or the one that ran last between
  // operations (tef_operation.h).
  TTefOperation& Operation() { return FOperation; }
  // The pieces of this data module a route handler works with (routes.h):
  // the router's, and a test's that calls a handler directly.
  TRouteContext Context();

 private:
  // Prepares the TEF log file of the day the process started and the TEF
  // component, and makes the port over it.
  void DataModuleCreate(const TTefPortFactory& port);
  // Its documented counterpart, run by the destructor.
  void DataModuleDestroy();
  // What the operation works with for a connection that claims the slot: a
  // request of another route read on it is routed as any other
  // connection's (every handler that needs the slot finds it taken and
  // answers at once), the journal, and the sales API's registration as the
  // settings say at the claim.
  TOperationBinding Bind(TClientChannel* owner);

  TServiceHost& FHost;
  // The TEF component, set up by DataModuleCreate; reached only through FPort.
  TKaCliSiTef FKaCliSiTef;
  TSessionList FSessionList;
  TTefOperation FOperation{[this](const std::string& text) { FHost.WriteServiceLog(text); }};
  // Binds the operation to the connection that claims the slot (Bind).
  TOperationSlot FSlot{FOperation, [this](TClientChannel* owner) { return Bind(owner); }};
  std::unique_ptr<TTefPort> FPort;  // over FKaCliSiTef, events to FOperation
  TServiceJournal FJournal{FHost};
  TTokenKeys FTokenKeys;
  std::atomic<bool> FSettleNeeded{true};  // see TRouteContext::settle_needed
  std::string fArqLogTEF;
};

}  // namespace lumora
