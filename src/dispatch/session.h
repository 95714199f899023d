#pragma once
// TSession and TSessionList: the sessions opened by "/session/start".
//
// TSessionList is owned by the data module (FSessionList, reached through Sessions()) and shared by every
// connection thread: the route handlers of any connection add, look up and
// remove sessions, so the list guards itself with its own lock. Sessions are
// handed out as shared pointers: a handler that holds one keeps it valid even
// when another connection finishes the session or finds it expired meanwhile.
// A session never changes after it is created, except the sale id of its sale
// context, which a payment request may replace (under the session's own lock).
// It keeps what its start set the TEF library up for (the TLS gateway or not),
// which "/diagnosis" of that session checks, and what its later requests
// carry over from its earlier ones (CarryOver).
//
// The list also knows which connections name each session (NameConnection):
// at most a given number per session, so one session cannot make every
// connection slot its own. A connection leaves it when it ends
// (ForgetConnection, from the data module's connection-ended hook) or when
// its session leaves the list.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/client_channel.h"
#include "payment/payment_request.h"
#include "payment/sale_context.h"
#include "platform/datetime.h"
#include "platform/mutex.h"

namespace lumora {

class TSession {
 public:
  TSession(TClientChannel* pIdContext, std::string pSession_UUID, TDateTime pExpirationDateTime,
           TSaleContext pSaleContext = {}, std::string pTokenId = {}, bool pTLSConnection = false)
      : FIdContext(pIdContext),
        FSession_UUID(std::move(pSession_UUID)),
        FExpirationDateTime(pExpirationDateTime),
        FTokenId(std::move(pTokenId)),
        FTLSConnection(pTLSConnection),
        FSaleContext(std::move(pSaleContext)) {}

  // The session's sale context, as one piece. Any thread.
  TSaleContext SaleContext() const;
  // A payment request's "sale_id" replaces the session's sale id for this
  // and the session's later payments. Any thread.
  void SetSaleId(int32_t pVenda_Id);
  // What a request of this session that does not name it carries over from
  // the session's earlier ones: the payer of its last payment (a
  // cancellation's result names it) and the amount and instalments of its
  // last operation that took one (a reprint's). Fills request; Remember
  // keeps what request names, once its operation has run. Any thread.
  void CarryOver(TPaymentRequest& request) const;
  void Remember(const TPaymentRequest& request);

  // The connection on which the session was started. Not owned, and it may
  // have ended since: kept for identification only, never dereferenced.
  TClientChannel* const FIdContext;
  const std::string FSession_UUID;
  const TDateTime FExpirationDateTime;  // local time
  // Which token started it (empty: not counted per token).
  const std::string FTokenId;
  // Its start set the library up for a TLS gateway ("connection_type" "TLS").
  const bool FTLSConnection;
  // True while the session is in the list; the list clears it when the
  // session leaves. Given to the connections that show the session
  // (TClientChannel::SetSessionLease).
  const std::shared_ptr<std::atomic<bool>> FLive = std::make_shared<std::atomic<bool>>(true);

 private:
  mutable TMutex FSaleContextLock;
  TSaleContext FSaleContext LUMORA_GUARDED_BY(FSaleContextLock);
  std::string FPayerName LUMORA_GUARDED_BY(FSaleContextLock);
  Currency FAmount LUMORA_GUARDED_BY(FSaleContextLock);
  int32_t FInstallments LUMORA_GUARDED_BY(FSaleContextLock) = 0;
};

class TSessionList {
 public:
  // Appends a new session and returns it. With a token id and a cap above 0,
  // the oldest sessions started with the same token beyond pPerTokenCap
  // leave the list (a token replayed over and over cannot fill it).
  std::shared_ptr<TSession> AddItem(const std::string& pSession_UUID, TDateTime pExpirationDateTime,
                                    TClientChannel* pIdContext, TSaleContext pSaleContext = {},
                                    const std::string& pTokenId = {}, size_t pPerTokenCap = 0,
                                    bool pTLSConnection = false);
  // Live sessions started with that token.
  size_t CountForToken(const std::string& pTokenId) const;
  // The first session whose UUID equals pSession_UUID exactly (letter case
  // counts), or null.
  std::shared_ptr<TSession> GetSession(const std::string& pSession_UUID) const;
  // Removes the first session with that UUID; nothing when there is none.
  void DeleteItem(const std::string& pSession_UUID);
  size_t Count() const;
  // Removes every session expired at now (local time); how many went. The
  // data module calls it on a timer, and at every session start.
  size_t PurgeExpired(TDateTime now);

  // How many connections may name one session (max_connections_per_session,
  // read at every session start).
  void SetConnectionCap(size_t pCap) { FConnectionCap = pCap > 0 ? pCap : 1; }
  // pChannel has started or named pSession (still in the list). With the cap
  // of connections naming it already, the oldest of them that is not pBusy
  // (the one running the TEF operation) is closed, so the new one is always
  // served. False when pSession is no longer in the list.
  bool NameConnection(const std::shared_ptr<TSession>& pSession, TClientChannel* pChannel,
                      const TClientChannel* pBusy);
  // The connection has ended: it names no session any more.
  void ForgetConnection(const TClientChannel* pChannel);
  // How many connections name the session.
  size_t ConnectionsNaming(const std::string& pSession_UUID) const;

 private:
  struct TNaming {
    TClientChannel* channel;
    const TSession* session;
  };
  // Drops the namings of a session that leaves the list.
  void ForgetSession(const TSession* pSession) LUMORA_REQUIRES(FLock);

  std::atomic<size_t> FConnectionCap{8};
  mutable TMutex FLock;
  std::vector<std::shared_ptr<TSession>> FList LUMORA_GUARDED_BY(FLock);  // in the order of creation
  // Which connection names which session, in the order they named it; one
  // entry per connection.
  std::vector<TNaming> FNamings LUMORA_GUARDED_BY(FLock);
};

}  // namespace lumora
