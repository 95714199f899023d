#include "dispatch/session.h"

#include <algorithm>

namespace lumora {

TSaleContext TSession::SaleContext() const {
  TMutexLock lock(FSaleContextLock);
  return FSaleContext;
}

void TSession::SetSaleId(int32_t pVenda_Id) {
  TMutexLock lock(FSaleContextLock);
  FSaleContext.fVenda_Id = pVenda_Id;
}

std::shared_ptr<TSession> TSessionList::AddItem(const std::string& pSession_UUID, TDateTime pExpirationDateTime,
                                                TClientChannel* pIdContext, TSaleContext pSaleContext,
                                                const std::string& pTokenId, size_t pPerTokenCap) {
  auto session =
      std::make_shared<TSession>(pIdContext, pSession_UUID, pExpirationDateTime, std::move(pSaleContext), pTokenId);
  TMutexLock lock(FLock);
  FList.push_back(session);
  if (pTokenId.empty() || pPerTokenCap == 0) return session;
  size_t same_token = 0;
  for (const auto& s : FList) same_token += s->FTokenId == pTokenId;
  for (auto it = FList.begin(); same_token > pPerTokenCap && it != FList.end();) {
    if ((*it)->FTokenId == pTokenId) {
      (*it)->FLive->store(false);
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
  FList.erase(it);
}

size_t TSessionList::PurgeExpired(TDateTime now) {
  TMutexLock lock(FLock);
  const size_t before = FList.size();
  FList.erase(std::remove_if(FList.begin(), FList.end(),
                             [now](const std::shared_ptr<TSession>& s) {
                               if (now < s->FExpirationDateTime) return false;
                               s->FLive->store(false);
                               return true;
                             }),
              FList.end());
  return before - FList.size();
}

size_t TSessionList::Count() const {
  TMutexLock lock(FLock);
  return FList.size();
}

}  // namespace lumora
