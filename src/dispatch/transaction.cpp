// Route "/transaction": validates the request, stores the transaction
// context, claims the one TEF operation of the service and runs the
// component's CRT for a payment, a cancellation of an earlier payment or a
// receipt reprint. Runs on the requesting connection's thread; CRT blocks it
// for the whole operation while prompts.cpp, cancellation.cpp and result.cpp
// handle the component's events on the same thread.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "payment/journal_ops.h"
#include "payment/operation_metrics.h"
#include "wire/json_writer.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/numbers.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace lumora {

namespace {

// An amount in reais as the system's regional settings write it ("189,23").
// An amount finer than a cent is refused rather than cut: "1.234" would
// otherwise be charged as 1,23. So is one that is negative, not finite or
// above max_raw (ten-thousandths): it is never brought to a nearby amount.
int64_t AmountOf(const std::string& text, int64_t max_raw) {
  std::optional<double> v = ParseFloat(text);
  const double scaled = v ? *v * static_cast<double>(Currency::kScale) : 0;
  if (!v || !std::isfinite(scaled) || *v < 0 || scaled > 9e18 || std::llround(scaled) > max_raw)
    throw std::runtime_error(StringReplaceAll(kErrNotAmount, "<text>", text));
  const double cents = *v * 100.0;
  if (std::fabs(cents - std::round(cents)) > 1e-6 * std::max(1.0, std::fabs(cents)))
    throw std::runtime_error(kErrTooManyDecimals);
  return std::llround(scaled);
}

// max_transaction_value in ten-thousandths. The default is the largest
// amount the library's 12-character amount holds: a value that does not
// read as an amount, or passes it, takes it.
int64_t MaxTransactionValue(const TIniFile& ini) {
  const int64_t largest = AmountOf(SettingDef("max_transaction_value").def, INT64_MAX);
  try {
    return AmountOf(ReadSettingString(ini, "max_transaction_value"), largest);
  } catch (const std::exception&) {
    return largest;
  }
}

// "dd/mm/yyyy" with an optional " hh:nn:ss"; nullopt for anything else.
std::optional<TDateTime> ParseDateTimeText(const std::string& text) {
  std::vector<std::string> parts = Split(text, ' ');
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  auto numbers = [](const std::string& s, char sep, std::vector<int>& out) {
    for (const std::string& piece : Split(s, sep)) {
      if (piece.empty() || piece.size() > 4) return false;
      for (char ch : piece)
        if (ch < '0' || ch > '9') return false;
      out.push_back(std::stoi(piece));
    }
    return true;
  };
  std::vector<int> date, time;
  if (!numbers(parts[0], '/', date) || date.size() != 3) return std::nullopt;
  if (parts.size() == 2 && (!numbers(parts[1], ':', time) || time.size() != 3)) return std::nullopt;
  DateParts p;
  p.day = date[0], p.month = date[1], p.year = date[2];
  if (!time.empty()) p.hour = time[0], p.minute = time[1], p.second = time[2];
  TDateTime out = 0;
  if (!TryEncodeDateTime(p, out)) return std::nullopt;
  return out;
}

bool Present(const TJson& json, const char* name) { return json.contains(name); }

// The longest text each member may have: what reaches the journal, the
// sales API or the library is bounded, and refused before anything starts.
struct TMemberBound {
  const char* name;
  size_t max;
};
constexpr TMemberBound kMemberBounds[] = {
    {"operation", 32},        {"payer_name", 100},        {"cancellation_nsu", 20},
    {"transaction_date", 32}, {"sale_id", 32},            {"transaction_value", 32},
    {"number_of_installments", 32},
};

// Characters of a UTF-8 text (its bytes that do not continue a character).
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  return n;
}

// The member's text (GetFieldValue), refused when longer than its bound.
std::string Member(const TJson& json, const char* name) {
  std::string text = TDmSitef::GetFieldValue(json, name);
  for (const TMemberBound& b : kMemberBounds) {
    if (std::string_view(b.name) != name || Characters(text) <= b.max) continue;
    throw std::runtime_error(
        StringReplaceAll(StringReplaceAll(kErrFieldTooLong, "<name>", name), "<max>", std::to_string(b.max)));
  }
  return text;
}

// The request, read and checked before anything of the service changes.
struct TTransactionRequest {
  std::string type;
  int32_t operacao = 0;
  std::string payerName;
  std::string nsu;
  TDateTime cancelledDate = 0;
  std::optional<int32_t> saleId;
  int64_t value = 0;
  int32_t installments = 0;
  std::optional<std::string> requestId;
};

TTransactionRequest ReadRequest(const TJson& json, int64_t max_amount) {
  TTransactionRequest r;
  r.type = TDmSitef::GetFieldValue(json, "type");
  if (r.type == "confirmation") return r;
  if (r.type != "transaction" && r.type != "cancellation" && r.type != "reprint")
    throw std::runtime_error(kErrTransactionType);
  r.requestId = ReadRequestId(json);
  r.operacao = StrToInt(Member(json, "operation"));
  if (r.type == "transaction") r.payerName = Member(json, "payer_name");
  if (r.type == "cancellation") {
    r.nsu = Member(json, "cancellation_nsu");
    if (Trim(r.nsu).empty()) throw std::runtime_error(kErrNoCancellationNsu);
    std::string date = Member(json, "transaction_date");
    if (Trim(date).empty()) throw std::runtime_error(kErrNoTransactionDate);
    std::optional<TDateTime> when = ParseDateTimeText(TDmSitef::ConvertTransactionDate(date));
    if (!when) throw std::runtime_error(kErrBadTransactionDate);
    r.cancelledDate = *when;
  }
  if (r.type != "reprint") {
    if (Present(json, "sale_id")) r.saleId = StrToInt(Member(json, "sale_id"));
    if (Present(json, "transaction_value")) r.value = AmountOf(Member(json, "transaction_value"), max_amount);
    if (Present(json, "number_of_installments"))
      r.installments = StrToInt(Member(json, "number_of_installments"));
  }
  return r;
}

}  // namespace

void TDmSitef::ToPayment(const std::function<void(TPayment&)>& f) {
  if (TPayment* running = FOperation.RunningPayment()) {
    f(*running);
    return;
  }
  // An approval the library concludes outside a "/transaction" (one it
  // recovered while starting up for a session, say) is journaled under an
  // id of the service's own before any money step; without that line its
  // money steps are refused and it is undone.
  TPayment own(*this, SaleContext());
  TJournalEntry entry;
  entry.requestId = "service:" + LowerCase(GenerateUUID());
  entry.type = "transaction";
  own.RequireJournal(std::move(entry));
  f(own);
}

std::string TDmSitef::ConvertTransactionDate(const std::string& text) {
  std::vector<std::string> parts = text.empty() ? std::vector<std::string>() : Split(text, ' ');
  if (parts.empty()) return "Formato inválido";
  const std::string& d = parts[0];
  if (d.size() != 10) return "Formato de data inválido";
  std::string out = d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
  if (parts.size() >= 2) {
    const std::string& t = parts[1];
    if (t.size() < 8) return out + " Formato de hora inválido";
    out += " " + t.substr(0, 2) + ":" + t.substr(3, 2) + ":" + t.substr(6, 2);
  }
  return out;
}

void TDmSitef::StartTransaction(const TClientRequest& pRequest) {
  TSession* const pSession = pRequest.Session();
  TTransactionRequest req;
  try {
    req = ReadRequest(pRequest.json, MaxTransactionValue(FHost.iniConfig()));
  } catch (const std::exception& e) {
    SendClientMessage(pRequest.channel, FormatErrorMessage(e.what()));
    return;
  }
  if (req.type == "confirmation") return;  // a late answer to a prompt

  // One TEF operation in the service: a request that finds one running is
  // ignored and must not touch the context of the running one.
  TTefOperationSlot slot(*this, pRequest.channel);
  // A request with an id is answered even when it starts nothing: the
  // journal knows it, or another operation runs.
  if (req.requestId &&
      AnswerFromJournal(pRequest.channel, JournalCompany(pSession), *req.requestId, req.type, req.operacao, req.value, slot.Claimed()))
    return;
  if (!slot.Claimed()) return;
  // The library undoes what it holds pending when a function starts: what a
  // stop left there is settled first (at a session start), never undone
  // blindly; with a journal that cannot be read it cannot even be known.
  if (FSettleNeeded) {
    SendClientMessage(pRequest.channel, FormatErrorMessage(Journal().Known(LocalToUnix(Clock::Get().Now())) ? kErrSettlePending : kErrJournal));
    return;
  }

  TOperationState::TRequest request;
  request.tipo = req.type;
  request.operacao = req.operacao;
  request.valorTransacao = req.value;
  request.qtdParcelas = req.installments;
  request.nsuCancelamento = req.nsu;
  request.hasAmount = req.type != "reprint";
  request.hasPayerName = req.type == "transaction";
  request.payerName = req.payerName;
  // A front end that named the request can ask for its outcome later, so
  // the end of its connection does not undo what the customer was shown.
  request.outlivesConnection = req.requestId.has_value();
  request.orphanTimeoutMs = ReadSettingInt(FHost.iniConfig(), "orphan_timeout_seconds") * 1000;
  if (req.type != "reprint" && req.saleId && pSession) pSession->SetSaleId(*req.saleId);
  // The operation works for the sale of the session that asked for it; a
  // direct call without a session keeps the context it has.
  TSaleContext sale = pSession ? pSession->SaleContext() : SaleContext();
  if (!pSession && req.type != "reprint" && req.saleId) sale.fVenda_Id = *req.saleId;
  {
    TMutexLock lock(FSaleLock);
    FSale = sale;
  }
  TOperationMetrics counted(req.type);
  TPayment payment(*this, std::move(sale));
  const int32_t venda_id = payment.Sale().fVenda_Id;
  // Journaled before the library is called, with what settling after a
  // crash needs. An operation the front end named does not start when its
  // line cannot be written; one it did not name (id of the service's own,
  // never asked for by a front end) goes on as it always has.
  const TDateTime fiscal_start = Clock::Get().Now();
  {
    const TFiscalStart fiscal = FiscalStart(fiscal_start);
    TJournalEntry entry;
    entry.requestId = req.requestId ? *req.requestId : "service:" + LowerCase(GenerateUUID());
    entry.type = req.type;
    entry.operation = req.operacao;
    entry.amount = req.value;
    entry.fiscalDocument = fiscal.document;
    entry.fiscalDate = fiscal.date;
    entry.fiscalTime = fiscal.time;
    entry.storeCode = AnsiToUtf8(Port().StoreCode());
    entry.terminal = AnsiToUtf8(Port().TerminalNumber());
    entry.gateway = AnsiToUtf8(Port().GatewayAddress());
    if (!payment.BeginJournal(std::move(entry)) && req.requestId) {
      SendClientMessage(pRequest.channel, FormatErrorMessage(kErrJournal));
      return;
    }
  }
  TOperationState& op = FOperation.State();
  op.Begin(request);

  try {
    TTefFunction function;
    function.kind = req.type == "reprint"        ? TTefFunction::TKind::Reprint
                    : req.type == "cancellation" ? TTefFunction::TKind::Cancellation
                                                 : TTefFunction::TKind::Payment;
    function.operation = op.Operacao();
    function.amount = op.ValorTransacao();
    function.document = venda_id;
    function.installments = op.QtdParcelas();
    function.nsu = op.NsuCancelamento();
    function.date = req.cancelledDate;
    function.fiscal_start = fiscal_start;
    Port().Run(function);
  } catch (const std::exception& e) {
    // Whatever the library call let escape, the operation still ends with
    // one outcome below; an approval already concluded stands.
    FOperation.SendOperationError(e.what());
    if (!(op.Concluido() && payment.HasOutcome())) {
      op.MarkCancelled();
      op.SetReason({kReasonLibrary, std::nullopt, e.what()});
    }
  }
  payment.ConcludeOperation();
  counted.End(payment);
  assert(payment.HasOutcome() && "every operation ends with one outcome");
}

// A cancellation of the operation in progress: any connection's thread (a
// prompt takes one read on the operation's own connection itself); the
// operation's next interruption poll acts on it (payment/cancellation.cpp).
void TDmSitef::CancelTransactionInProgress(const TJson& /*pContent*/) {
  GravaLog("Entrou no cancelamento.");
  if (FOperation.State().RequestCancel()) {
    GravaLog("Setou no cancelamento = true");
  } else {
    GravaLog("Não pode cancelar");
  }
}

}  // namespace lumora
