// Settling after a crash: an operation the service was running when it
// stopped is read back from the journal as "interrupted". At the first
// session start after a start, before that session's set-up touches the
// library, each one is settled by what the library still holds for its
// fiscal document: confirmed when the sales API registered it, undone
// otherwise, and the journal says how it ended. Runs on the thread of that
// session start, with the TEF operation slot held.
#include <exception>
#include <stdexcept>

#include "dispatch/error_texts.h"
#include "dispatch/journal_ops.h"
#include "dispatch/routes.h"
#include "dispatch/tef_library.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "wire/json_writer.h"

namespace lumora {

namespace {

const char* const kNotDoneMessage = "Transação TEF não realizada.";
const char* const kRestartText = "Operação encerrada na retomada do serviço após uma interrupção.";

int64_t NowUnix() { return LocalToUnix(Clock::Get().Now()); }

bool Registered(const TJournalEntry& e) { return e.step == kStepRegistered || e.step == kStepConfirmed; }

TJson CanceledResult() {
  TJson result = TJson::object();
  result["type"] = "result";
  result["status"] = "canceled";
  result["message"] = kNotDoneMessage;
  result["reason"] = TJson{{"category", kReasonServiceRestart}, {"text", kRestartText}};
  return result;
}

// One interrupted operation; false when it is left for the next try.
bool SettleInterrupted(const TRouteContext& ctx, TOperationJournal& journal, TJournalEntry e) {
  const std::string id = e.requestId;
  try {
    // The library as the operation ran under it.
    TTefSetup setup;
    const TTefLibraryFile library = ConfiguredTefLibrary(&ctx.host.iniConfig());
    setup.library_folder = library.folder;
    setup.library_name = library.name;
    setup.store_code = Utf8ToAnsi(e.storeCode);
    setup.terminal_number = Utf8ToAnsi(e.terminal);
    setup.ip_address = Utf8ToAnsi(e.gateway);
    if (ctx.port.Configure(setup)) ctx.port.Initialise();

    const int pending = ctx.port.PendingCount(e.fiscalDate, e.fiscalDocument);
    if (pending < 0) {
      ctx.Log("Retomada: a biblioteca TEF recusou a consulta da operação " + id + " (" + std::to_string(pending) +
               "); tentada de novo no próximo início de sessão.");
      return false;
    }
    bool approved = false;
    if (pending > 0) {
      const bool confirm = Registered(e);
      // The line before the step: a stop in between is settled again.
      e.settling = confirm ? "confirm" : "undo";
      if (!journal.Write(e, NowUnix())) return false;
      const int answer = ctx.port.SettlePending(confirm, e.fiscalDocument, e.fiscalDate, e.fiscalTime);
      const int left = ctx.port.PendingCount(e.fiscalDate, e.fiscalDocument);
      if (answer != 0 || left != 0) {
        ctx.Log("Retomada: a biblioteca TEF recusou " + std::string(confirm ? "a confirmação" : "o desfazimento") +
                 " da operação " + id + " (resposta " + std::to_string(answer) + ", pendentes " +
                 std::to_string(left) + "); tentada de novo no próximo início de sessão.");
        return false;
      }
      e.library = confirm ? "confirmed" : "undone";
      approved = confirm;
    } else {
      // Nothing pending: the library took the confirmation before the stop,
      // or undid the transaction (or never approved it).
      approved = e.step == kStepConfirmed;
    }
    e.settling.clear();
    if (approved && e.approved) {
      e.state = kJournalApproved;
      e.result = *e.approved;
      e.library = "confirmed";
    } else {
      e.state = kJournalCanceled;
      e.result = CanceledResult();
    }
    if (!journal.Write(e, NowUnix())) return false;
    ctx.Log("Retomada: operação " + id + " (etapa " + e.step + ") encerrada como " + e.state +
             (e.paymentId && !approved ? "; registro " + std::to_string(*e.paymentId) + " a anular" : "") + ".");
    return true;
  } catch (const std::exception& ex) {
    ctx.Log("Retomada da operação " + id + " falhou: " + std::string(ex.what()) +
             "; tentada de novo no próximo início de sessão.");
    return false;
  }
}

}  // namespace

void SettleInterruptedOperations(const TRouteContext& ctx) {
  if (!ctx.settle_needed) return;
  TOperationJournal& journal = ctx.journal.Get();
  // A journal that cannot be read may hide an operation the library still
  // holds: nothing is settled, and nothing new starts, until it reads.
  if (!journal.Known(NowUnix())) {
    ctx.Log("Retomada: o diário de operações não pode ser lido; nenhuma função TEF é iniciada até que possa.");
    return;
  }
  bool left = false;
  for (TJournalEntry& e : journal.Interrupted()) {
    if (!e.Settleable()) continue;
    if (!SettleInterrupted(ctx, journal, std::move(e))) left = true;
  }
  ctx.settle_needed = left;
}

void RequireSettled(const TRouteContext& ctx) {
  if (ctx.settle_needed) throw std::runtime_error(kErrSettlePending);
}

}  // namespace lumora
