#include "dispatch/session.h"

#include <algorithm>

namespace lumora {

TSaleContext TSession::SaleContext() const {
  std::lock_guard<std::mutex> lock(FSaleContextLock);
  return FSaleContext;
}

void TSession::SetSaleId(int32_t pVenda_Id) {
  std::lock_guard<std::mutex> lock(FSaleContextLock);
  FSaleContext.fVenda_Id = pVenda_Id;
}

void TSessionList::AddItem(const std::string& pSession_UUID, TDateTime pExpirationDateTime,
                           TClientChannel* pIdContext, TSaleContext pSaleContext) {
  auto session = std::make_shared<TSession>(pIdContext, pSession_UUID, pExpirationDateTime, std::move(pSaleContext));
  std::lock_guard<std::mutex> lock(FLock);
  FList.push_back(std::move(session));
}

std::shared_ptr<TSession> TSessionList::GetSession(const std::string& pSession_UUID) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& session : FList)
    if (session->FSession_UUID == pSession_UUID) return session;
  return nullptr;
}

void TSessionList::DeleteItem(const std::string& pSession_UUID) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find_if(FList.begin(), FList.end(),
                         [&](const std::shared_ptr<TSession>& s) { return s->FSession_UUID == pSession_UUID; });
  if (it != FList.end()) FList.erase(it);
}

size_t TSessionList::PurgeExpired(TDateTime now) {
  std::lock_guard<std::mutex> lock(FLock);
  const size_t before = FList.size();
  FList.erase(std::remove_if(FList.begin(), FList.end(),
                             [now](const std::shared_ptr<TSession>& s) { return now >= s->FExpirationDateTime; }),
              FList.end());
  return before - FList.size();
}

size_t TSessionList::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FList.size();
}

}  // namespace lumora
