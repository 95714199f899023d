// Request ids on "/transaction" and the route "/transaction/status": the
// data module's side of the operation journal (journal.h). A request whose
// id the journal knows is answered from it and starts nothing; a new one is
// journaled by its payment (payment/journal_ops.h).
#include "dispatch/journal_ops.h"

#include <exception>

#include "dispatch/dm_sitef.h"
#include "dispatch/routes.h"
#include "dispatch/error_texts.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "wire/json_writer.h"

namespace lumora {

namespace {

int64_t NowUnix() { return LocalToUnix(Clock::Get().Now()); }

}  // namespace

TOperationJournal& TServiceJournal::Get() {
  TMutexLock lock(FLock);
  if (!FJournal) {
    TJournalLimits limits;
    limits.maxOperations = static_cast<size_t>(ReadSettingInt(FHost.iniConfig(), "journal_max_operations"));
    limits.maxBytes = static_cast<size_t>(ReadSettingInt(FHost.iniConfig(), "journal_max_mib")) << 20;
    FJournal = std::make_unique<TOperationJournal>(
        std::make_unique<TFileJournalStore>(ExeDir() + "Journal/operations.journal"),
        [this](const std::string& line) { FHost.WriteServiceLog(line); }, limits);
    FJournal->Open(NowUnix());
  }
  return *FJournal;
}

void TServiceJournal::Retry() { Get().Retry(NowUnix()); }

bool AnswerFromJournal(TOperationJournal& journal, TClientChannel* pIdContext, int32_t company_id,
                       const std::string& request_id, const std::string& type, int32_t operation, int64_t amount,
                       bool slot_claimed) {
  std::optional<TJournalEntry> entry = journal.Find(company_id, request_id);
  if (!entry) {
    if (slot_claimed) return false;
    SendClientMessage(pIdContext, FormatErrorMessage(kErrTefBusy));
    return true;
  }
  if (!entry->SameRequest(type, operation, amount)) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrRequestIdReused));
  } else if (entry->state == kJournalRunning) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrTefBusy));
  } else if (entry->state == kJournalInterrupted) {
    SendClientMessage(pIdContext, FormatErrorMessage(StringReplaceAll(kErrRequestInterrupted, "<step>", entry->step)));
  } else if (entry->result) {
    TJson replay = *entry->result;
    replay.erase("replayed");
    replay["replayed"] = true;
    SendClientMessage(pIdContext, JsonWrite(replay));
  } else if (!entry->errors.empty()) {
    SendClientMessage(pIdContext, JsonWrite(entry->errors.back()));
  } else {
    SendClientMessage(pIdContext, FormatErrorMessage(StringReplaceAll(kErrRequestInterrupted, "<step>", entry->step)));
  }
  return true;
}

void TransactionStatus(const TRouteContext& ctx, const TClientRequest& pRequest) {
  const TJson& pContent = pRequest.json;
  TClientChannel* const pIdContext = pRequest.channel;
  std::optional<std::string> id;
  try {
    id = ReadRequestId(pContent);
    if (!id) GetFieldValue(pContent, "request_id");  // throws the missing member's text
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return;
  }
  TOperationJournal& journal = ctx.journal.Get();
  // A journal that could not be read knows nothing, which is not "unknown".
  if (!journal.Ready(NowUnix())) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrJournalUnavailable));
    return;
  }
  // The route needs a session: its company's operations are the ones seen.
  const int32_t company = pRequest.Session() ? pRequest.Session()->SaleContext().fEmpresa_Id : 0;
  std::optional<TJournalEntry> entry = journal.Find(company, *id);
  TJsonWriter reply;
  reply.Add("type", "transaction_status").Add("request_id", *id);
  if (!entry) {
    reply.Add("state", journal.Expired(NowUnix()) ? kJournalExpired : kJournalUnknown).AddRaw("step", "null");
  } else {
    reply.Add("state", entry->state).Add("step", entry->step);
    if (entry->result) reply.AddRaw("result", JsonWrite(*entry->result));
  }
  SendClientMessage(pIdContext, reply.ToString());
}

}  // namespace lumora
