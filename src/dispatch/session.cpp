/*
 * Keeps the service's sessions and the connections that name each one, under two kinds of lock:
 * each TSession guards its sale context and the payment values carried between requests with its
 * own lock, and TSessionList guards the session list and the namings (channel and session pairs)
 * with its lock. Deleting a session, letting it expire, or pushing it out with the per-token cap
 * clears its live flag and drops its namings in the same locked step. NameConnection also keeps a
 * per-session connection count, closing an older connection when the count is reached.
 */
#include "dispatch/session.h"

#include <algorithm>

namespace lumora {

namespace {
// Set while NameConnection closes a connection under the list's lock: the
// close runs the connection-ended hook on this same thread, whose
// ForgetConnection must not take the lock again (the naming is gone already).
thread_local bool tClosingUnderLock = false;
}  // namespace

// Returns a copy made under the lock, so the caller gets a whole context even while SetSaleId runs
// on another thread.
TSaleContext TSession::SaleContext() const {
  TMutexLock lock(FSaleContextLock);
  return FSaleContext;
}

void TSession::SetSaleId(int32_t pVenda_Id) {
  TMutexLock lock(FSaleContextLock);
  FSaleContext.fVenda_Id = pVenda_Id;
}

// Fills in what the request's kind does not carry from the session's last remembered values: the
// payer name when the kind names no payer, and the amount and instalments when it takes no amount.
void TSession::CarryOver(TPaymentRequest& request) const {
  TMutexLock lock(FSaleContextLock);
  const TOperationKindRow& row = request.Row();
  if (!row.names_payer) request.payer_name = FPayerName;
  if (!row.takes_amount) {
    request.amount = FAmount;
    request.installments = FInstallments;
  }
}

// Stores only what the request's kind carries, so that a later CarryOver gives those values back.
void TSession::Remember(const TPaymentRequest& request) {
  TMutexLock lock(FSaleContextLock);
  const TOperationKindRow& row = request.Row();
  if (row.names_payer) FPayerName = request.payer_name;
  if (row.takes_amount) {
    FAmount = request.amount;
    FInstallments = request.installments;
  }
}

std::shared_ptr<TSession> TSessionList::AddItem(const std::string& pSession_UUID, TDateTime pExpirationDateTime,
                                                TClientChannel* pIdContext, TSaleContext pSaleContext,
                                                const std::string& pTokenId, size_t pPerTokenCap,
                                                bool pTLSConnection) {
  auto session = std::make_shared<TSession>(pIdContext, pSession_UUID, pExpirationDateTime, std::move(pSaleContext),
                                            pTokenId, pTLSConnection);
  TMutexLock lock(FLock);
  FList.push_back(session);
  // An empty token id or a cap of zero means no per-token limit applies.
  if (pTokenId.empty() || pPerTokenCap == 0) return session;
  size_t same_token = 0;
  for (const auto& s : FList) same_token += s->FTokenId == pTokenId;
  // The new session sits at the back, so the oldest sessions with the token are removed first. For
  // example, with a cap of 2 and three such sessions, same_token starts at 3 and only the front
  // one goes. The new session is never reached, because same_token is down to 1 by then.
  for (auto it = FList.begin(); same_token > pPerTokenCap && it != FList.end();) {
    if ((*it)->FTokenId == pTokenId) {
      (*it)->FLive->store(false);
      ForgetSession(it->get());
      it = FList.erase(it);
      --same_token;
    } else {
      ++it;
    }
  }
  return session;
}

size_t TSessionList::CountForToken(const std::string& pTokenId) const {
  TMutexLock lock(FLock);
  return static_cast<size_t>(std::count_if(FList.begin(), FList.end(), [&](const std::shared_ptr<TSession>& s) {
    return s->FTokenId == pTokenId;
  }));
}

std::shared_ptr<TSession> TSessionList::GetSession(const std::string& pSession_UUID) const {
  TMutexLock lock(FLock);
  for (const auto& session : FList)
    if (session->FSession_UUID == pSession_UUID) return session;
  return nullptr;
}

void TSessionList::DeleteItem(const std::string& pSession_UUID) {
  TMutexLock lock(FLock);
  auto it = std::find_if(FList.begin(), FList.end(),
                         [&](const std::shared_ptr<TSession>& s) { return s->FSession_UUID == pSession_UUID; });
  if (it == FList.end()) return;
  (*it)->FLive->store(false);
  ForgetSession(it->get());
  FList.erase(it);
}

size_t TSessionList::PurgeExpired(TDateTime now) {
  TMutexLock lock(FLock);
  const size_t before = FList.size();
  for (const auto& s : FList) {
    // The test here and the erase predicate below must agree, so that every session that is
    // forgotten is also removed from the list.
    if (now < s->FExpirationDateTime) continue;
    s->FLive->store(false);
    ForgetSession(s.get());
  }
  FList.erase(std::remove_if(FList.begin(), FList.end(),
                             [now](const std::shared_ptr<TSession>& s) { return now >= s->FExpirationDateTime; }),
              FList.end());
  return before - FList.size();
}

void TSessionList::ForgetSession(const TSession* pSession) {
  FNamings.erase(std::remove_if(FNamings.begin(), FNamings.end(),
                                [pSession](const TNaming& n) { return n.session == pSession; }),
                 FNamings.end());
}

bool TSessionList::NameConnection(const std::shared_ptr<TSession>& pSession, TClientChannel* pChannel,
                                  const TClientChannel* pBusy) {
  const size_t cap = FConnectionCap.load();
  if (!pSession || !pChannel) return false;
  TMutexLock lock(FLock);
  // A session that was already removed, but is still held by a caller, gets no new namings.
  if (std::find(FList.begin(), FList.end(), pSession) == FList.end()) return false;
  // Counts the other channels that name this session, while dropping any older naming held by this
  // channel.
  size_t naming = 0;
  for (auto it = FNamings.begin(); it != FNamings.end();) {
    if (it->channel == pChannel) {
      if (it->session == pSession.get()) return true;  // named before: keeps its place
      it = FNamings.erase(it);                          // it names another session now
      continue;
    }
    naming += it->session == pSession.get();
    ++it;
  }
  // For example, with a cap of 2 and channels A and B naming the session, C closes the first of
  // them that is not pBusy and then takes its place, so the count stays at 2.
  if (naming >= cap) {
    auto victim = std::find_if(FNamings.begin(), FNamings.end(), [&](const TNaming& n) {
      return n.session == pSession.get() && n.channel != pBusy;
    });
    if (victim != FNamings.end()) {
      TClientChannel* const channel = victim->channel;
      FNamings.erase(victim);
      // Closed under the lock: a connection in the list has not ended yet
      // (its end would have taken it out, under this lock), so it is still
      // there to be closed.
      tClosingUnderLock = true;
      channel->Close();
      tClosingUnderLock = false;
    }
  }
  FNamings.push_back({pChannel, pSession.get()});
  return true;
}

void TSessionList::ForgetConnection(const TClientChannel* pChannel) {
  if (tClosingUnderLock) return;
  TMutexLock lock(FLock);
  FNamings.erase(std::remove_if(FNamings.begin(), FNamings.end(),
                                [pChannel](const TNaming& n) { return n.channel == pChannel; }),
                 FNamings.end());
}

size_t TSessionList::ConnectionsNaming(const std::string& pSession_UUID) const {
  TMutexLock lock(FLock);
  size_t n = 0;
  for (const TNaming& naming : FNamings) n += naming.session->FSession_UUID == pSession_UUID;
  return n;
}

size_t TSessionList::Count() const {
  TMutexLock lock(FLock);
  return FList.size();
}

}  // namespace lumora
