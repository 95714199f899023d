#pragma once
// TDmSitef: the central object of the service (one instance, DmSitef, owned
// by the service object, which passes itself as the host: log, settings,
// print queue). It is the listener's connection handler and the router:
// every client message enters through HandleClientMessage and RouteTargeting,
// which hands its handler one TClientRequest (the parsed message, its
// connection, its session); every reply to a request leaves through
// SendClientMessage. It owns the TEF component, the sessions, the one TEF
// operation slot of the service and, with the slot, the operation in
// progress (TTefOperation: its state, its connection, the component's events
// of it), so that another connection can cancel it.
//
// Threads: RouteTargeting runs on the connection thread that received the
// message and replies on the request's connection. A TEF operation runs
// entirely on the thread of the connection that claimed the operation slot,
// and its prompts and results go to that connection (OperationChannel).
// Several connections may route at once: the operation's flags are atomic,
// the operation slot has its own lock.
//
// Methods are spread over files by concern: dm_sitef.cpp (life, shared
// helpers), router.cpp (RouteTargeting and the route table), channel.cpp
// (send, the operation slot, and the operation's reads), and one file per
// route or step of the payment flow.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/client_request.h"
#include "dispatch/error_texts.h"
#include "journal/journal.h"
#include "metrics/metrics.h"
#include "payment/journal_ops.h"
#include "payment/operation_state.h"
#include "payment/registrar.h"
#include "payment/tef_operation.h"
#include "payment/tef_port.h"
#include "dispatch/service_host.h"
#include "dispatch/session.h"
#include "platform/datetime.h"
#include "platform/mutex.h"
#include "tef/facade/KaCliSiTef.h"
#include "transport/client_channel.h"
#include "transport/server_thread.h"
#include "wire/json_message.h"
#include "token/token_key.h"

namespace lumora {

class TDmSitef : public TConnectionHandler {
 public:

  // Makes the TEF port of the service, given the operation as its event sink.
  using TTefPortFactory = std::function<std::unique_ptr<TTefPort>(TKaCliSiTef& tef, TTefEventSink& sink)>;
  // DataModuleCreate: prepares the TEF log file of the day the process started.
  // host must outlive the data module. Without port, the TEF library is
  // reached through the CliSiTef driver of KaCliSiTef (TCliSiTefPort).
  explicit TDmSitef(TServiceHost& host, TTefPortFactory port = {});
  ~TDmSitef() override;
  TDmSitef(const TDmSitef&) = delete;
  TDmSitef& operator=(const TDmSitef&) = delete;

  // The TEF component's log file, fixed for the life of the process.
  const std::string& ArqLogTEF() const { return fArqLogTEF; }

  // ---- Router (router.cpp) ----
  // Handles one client message from the connection pIdContext: parses it
  // once, finds its route in the table, checks its session and "type", and
  // calls the route's handler with the parsed request. The handlers below
  // are virtual so that tests can observe what the router calls.
  void RouteTargeting(const std::string& pContent, TClientChannel* pIdContext);

  // ---- Channel (channel.cpp) ----
  // Sends one text message to a connection (a request's reply); nothing
  // without one.
  void SendClientMessage(TClientChannel* pIdContext, const std::string& pMsg);
  // The connection server's calls (TConnectionHandler).
  // Routes one message that the calling thread's connection received.
  void HandleClientMessage(const std::string& text, TClientChannel& channel) override;
  // A connection ended (any thread): the operation owned by that connection
  // counts as cancelled by the client, unless it outlives its connection
  // (its request has an id): that one goes on and its outcome waits in the
  // journal.
  void ClientChannelEnded(TClientChannel* channel) override;
  // On the connection's thread after its last message (the disconnect
  // handler): CancelPendingAfterDisconnect.
  void ClientDisconnected(TClientChannel* channel) override;
  // Asks the TEF component to cancel its pending transactions (skipped by
  // the component in service mode), unless another connection's operation
  // runs: the component and its pending list are then that operation's.
  virtual void CancelPendingAfterDisconnect(TClientChannel* channel);

  // The one TEF operation of the service. BeginTefOperation claims it for the
  // connection owner (the one whose thread runs the operation, and which its
  // prompts and results go to), binds the operation to it (a request of
  // another route read on it during the operation is routed as any other
  // connection's, so every handler that needs the slot finds it taken and
  // answers at once; the journal and a registrar for the operation's
  // payments) and sets fProcessando; false (and nothing changed) while
  // another operation's handler has not ended, even when a time-out or
  // cancellation has already cleared fProcessando.
  bool BeginTefOperation(TClientChannel* owner);
  // Gives the slot back; only the owner that claimed it does.
  void EndTefOperation(TClientChannel* owner);
  bool TefOperationRunning();
  // The connection that holds the operation slot; null while none does.
  TClientChannel* SlotOwner();
  // What the metrics file shows of the data module (metrics_sample.cpp):
  // never takes the slot, never writes a file. The metrics writer's thread.
  void SampleMetrics(TMetricsSample& s);
  // The connection of the operation in progress; null without one.
  TClientChannel* OperationChannel() { return FOperation.Channel(); }
  // Runs f on the TEF component only while no operation runs (true), for
  // work outside any operation such as the clean-up after a disconnect; an
  // operation that begins meanwhile waits for f instead of being refused.
  // False, without running f, while an operation or another such call runs.
  // f must not begin an operation itself.
  bool WithTefIdle(const std::function<void()>& f);

  // ---- Shared helpers (dm_sitef.cpp) ----
  static std::string FormatErrorMessage(const std::string& message);
  // A member's value as text; throws std::runtime_error
  // "Campo <name> nao encontrado." when it is missing.
  static std::string GetFieldValue(const TJson& json, const std::string& name);
  static std::string GenerateUUID();
  static std::string DateTimeToUTCISO(TDateTime value);
  // Appends a line to the service log.
  void GravaLog(const std::string& text) const;
  TServiceHost& Host() const { return FHost; }

  // ---- Sessions and TEF set-up (sessions.cpp, tef_setup.cpp, initialize.cpp) ----
  // A session expires this long after its start; use does not renew it.
  static constexpr int kSessionLifetimeSeconds = 1800;
  // Route "/session/start": checks the token, sets the TEF library up from
  // its claims, keeps the sale context and opens a session. Answers the
  // client itself; what it lets escape is the router's business.
  virtual void CreateSession(const TClientRequest& pRequest);
  // Purges the expired sessions; at the max_sessions cap answers the client
  // with an error naming it, logs, and returns false. A token that already
  // has max_sessions_per_token sessions always has room: its new session
  // replaces its oldest.
  bool RoomForNewSession(const std::string& token_id, TClientChannel* pIdContext);
  // pIdContext has started or named pSession: it counts among the session's
  // connections (at max_connections_per_session the session's oldest one that
  // does not run the TEF operation is closed for it) and holds its lease.
  void NameSession(const std::shared_ptr<TSession>& pSession, TClientChannel* pIdContext);
  // Removes the expired sessions: their connections count as without a
  // session from then on. The service calls it on a timer (any thread).
  size_t PurgeExpiredSessions();
  // What a session start takes from the token's claims, read and checked
  // whole before anything is set up, so that a refused start changes nothing.
  struct TSessionClaims {
    std::string secctional_code;  // through Windows-1252
    bool tls = false;             // "connection_type" is exactly "TLS"
    std::string store_cnpj, tef_cnpj;  // digits only; with tls
    std::string registration_token;    // through Windows-1252; with tls
    std::string ip_address, store_code, additional_parameters, operator_name;
    lumora::TSaleContext sale;
  };
  // Reads the claims in their documented order; throws, with the message for
  // the client, at the first one missing or unusable.
  static TSessionClaims ReadSessionClaims(const TJson& claims);
  // The router's session check: the live session the request names, else
  // null after answering the client on pIdContext. The session stays valid
  // while it is held, even if it is finished or expires meanwhile on another
  // connection.
  virtual std::shared_ptr<TSession> ValidateSession(const TJson& pContent, TClientChannel* pIdContext);
  // Route "/session/finish" ("type" checked by the router).
  virtual void FinishSession(const TClientRequest& pRequest);
  // Route "/initialize" ("type" checked by the router).
  virtual void InitializeSiTef(const TClientRequest& pRequest);
  // The TEF set-up of a session start from the token's claims: terminal
  // number, TLS gateway file and control folder, component and driver
  // properties, (re)initialisation of the library. Runs with the TEF
  // operation slot held; throws what ends the session start (a file that
  // cannot be written, a library that refuses its configuration).
  void SetupTefFromClaims(const TSessionClaims& claims);
  // "AG" + section code fitted to 4 + point-of-sale number fitted to 2
  // (padded with "0" on the left, cut on the right; characters counted in
  // Windows-1252).
  static std::string TerminalNumber(const std::string& secctional_code, const std::string& pdv_number);
  // The characters 0 to 9 of a text.
  static std::string OnlyDigits(const std::string& text);
  // A claim read with GetFieldValue after a trip through Windows-1252
  // (characters outside that code page become "?").
  static std::string AnsiFieldValue(const TJson& json, const std::string& name);
  // Runs f holding the TEF operation slot for owner (so no other connection
  // drives the library meanwhile). Waits up to TefBusyWaitMs for an
  // operation of another connection to end (one whose front end has gone
  // unwinds within seconds), then throws kTefBusyText.
  void WithTefOperation(TClientChannel* owner, const std::function<void()>& f);
  static constexpr const char* kTefBusyText = kErrTefBusy;
  // How long WithTefOperation waits (10 s; tests that find the slot taken
  // shorten it). Any thread.
  void SetTefBusyWaitMs(int ms) { FTefBusyWaitMs = ms; }
  // The library's control folder and the name it is moved to at a moment.
  static std::string ControlFolderPath();
  static std::string DatedControlFolderPath(TDateTime now);
  // The sale context of the last "/transaction" (its session's), which the
  // operation keeps (TTefOperation::LastSale): a reprint and a direct call
  // without a session keep it. Any thread.
  using TSaleContext = lumora::TSaleContext;
  TSaleContext SaleContext() { return FOperation.LastSale(); }
  // The live sessions (session.h): shared by every connection, any thread.
  TSessionList& Sessions() { return FSessionList; }
  // The installation's token keys (security_settings.cpp). Read at service
  // start and continue from token_key_file (or the built-in key without it)
  // and token_key_file_next, logged, and the sales API certificate warning
  // logged; any thread. The next key only verifies (not usable when unset).
  void LoadSecuritySettings();
  TTokenKey InstallationKey();
  TTokenKey InstallationNextKey();
  // How the operation's payments register with the sales API, as the
  // settings say now: the installation key, CallbackUrlProblem,
  // SalesApiSecurity and registration_token_claims.
  TRegistrar Registrar();
  // ---- end of Sessions and TEF set-up ----

  // ---- Payment flow (transaction.cpp, cancellation.cpp) ----
  // Everything here runs on the thread of the TEF operation (the connection
  // that sent "/transaction"), inside the component's CRT, except
  // CancelTransactionInProgress, which any connection may call.
  //
  // Route "/transaction": a payment, a cancellation of an earlier payment or
  // a receipt reprint. Sends the failure result when the operation ends
  // without a concluded transaction; no reply while another operation runs.
  virtual void StartTransaction(const TClientRequest& pRequest);
  // Route "/transaction/cancel" (door 1), and a cancellation that arrives
  // while a prompt waits (door 2), both of "type" "cancellation". Never answers.
  virtual void CancelTransactionInProgress(const TJson& pContent);

  // ---- end of Payment flow ----

  // ---- Request ids and the operation journal (journal_ops.cpp) ----
  // Opens the journal (Journal/operations.journal beside the executable):
  // running operations become interrupted. Called at service start; the
  // first operation with a request id opens it otherwise.
  void OpenJournal();
  // Settles every operation the journal read back as interrupted (a crash
  // stopped it), by what the library still holds for it (settling.cpp). At
  // the first session start after a start, with the slot held; again at
  // later ones while any is left that the library refused.
  void SettleInterruptedOperations();
  // Throws kErrSettlePending while what a stop left is not settled: nothing
  // else may call the library until then.
  void RequireSettled();
  TOperationJournal& Journal();
  // The service's timer: a journal that could not be opened or rewritten is
  // tried again (service thread).
  void RetryJournal();
  // A "/transaction" with a request id that must not start an operation
  // (already known, or another operation runs: slot_claimed false) is
  // answered here: true when answered. Only the operations of company_id
  // are seen.
  // The company whose journaled operations a request sees: its session's,
  // or the service's current one for a direct call without a session.
  int32_t JournalCompany(TSession* pSession);
  bool AnswerFromJournal(TClientChannel* pIdContext, int32_t company_id, const std::string& request_id, const std::string& type, int32_t operation, int64_t amount,
                         bool slot_claimed);
  // Route "/transaction/status" ("type" checked by the router). Answers from
  // the journal alone; never waits for the TEF operation.
  virtual void TransactionStatus(const TClientRequest& pRequest);
  // ---- end of Request ids and the operation journal ----

  // ---- Print, version and PIN pad (print_route.cpp, version.cpp, pinpad.cpp) ----
  // Route "/print" (no session): checks the request, writes the Base64
  // document to a new temporary PDF beside the executable and queues it on
  // the service's print queue. Answers failures only.
  virtual void Print(const TClientRequest& pRequest);
  // Route "/version" (no session): the installed version of the service
  // executable or of the TEF library; an announced newer version is
  // recorded in the settings file (need_update, download_url, version).
  virtual void CheckFileVersion(const TClientRequest& pRequest);
  // Route "/pinpad/status": whether a PIN pad is connected, as a TEF
  // operation of its own; no answer while another one runs.
  virtual void CheckPinpad(const TClientRequest& pRequest);
  // Route "/diagnosis" (diagnosis_route.cpp): whether this lane can take a
  // payment; every check bounded in time, none moving money.
  virtual void Diagnosis(const TClientRequest& pRequest);
  // ---- end of Print, version and PIN pad ----

  // ---- Fields (shared with the route handlers of the other files) ----
  // The TEF component, created with the module (design-time settings in
  // DataModuleCreate). The service reaches it only through Port(); it stays
  // reachable for what tests set on it directly.
  TKaCliSiTef KaCliSiTef;
  // The calls the service makes to the TEF library (tef_port.h). Used by the
  // TEF operation in progress, one at a time (Library(): any thread).
  TTefPort& Port() { return *FPort; }
  // The TEF operation in progress, or the one that ran last between
  // operations (tef_operation.h).
  TTefOperation& Operation() { return FOperation; }
  // The last session start set the library up for a TLS gateway.
  bool TLSConnection() const { return FTLSConnection; }

 private:
  void DataModuleCreate(const TTefPortFactory& port);
  void DataModuleDestroy();
  void EndIdleWork();

  TServiceHost& FHost;
  TSessionList FSessionList;
  TTefOperation FOperation{[this](const std::string& text) { GravaLog(text); }};
  std::unique_ptr<TTefPort> FPort;  // made by DataModuleCreate, events to FOperation
  std::atomic<bool> FTLSConnection{false};
  std::atomic<int> FTefBusyWaitMs{10000};
  // Interrupted operations may wait to be settled: nothing but settling
  // touches the library's pending transactions until it has run.
  std::atomic<bool> FSettleNeeded{true};
  // One interrupted operation; false when it is left for the next try.
  bool SettleInterrupted(TJournalEntry e);
  TMutex FJournalOpenLock;
  // Created once, then never replaced.
  std::unique_ptr<TOperationJournal> FJournal LUMORA_GUARDED_BY(FJournalOpenLock);
  std::string fArqLogTEF;


  TMutex FTokenKeyLock;
  TTokenKey FTokenKey LUMORA_GUARDED_BY(FTokenKeyLock) = BuiltInTokenKey();
  TTokenKey FTokenKeyNext LUMORA_GUARDED_BY(FTokenKeyLock);

  TMutex FOperationLock;
  bool FOperationActive LUMORA_GUARDED_BY(FOperationLock) = false;
  bool FIdleWorkRunning LUMORA_GUARDED_BY(FOperationLock) = false;  // WithTefIdle is running its work
  std::condition_variable FIdleWorkDone;
};

// Holds the one TEF operation slot of the service for a scope (see
// TDmSitef::BeginTefOperation): Claimed() is false, and nothing is held, when
// another operation has it. Lives on the stack of the operation's thread.
class TTefOperationSlot {
 public:
  TTefOperationSlot(TDmSitef& dm, TClientChannel* owner)
      : dm_(dm), owner_(owner), claimed_(dm.BeginTefOperation(owner)) {}
  ~TTefOperationSlot() {
    if (claimed_) dm_.EndTefOperation(owner_);
  }
  TTefOperationSlot(const TTefOperationSlot&) = delete;
  TTefOperationSlot& operator=(const TTefOperationSlot&) = delete;
  bool Claimed() const { return claimed_; }

 private:
  TDmSitef& dm_;
  TClientChannel* const owner_;
  const bool claimed_;
};

}  // namespace lumora
