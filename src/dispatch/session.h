#pragma once
// TSession and TSessionList: the sessions opened by "/session/start".
//
// TSessionList is owned by the data module (FSessionList) and shared by every
// connection thread: the route handlers of any connection add, look up and
// remove sessions, so the list guards itself with its own lock. Sessions are
// handed out as shared pointers: a handler that holds one keeps it valid even
// when another connection finishes the session or finds it expired meanwhile.
// A session never changes after it is created.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/client_channel.h"
#include "platform/datetime.h"

namespace lumora {

class TSession {
 public:
  TSession(TClientChannel* pIdContext, std::string pSession_UUID, TDateTime pExpirationDateTime)
      : FIdContext(pIdContext),
        FSession_UUID(std::move(pSession_UUID)),
        FExpirationDateTime(pExpirationDateTime) {}

  // The connection on which the session was started. Not owned, and it may
  // have ended since: kept for identification only, never dereferenced.
  TClientChannel* const FIdContext;
  const std::string FSession_UUID;
  const TDateTime FExpirationDateTime;  // local time
};

class TSessionList {
 public:
  // Appends a new session.
  void AddItem(const std::string& pSession_UUID, TDateTime pExpirationDateTime, TClientChannel* pIdContext);
  // The first session whose UUID equals pSession_UUID exactly (letter case
  // counts), or null.
  std::shared_ptr<TSession> GetSession(const std::string& pSession_UUID) const;
  // Removes the first session with that UUID; nothing when there is none.
  void DeleteItem(const std::string& pSession_UUID);
  size_t Count() const;
  // Removes every session expired at now (local time); how many went.
  size_t PurgeExpired(TDateTime now);

 private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TSession>> FList;  // in the order of creation
};

}  // namespace lumora
