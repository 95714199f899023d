// The prompt bridge of the TEF operation (TTefOperation): the TEF component's display, menu, field and QR-code
// events become "confirmation", "question", "message", "menu", "collect",
// "qrcode" and "can_cancel" messages to the front end, and its answers come
// back through the events' var arguments. Also the fiscal-printer events,
// all answered as done (there is no fiscal printer behind the service).
// Every handler runs on the thread of the TEF operation, inside CRT, and
// reads the answers of that operation's connection (GetClientAnswer).
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "payment/fields.h"
#include "payment/tef_operation.h"
#include "wire/json_writer.h"
#include "platform/clock.h"
#include "platform/strings.h"

namespace lumora {

namespace {

// Total time a highlighted receipt-copy notice stays up, counted down in slices of
// kDestaqueViaSliceMs.
constexpr int kDestaqueViaMs = 3000;
constexpr int kDestaqueViaSliceMs = 500;
const char* const kCancelQuestion = "Deseja realmente cancelar esta operação?";

// A plain notice: no options and no cancel button, so the front end sends nothing back for it.
std::string NoticeMessage(const std::string& text) {
  return TJsonWriter()
      .Add("type", "message")
      .Add("message", text)
      .AddRaw("options", "[]")
      .Add("can_cancel", false)
      .ToString();
}

// A prompt whose text goes under member and whose options are the button labels;
// WaitQuestionAnswer maps "Sim", "Não" and "Reimprimir" back to modal results.
std::string DisplayMessage(const char* type, const char* member, const std::string& text,
                           const std::vector<std::string>& options) {
  return TJsonWriter()
      .Add("type", type)
      .Add(member, text)
      .AddStrings("options", options)
      .Add("can_cancel", false)
      .ToString();
}

const char* FieldOperationName(TKaCliSiTefCliSiTefOperacaoCampo op) {
  switch (op) {
    case tcString: return "string";
    case tcCurrency: return "currency";
    case tcCMC7: return "cmc7";
    case tcBarCode: return "barcode";
    case tcSeguranca: return "segurança";
  }
  // Any value outside the listed cases is reported as "string".
  return "string";
}

// The pattern "00,00" of the regional number format: whole units, at
// least four digits, thousands grouped (189.23 gives 0.189).
std::string FormatWholeAmountGrouped(int64_t ten_thousandths) {
  // Whole units, halves away from zero.
  int64_t magnitude = ten_thousandths < 0 ? -ten_thousandths : ten_thousandths;
  // Adding half a unit before the integer division rounds halves up on the magnitude: raw 15000
  // gives 2, and raw 1892300 gives 189.
  int64_t units = (magnitude + Currency::kScale / 2) / Currency::kScale;
  std::string digits = std::to_string(units);
  // Zero-padded to four digits, so 189 becomes "0189" and is then grouped as "0.189".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before every group of three digits counted from the right: "1234567" becomes
    // "1.234.567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  // The minus sign is dropped when the amount rounds to zero; -4999 gives "0000".
  return (ten_thousandths < 0 && units != 0 ? "-" : "") + grouped;
}

}  // namespace

// Builds the failure reason from how the port says the library last ended.
TOperationState::TReason TTefOperation::LibraryFailureReason(const std::string& pMessage) {
  const TTefResult last = Port().LastResult();
  // A decline or failure of the authoriser is shown by the library just
  // before it ends; its own ends (no connection, cancelled) are the
  // component's texts.
  std::string shown = FState.LibraryText();
  // Declined and Failed ends show the last non-blank operator or customer text
  // (ControlDisplayMessage) and fall back to pMessage; the other ends always use pMessage.
  if (shown.empty()) shown = pMessage;
  switch (last.end) {
    case TTefResult::TEnd::Declined: return {kReasonDeclined, last.code, shown};
    case TTefResult::TEnd::NoConnection: return {kReasonCommunication, last.code, pMessage};
    case TTefResult::TEnd::Canceled: return {kReasonOperator, last.code, pMessage};
    case TTefResult::TEnd::Failed: return {kReasonLibrary, last.code, shown};
    case TTefResult::TEnd::None: break;
  }
  // No recorded end gives a library reason without a code.
  return {kReasonLibrary, std::nullopt, pMessage};
}

// The state is stored before the front end is told; KaCliSiTefMudaEstadoResp calls this only when
// the value changes.
void TTefOperation::SetCanCancel(bool Value) {
  FState.SetPodeCancelar(Value);
  SendOperationMessage(TJsonWriter().Add("type", "can_cancel").Add("can_cancel", Value).ToString());
}

void TTefOperation::KaCliSiTefExibeMsg(TKaCliSiTefOperacaoMensagem Operacao, const std::string& Mensagem,
                                  TModalResult& AModalResult) {
  // No exception reaches the component from here, including the one the highlighted-copy countdown
  // rethrows.
  try {
    ControlDisplayMessage(Mensagem, Operacao, AModalResult);
  } catch (const std::exception& e) {
    // The error report is itself guarded because sending can fail once the connection is closed.
    try {
      SendOperationError(e.what());
    } catch (const std::exception&) {
      // The connection has gone; the operation learns it at its next read.
    }
  }
}

void TTefOperation::ControlDisplayMessage(const std::string& pMessage, TKaCliSiTefOperacaoMensagem pOperation,
                                     TModalResult& pModalResult) {
  switch (pOperation) {
    case opmOK:
      SendOperationMessage(DisplayMessage("confirmation", "message", pMessage, {"Ok"}));
      // display_only is true, so a lost connection acknowledges the notice instead of cancelling.
      WaitQuestionAnswer(pModalResult, true);
      // Exact text match. This notice cancels the operation with a communication reason and stops
      // processing.
      if (pMessage == "Sem conexao SiTef") {
        FState.MarkCancelled();
        FState.SetReason({kReasonCommunication, std::nullopt, pMessage});
        FState.SetProcessando(false);
      }
      break;
    case opmYesNo:
      SendOperationMessage(DisplayMessage("question", "message", pMessage, {"Sim", "Não"}));
      WaitQuestionAnswer(pModalResult);
      break;
    case opmYesNoCustom:
      SendOperationMessage(DisplayMessage("question", "message", pMessage, {"Sim", "Não", "Reimprimir"}));
      WaitQuestionAnswer(pModalResult);
      break;
    case opmExibirMsgOperador:
    case opmExibirMsgCliente:
      // Only non-blank texts replace the stored library text, so a later blank notice does not
      // wipe the decline text LibraryFailureReason shows.
      if (!Trim(pMessage).empty()) FState.SetLibraryText(pMessage);
      SendOperationMessage(NoticeMessage(pMessage));
      break;
    case opmRemoverMsgOperador:
    case opmQRCode:
      SendOperationMessage(NoticeMessage(pMessage));
      break;
    // Removing the customer message sends nothing to the front end.
    case opmRemoverMsgCliente:
      break;
    case opmDestaqueVia: {
      FState.SetUltimaMsg(pMessage);
      Clock& clock = Clock::Get();
      // Monotonic time is used, so a wall-clock change does not shorten or stretch the countdown.
      const int64_t deadline = clock.MonotonicMs() + kDestaqueViaMs;
      try {
        do {
          Port().Wait(kDestaqueViaSliceMs);
          // The whole seconds left, rounded down: after the first 500 ms slice about 2500 ms
          // remain and "2" is appended.
          int64_t left_ms = std::max<int64_t>(0, deadline - clock.MonotonicMs());
          SendOperationMessage(NoticeMessage(pMessage + " " + std::to_string(left_ms / 1000)));
        } while (clock.MonotonicMs() <= deadline);
      } catch (...) {
        // The kept text is resent without the countdown before any exception from the wait
        // propagates, as it is on the normal exit below.
        SendOperationMessage(NoticeMessage(FState.UltimaMsg()));
        throw;
      }
      SendOperationMessage(NoticeMessage(FState.UltimaMsg()));
      break;
    }
    case opmExcept:
      FState.MarkCancelled();
      // The reason is taken now, while the port's last result and the shown library text still
      // describe this end.
      FState.SetLibraryEnd(LibraryFailureReason(pMessage));
      GravaLog("opmExcept: " + pMessage);
      SendOperationMessage(DisplayMessage("confirmation", "message", pMessage, {}));
      WaitQuestionAnswer(pModalResult, true);
      break;
  }
}

// Maps the front end's answer to a prompt onto ModalResult. An unrecognised response or a timeout
// leaves ModalResult unchanged.
void TTefOperation::WaitQuestionAnswer(TModalResult& ModalResult, bool display_only) {
  TAnswer answer = GetClientAnswer(TPrompt::Question);
  switch (answer.kind) {
    case TAnswer::TKind::Answer: {
      const std::string type = GetFieldValue(answer.json, "type");
      if (type == "confirmation") {
        // A "confirmation" answer acknowledges the prompt without choosing an option.
        ModalResult = mrNone;
      } else if (type == "question") {
        std::string response = GetFieldValue(answer.json, "response");
        if (response == "Sim") ModalResult = mrYes;
        else if (response == "Não") ModalResult = mrNo;
        else if (response == "Reimprimir") ModalResult = mrOk;
      }
      return;
    }
    case TAnswer::TKind::Cancel:
      // A concluded operation is not marked cancelled, so a late cancel cannot undo a finished
      // approval.
      if (!FState.Concluido()) FState.MarkCancelled(kReasonFrontEnd);
      return;
    case TAnswer::TKind::Gone:
      // Without an outliving operation the connection's end has already
      // cancelled it. Otherwise a notice is acknowledged for the front end
      // (the library's own reason stays), a question cannot be answered.
      if (!FState.OutlivesConnection()) return;
      if (display_only) {
        ModalResult = mrNone;
      } else if (!FState.Concluido()) {
        FState.MarkCancelled(kReasonFrontEnd);
      }
      return;
    case TAnswer::TKind::Timeout:
      return;
  }
}

// Asks the operator to confirm a pending cancellation. Any answer but an explicit "Não" confirms
// it, including a timeout or a lost connection, because the modal result then stays mrNone.
bool TTefOperation::CancellationConfirmed() {
  SendOperationMessage(DisplayMessage("question", "message", kCancelQuestion, {"Sim", "Não"}));
  TModalResult answer = mrNone;
  WaitQuestionAnswer(answer);
  if (answer != mrNo) {
    // Empty text: the operator reason carries no message of its own.
    FState.SetReason({kReasonOperator, std::nullopt, ""});
    return true;
  }
  // The operator takes the cancellation back: the operation goes on.
  FState.DropCancel();
  FState.SetProcessando(true);
  return false;
}

void TTefOperation::KaCliSiTefExibeMenu(const std::string& Titulo, const std::vector<std::string>& Opcoes,
                                   int& ItemSelecionado, bool& VoltarMenu) {
  const std::string menu = TJsonWriter()
                               .Add("type", "menu")
                               .Add("title", Titulo)
                               .AddStrings("options", Opcoes)
                               .Add("can_cancel", false)
                               .Add("back_menu", false)
                               .ToString();
  // The same menu is resent for as long as WaitMenuAnswer asks for it again.
  do {
    SendOperationMessage(menu);
  } while (WaitMenuAnswer(Opcoes, ItemSelecionado, VoltarMenu));
}

bool TTefOperation::WaitMenuAnswer(const std::vector<std::string>& Opcoes, int& ItemSelecionado, bool& VoltarMenu) {
  bool answered = false;
  TAnswer answer = GetClientAnswer(TPrompt::Menu);
  if (answer.kind == TAnswer::TKind::Answer) {
    std::string response = Trim(GetFieldValue(answer.json, "response"));
    if (!response.empty()) {
      answered = true;
      // A non-empty response that matches no option, compared case-insensitively, still counts as
      // an answer, with index -1.
      ItemSelecionado = -1;
      for (size_t i = 0; i < Opcoes.size(); ++i) {
        if (SameText(Opcoes[i], response)) {
          ItemSelecionado = static_cast<int>(i);
          break;
        }
      }
    } else {
      if (GetFieldValue(answer.json, "back_menu") == "true") VoltarMenu = true;
      // An empty response is taken as a cancel from the prompt itself, not with the front-end
      // reason.
      FState.MarkCancelled();
    }
  } else if (answer.kind == TAnswer::TKind::Cancel) {
    FState.MarkCancelled(kReasonFrontEnd);
  } else if (answer.kind == TAnswer::TKind::Gone) {
    // Nobody is left to choose or to answer the cancellation question.
    FState.MarkCancelled(kReasonFrontEnd);
    ItemSelecionado = -1;
    VoltarMenu = false;
    return false;
  }
  // A timeout, or an answer without a cancel, returns false here with ItemSelecionado left as it
  // was.
  if (!FState.Cancelado()) return false;
  // After the operator takes the cancellation back, the menu is asked again only when neither an
  // option nor a step back was given.
  if (CancellationConfirmed()) {
    // Give up at once: the library ends the function with this answer.
    ItemSelecionado = -1;
    VoltarMenu = false;
    return false;
  }
  // Carry on: a chosen option or a step back goes ahead, otherwise the menu
  // is asked again.
  return !answered && !VoltarMenu;
}

void TTefOperation::KaCliSiTefObtemCampo(const std::string& Titulo, int TamanhoMinimo, int TamanhoMaximo, int TipoCampo,
                                    TKaCliSiTefCliSiTefOperacaoCampo Operacao, std::string& Resposta, bool& Digitado,
                                    bool& VoltarMenu) {
  // "back_menu" and "typed" echo the values the library passed in, not fixed defaults.
  const std::string collect = TJsonWriter()
                                  .Add("type", "collect")
                                  .Add("title", Titulo)
                                  .Add("minimum_size", TamanhoMinimo)
                                  .Add("maximum_size", TamanhoMaximo)
                                  .Add("field_type", TipoCampo)
                                  .Add("field_operation", FieldOperationName(Operacao))
                                  .Add("can_cancel", false)
                                  .Add("back_menu", VoltarMenu)
                                  .Add("typed", Digitado)
                                  .ToString();
  // The same collect message is resent while WaitFieldAnswer asks for another round.
  do {
    SendOperationMessage(collect);
  } while (WaitFieldAnswer(Resposta, Digitado, VoltarMenu));
}

bool TTefOperation::WaitFieldAnswer(std::string& Resposta, bool& Digitado, bool& VoltarMenu) {
  bool answered = false;
  TAnswer answer = GetClientAnswer(TPrompt::Field);
  if (answer.kind == TAnswer::TKind::Answer) {
    // Only "typed": "true" carries a response; otherwise "back_menu": "true" steps back, and
    // anything else cancels.
    if (GetFieldValue(answer.json, "typed") == "true") {
      Resposta = GetFieldValue(answer.json, "response");
      answered = true;
    } else if (GetFieldValue(answer.json, "back_menu") == "true") {
      VoltarMenu = true;
    } else {
      FState.MarkCancelled();
    }
  } else if (answer.kind == TAnswer::TKind::Cancel) {
    FState.MarkCancelled(kReasonFrontEnd);
  } else if (answer.kind == TAnswer::TKind::Gone) {
    FState.MarkCancelled(kReasonFrontEnd);
    // A lost connection ends the field at once with nothing typed, without asking the cancellation
    // question.
    Digitado = false;
    VoltarMenu = false;
    return false;
  }
  if (!FState.Cancelado()) return false;
  if (CancellationConfirmed()) {
    Digitado = false;
    VoltarMenu = false;
    return false;
  }
  // Same rule as the menu: the prompt is repeated only when the operator declined the cancellation
  // and gave neither a value nor a step back.
  return !answered && !VoltarMenu;
}

void TTefOperation::KaCliSiTefExibeQRCode(const std::string& QRCode) {
  SendOperationMessage(TJsonWriter().Add("type", "qrcode").Add("data", QRCode).ToString());
}

void TTefOperation::KaCliSiTefMudaEstadoResp(TKaCliSiTefRespEstado EstadoResp) {
  // Cancelling is offered only while the library waits for the authoriser's response.
  const bool allowed = EstadoResp == respAguardandoResposta;
  if (allowed != FState.PodeCancelar()) SetCanCancel(allowed);
}

void TTefOperation::KaCliSiTefMudaEstadoReq(TKaCliSiTefReqEstado EstadoReq) {
  (void)EstadoReq;
  // Every request-state change, whatever the state, calls DropCancel.
  FState.DropCancel();
}

void TTefOperation::KaCliSiTefObtemCheque(const std::string& Titulo, int TipoCampo,
                                     TKaCliSiTefCliSiTefOperacaoCampo Operacao, std::string& Resposta,
                                     bool& Digitado, bool& VoltarMenu) {
  (void)Titulo, (void)TipoCampo, (void)Operacao, (void)Resposta, (void)VoltarMenu;
  // Reports the cheque field as typed and leaves Resposta untouched.
  Digitado = true;
}

void TTefOperation::KaCliSiTefObterSenha(const std::string& Titulo, bool& VoltarMenu) {
  (void)Titulo;
  VoltarMenu = false;
}

void TTefOperation::KaCliSiTefRestauraFocoAplicacao(bool& Tratado) { Tratado = false; }

void TTefOperation::KaCliSiTefComandaECF(TKaCliSiTefOperacaoECF Operacao, TKaCliSiTefResp* Resp, int& RetornoECF) {
  (void)Operacao, (void)Resp;
  // Every fiscal-printer command reports success.
  RetornoECF = 1;
}

void TTefOperation::KaCliSiTefComandaECFAbreVinculado(const std::string& COO, const std::string& IndiceECF,
                                                 Currency Valor, int& RetornoECF) {
  (void)COO, (void)IndiceECF, (void)Valor;
  RetornoECF = 1;
}

void TTefOperation::KaCliSiTefComandaECFPagamento(const std::string& IndiceECF, Currency Valor, int& RetornoECF) {
  (void)IndiceECF, (void)Valor;
  RetornoECF = 1;
}

void TTefOperation::KaCliSiTefComandaImpressao(int& RetornoImpressao, TKaCliSiTefResp& Resp, bool Cancelado) {
  (void)Resp, (void)Cancelado;
  RetornoImpressao = 1;
}

void TTefOperation::KaCliSiTefInfoECF(TKaCliSiTefInfoECF Operacao, std::string& RetornoECF) {
  switch (Operacao) {
    case ineEstadoECF:
      // The fiscal-printer state comes from the port, not from the service.
      RetornoECF = Port().FiscalPrinterState();
      break;
    case ineSubTotal:
    case ineTotalAPagar:
      // FRequest is set by Begin before the library runs, so this is the running request's amount,
      // in whole units and grouped.
      RetornoECF = FormatWholeAmountGrouped(FRequest.amount.Raw());
      break;
  }
}

}  // namespace lumora
