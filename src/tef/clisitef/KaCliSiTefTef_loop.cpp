// The CliSiTef command loop: starting a library function and answering the
// commands the library sends until it returns a final result.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"
#include "tef/base/card_mask.h"

namespace lumora {

namespace {

// The result meaning the library wants another ContinuaFuncaoSiTefInterativo call; any other value
// ends the loop.
constexpr int32_t kContinua = clisitef::kResultContinue;

// Card data the library hands over for storage (command 0) is written to
// the log masked, like the answers to its card fields.
std::string BufferParaLog(int32_t comando, int32_t campo, const std::string& texto) {
  return comando == 0 ? MascararCampoCartao(campo, texto) : texto;
}

// Zero with two decimals, sent for amounts the operator is not asked for.
std::string Zero00() { return FormatFixed(0, 2); }

// An amount typed by the operator: "." and "," both count as the decimal
// separator; anything that does not read as a number is 0.
std::string NormalizarValor(const std::string& resposta) {
  // Example: " 12.5 " is trimmed to "12.5", read as 12.5 and returned as "12,50"; "abc" reads as 0
  // and returns "0,00".
  std::string t = Trim(resposta);
  for (char& c : t)
    if (c == '.' || c == ',') c = kDecimalSeparator;
  const double v = ParseFloat(t).value_or(0.0);
  std::string texto = FormatFixed(v, 2);
  // The returned amount always uses ',' as its separator, whatever separator the platform formats
  // with.
  if (kDecimalSeparator != ',') {
    const size_t p = texto.find(kDecimalSeparator);
    if (p != std::string::npos) texto[p] = ',';
  }
  return texto;
}

// The text is converted to UTF-8 before parsing.
int InteiroOuErro(const std::string& texto) { return StrToInt(AnsiToUtf8(texto)); }

}  // namespace

// State of one run of the command loop.
struct TKaCliSiTefCliSiTef::EstadoLoop {
  // When true, a final result of 0 appends the ID read from the buffer to the facade's IDAmigo.
  bool lerIDAmigo = false;
  // Caller-supplied values that answer the card, expiry, CVV and installment fields without asking
  // the operator.
  std::string numeroCartao, dataVencimento, cvv, qtdParcela;  // Windows-1252

  int32_t resultado = 0;
  // Tells the library, on the next call, to proceed, go back or cancel; it is reset to proceed
  // after every call.
  int32_t continuacao = clisitef::kContinuaProsseguir;
  int32_t proximoComando = 0;
  int32_t tipoCampo = 0;
  int16_t tamanhoMinimo = 0;
  int16_t tamanhoMaximo = 0;
  // Used in both directions: the library writes its command text here, and the loop writes the
  // next answer into it. It starts zero-filled, so the first call sends an empty answer.
  std::vector<char> buffer = std::vector<char>(static_cast<size_t>(clisitef::kCommandBufferSize), '\0');
  std::string textoAnsi;  // command text as the library sent it (trailing blanks removed)
  std::string texto;      // the same in UTF-8, for the facade
  std::string resposta;   // the answer for the next call (Windows-1252)
  std::string tituloMenu; // UTF-8
  // Set by handlers to ask the library to go back; it takes precedence over digitado.
  bool voltarMenu = false;
  // Cleared when the operator cancels or nobody can answer; the next call then cancels.
  bool digitado = true;
};

std::string TKaCliSiTefCliSiTef::FormatarMensagemTEF(const std::string& texto) {
  // Example: "APROVADA@NSU 123" becomes "APROVADA\r\nNSU 123".
  return StringReplaceAll(StringReplaceAll(texto, "@", "\r\n"), "/n", "\r\n");
}

void TKaCliSiTefCliSiTef::LimparMensagens() {
  Owner().DoExibeMsg(opmRemoverMsgOperador, "");
  Owner().DoExibeMsg(opmRemoverMsgCliente, "");
}

// ---- start ------------------------------------------------------------------------------

int TKaCliSiTefCliSiTef::IniciarFuncaoInterativa(int Modalidade, const std::string& Header, Currency Valor,
                                                 const std::string& Documento, const std::string& Restricoes) {
  (void)Documento;  // replaced by the request number, which the confirmation needs
  // Only one function may run at a time, and AguardandoResposta stays true until the loop's
  // cleanup.
  if (AguardandoResposta()) throw std::runtime_error("Requisição anterior não concluida");
  VerificaEntrada(xIniciaFuncaoSiTefInterativo != nullptr && xContinuaFuncaoSiTefInterativo != nullptr);
  fIniciouRequisicao = true;

  // A fiscal start time set in advance is used once and then cleared; otherwise the current clock
  // is used.
  const TDateTime agora = fInicioFiscal.value_or(Clock::Get().Now());
  fInicioFiscal.reset();
  const std::string dataFiscal = FormatDateTime("yyyymmdd", agora);
  const std::string horaFiscal = FormatDateTime("hhnnss", agora);
  const std::string valor = FormatCurrency(Valor);

  TKaCliSiTefResp& resp = Resp();
  resp.Clear();

  const DateParts p = DecodeDateTime(agora);
  // The request number is the second of the day: 14:30:15 gives 14*3600+30*60+15 = 52215. It is
  // sent as the document and stored in the response.
  SetIDSeq(p.hour * 3600 + p.minute * 60 + p.second);
  const std::string documento = std::to_string(IDSeq());

  resp.Conteudo().GravaInformacao(899, 100, Header);
  resp.Conteudo().GravaInformacao(899, 101, documento);
  resp.Conteudo().GravaInformacao(899, 102, documento);
  // Example: an amount of 10.50 is stored as "1050".
  resp.Conteudo().GravaInformacao(899, 103, std::to_string(Valor.CentsHalfAwayFromZero()));
  resp.SetTipoGP(Tipo());

  GravaLogAnsi("*** IniciaFuncaoSiTefInterativo. Modalidade: " + std::to_string(Modalidade) + " Valor: " + valor +
               " Documento: " + documento + " Data: " + dataFiscal + " Hora: " + horaFiscal +
               " Operador: " + fOperador + " Restricoes: " + Restricoes);
  // Returns the library's start result unchanged; the command exchange happens in
  // ContinuarFuncaoInterativa.
  return xIniciaFuncaoSiTefInterativo(Modalidade, valor.c_str(), documento.c_str(), dataFiscal.c_str(),
                                      horaFiscal.c_str(), fOperador.c_str(), Restricoes.c_str());
}

// ---- the loop ----------------------------------------------------------------------------

int TKaCliSiTefCliSiTef::ContinuarFuncaoInterativa(bool LerIDAmigo, const std::string& NumeroCartao,
                                                   const std::string& DataVencimento, const std::string& CVV,
                                                   const std::string& QtdParcela) {
  VerificaEntrada(xContinuaFuncaoSiTefInterativo != nullptr);
  // The per-run flags are reset, so a reprint or return seen in an earlier function does not carry
  // over.
  fIniciouRequisicao = true;
  fReimpressao = false;
  fDevolucao = false;
  SetAguardandoResposta(true);
  Owner().SetIDAmigo("");

  EstadoLoop s;
  s.lerIDAmigo = LerIDAmigo;
  s.numeroCartao = NumeroCartao;
  s.dataVencimento = DataVencimento;
  s.cvv = CVV;
  s.qtdParcela = QtdParcela;

  // Cleanup for both normal and failed ends: it unlocks input, logs the masked content, turns the
  // content into properties and ends the waiting state.
  auto fechar = [this] {
    Owner().BloquearMouseTeclado(false);
    GravaLogAnsi(MascararTextoCartao(Resp().Conteudo().Text()));
    Resp().ConteudoToProperty();
    SetAguardandoResposta(false);
  };

  try {
    Owner().BloquearMouseTeclado(true);
    // Held for one iteration, so the next call's log line masks the answer by the field it
    // answers.
    int32_t campoRespondido = 0;  // the field the answer below is for
    for (;;) {
      GravaLogAnsi("ContinuaFuncaoSiTefInterativo, Chamando: Continua = " + std::to_string(s.continuacao) +
                   " Buffer = " + MascararCampoCartao(campoRespondido, s.resposta));
      s.resultado = xContinuaFuncaoSiTefInterativo(&s.proximoComando, &s.tipoCampo, &s.tamanhoMinimo,
                                                   &s.tamanhoMaximo, s.buffer.data(), clisitef::kCommandBufferSize,
                                                   s.continuacao);
      // Each go-back or cancel request is sent once only.
      s.continuacao = clisitef::kContinuaProsseguir;
      // A library that fills the whole buffer without a NUL is read up to
      // the buffer's end, never beyond it.
      const size_t n = ::strnlen(s.buffer.data(), s.buffer.size());
      s.textoAnsi = TrimRight(std::string(s.buffer.data(), n));
      s.texto = AnsiToUtf8(s.textoAnsi);
      // The per-command state is reset, so a handler that does nothing leaves an empty answer and
      // a proceed.
      s.resposta.clear();
      s.voltarMenu = false;
      s.digitado = true;

      GravaLogAnsi("ContinuaFuncaoSiTefInterativo, Retornos: STS = " + std::to_string(s.resultado) +
                   " ProximoComando = " + std::to_string(s.proximoComando) + " TipoCampo = " +
                   std::to_string(s.tipoCampo) + " Buffer = " + BufferParaLog(s.proximoComando, s.tipoCampo, s.textoAnsi) + " Tam.Min = " +
                   std::to_string(s.tamanhoMinimo) + " Tam.Max = " + std::to_string(s.tamanhoMaximo));

      campoRespondido = 0;
      if (s.resultado != kContinua) {
        GravaLog("*** ContinuaFuncaoSiTefInterativo, Finalizando: STS = " + std::to_string(s.resultado));
      } else {
        // A preset from SetResposta for this field becomes the default answer, which TratarComando
        // may keep or replace; field types below 1 get none.
        if (s.tipoCampo >= 1) {
          const std::string nome = std::to_string(s.tipoCampo) + "=";
          for (const std::string& l : fRespostas)
            if (l.compare(0, nome.size(), nome) == 0) {
              s.resposta = l.substr(nome.size());
              break;
            }
        }
        campoRespondido = s.tipoCampo;
        TratarComando(s);
      }

      // The ID is taken from buffer bytes 1 to 10, stopping early at a NUL; byte 0 is skipped.
      if (s.resultado == 0 && s.lerIDAmigo) {
        std::string id;
        for (size_t i = 1; i <= 10 && s.buffer[i] != '\0'; ++i) id += s.buffer[i];
        Owner().SetIDAmigo(Owner().IDAmigo() + AnsiToUtf8(id));
        LimparMensagens();
      }
      // Go-back wins: when both are set, the library is asked to go back, not to cancel.
      if (s.voltarMenu) s.continuacao = clisitef::kContinuaVoltar;
      else if (!s.digitado) s.continuacao = clisitef::kContinuaCancelar;
      if ((s.voltarMenu && s.resultado == kContinua) || !s.digitado) LimparMensagens();

      // The answer is truncated to kCommandTextMax and NUL-terminated. It is also written after a
      // final result, which then just ends the loop.
      const size_t m = std::min(s.resposta.size(), static_cast<size_t>(clisitef::kCommandTextMax));
      std::memcpy(s.buffer.data(), s.resposta.data(), m);
      s.buffer[m] = '\0';
      if (s.resultado != kContinua) break;
    }
  } catch (...) {
    // The library is cancelled out of its function before cleanup and the rethrow.
    AbandonarFuncao(s);
    fechar();
    throw;
  }
  fechar();
  return s.resultado;
}

void TKaCliSiTefCliSiTef::AbandonarFuncao(EstadoLoop& s) {
  // Bounded: a library that never ends the function must not hold the thread.
  constexpr int kMaxChamadas = 16;
  // Runs zero times when the exception came after a final result; each call sends an empty answer
  // with cancel.
  for (int i = 0; i < kMaxChamadas && s.resultado == kContinua; ++i) {
    s.buffer[0] = '\0';
    s.resultado = xContinuaFuncaoSiTefInterativo(&s.proximoComando, &s.tipoCampo, &s.tamanhoMinimo,
                                                 &s.tamanhoMaximo, s.buffer.data(), clisitef::kCommandBufferSize,
                                                 clisitef::kContinuaCancelar);
  }
  GravaLog("*** ContinuaFuncaoSiTefInterativo, Abandonada apos erro: STS = " + std::to_string(s.resultado));
}

// ---- commands ----------------------------------------------------------------------------

void TKaCliSiTefCliSiTef::TratarComando(EstadoLoop& s) {
  TKaCliSiTef& f = Owner();
  // Dispatches one library command; unknown codes are ignored and proceed with an empty answer.
  switch (s.proximoComando) {
    case 0: ArmazenarResultado(s); break;
    case 1: f.DoExibeMsg(opmExibirMsgOperador, FormatarMensagemTEF(s.texto)); break;
    case 2: f.DoExibeMsg(opmExibirMsgCliente, FormatarMensagemTEF(s.texto)); break;
    case 3:
      f.DoExibeMsg(opmExibirMsgOperador, FormatarMensagemTEF(s.texto));
      f.DoExibeMsg(opmExibirMsgCliente, FormatarMensagemTEF(s.texto));
      break;
    // Code 4 sets the menu title and code 14 clears it; ExibirMenu passes the title to the
    // handler.
    case 4: s.tituloMenu = s.texto; break;
    case 11: f.DoExibeMsg(opmRemoverMsgOperador, ""); break;
    case 12: f.DoExibeMsg(opmRemoverMsgCliente, ""); break;
    case 13:
      f.DoExibeMsg(opmRemoverMsgOperador, "");
      f.DoExibeMsg(opmRemoverMsgCliente, "");
      break;
    case 14: s.tituloMenu.clear(); break;
    case 20: {
      const std::string pergunta = s.texto.empty() ? "CONFIRMA ?" : s.texto;
      // The library reads "0" as yes and "1" as no.
      s.resposta = f.DoExibeMsg(opmYesNo, pergunta) == mrYes ? "0" : "1";
      break;
    }
    case 21: ExibirMenu(s); break;
    case 22: {
      const std::string mensagem = s.texto.empty() ? "PRESSIONE <ENTER>" : s.texto;
      const std::string aparado = Trim(mensagem);
      if (aparado == "Unauthorized") {
        f.DoExibeMsg(opmExcept, mensagem);
      } else if (aparado == "Transacao ja efetuada") {
        f.DoExibeMsg(opmOK,
                     "Transação já efetuada no sitef\r\nImprima o ultimo comprovante de pagamento e informe o "
                     "pagamento manual.");
      }
      // Every code-22 message, known or not, makes the next call go back.
      s.voltarMenu = true;
      break;
    }
    case 23: {
      bool interromper = false;
      // Without a handler nobody asks to stop: the wait goes on.
      if (f.OnAguardaResp) f.OnAguardaResp("23", 0, interromper);
      // An interrupt becomes a cancel on the next call.
      if (interromper) s.digitado = false;
      break;
    }
    case 30: ColetarCampo(s); break;
    case 31: ColetarCheque(s); break;
    case 34: ColetarValor(s); break;
    case 35:
      // Input is unlocked only while the handler reads the barcode.
      f.BloquearMouseTeclado(false);
      EventoObtemCampo(s, tcBarCode, s.tipoCampo);
      f.BloquearMouseTeclado(true);
      break;
    case 50:
      // Only field 584 reaches the QR handler; other code-50 messages are dropped.
      if (s.tipoCampo == 584 && f.OnExibeQRCode) f.OnExibeQRCode(s.texto);
      break;
    case 52:
      // Field 4128 is shown as a QR code; any other field's text goes to both displays.
      if (s.tipoCampo == 4128) {
        f.DoExibeMsg(opmQRCode, FormatarMensagemTEF(s.texto));
      } else {
        f.DoExibeMsg(opmExibirMsgOperador, FormatarMensagemTEF(s.texto));
        f.DoExibeMsg(opmExibirMsgCliente, FormatarMensagemTEF(s.texto));
      }
      break;
    default: break;
  }
}

void TKaCliSiTefCliSiTef::ArmazenarResultado(EstadoLoop& s) {
  TKaCliSiTef& f = Owner();
  TKaCliSiTefRespCliSiTef& resp = RespCliSiTef();
  // Every stored result first keeps the library's raw text, and some fields then get extra
  // handling.
  resp.GravaInformacao(s.tipoCampo, s.textoAnsi);
  switch (s.tipoCampo) {
    case 15:
    // Fields 15 and 25 are overwritten with "True" instead of their text.
    case 25: resp.GravaInformacao(s.tipoCampo, "True"); break;
    case 56:
    case 57:
    // Fields 56 to 58 mark a reprint, which makes FinalizarTransacao skip the library.
    case 58: fReimpressao = true; break;
    // Marks a return, which later shows the keep-the-coupon message.
    case 110: fDevolucao = true; break;
    case 131:
      // For fields 131 to 135 the facade value is written only while empty, so an earlier value is
      // never replaced; later values reach only the response.
      if (f.CodigoRede().empty()) f.SetCodigoRede(s.texto);
      break;
    case 132:
      if (f.CodigoBandeira().empty()) f.SetCodigoBandeira(s.texto);
      break;
    case 133:
      if (f.CodigoNsu().empty()) f.SetCodigoNsu(s.texto);
      break;
    case 134:
      if (f.CodigoNSUHost().empty()) f.SetCodigoNSUHost(s.texto);
      break;
    case 135:
      if (f.CodigoAutorizacao().empty()) f.SetCodigoAutorizacao(s.texto);
      break;
    case 500:
      if (f.OnObterSenha) f.OnObterSenha(s.texto, s.voltarMenu);
      break;
    case 732: f.DoExibeMsg(opmExibirMsgOperador, FormatarMensagemTEF(s.texto)); break;
    case 800:
      // The same first-value rule applies to the hash.
      if (FCodigoHASH.empty()) FCodigoHASH = s.texto;
      break;
    default: break;
  }
}

void TKaCliSiTefCliSiTef::EventoObtemCampo(EstadoLoop& s, TKaCliSiTefCliSiTefOperacaoCampo Operacao, int TipoCampo) {
  TKaCliSiTef& f = Owner();
  if (!f.OnObtemCampo) {
    s.digitado = false;  // nobody to ask: as if the operator cancelled
    return;
  }
  // The handler sees and edits a UTF-8 copy, and the answer goes back in Windows-1252.
  std::string resposta = AnsiToUtf8(s.resposta);
  f.OnObtemCampo(s.texto, s.tamanhoMinimo, s.tamanhoMaximo, TipoCampo, Operacao, resposta, s.digitado,
                 s.voltarMenu);
  s.resposta = Utf8ToAnsi(resposta);
}

void TKaCliSiTefCliSiTef::ExibirMenu(EstadoLoop& s) {
  const std::string& t = s.textoAnsi;
  // In operation modes 2 and 3, the listed menus are answered without the operator.
  if (fOperacaoCRT == 2) {
    if (t == "1:Magnetico/Chip;2:Digitado;" || t.compare(0, 15, "1:VISA ELECTRON") == 0 ||
        t.compare(0, 9, "1:A Vista") == 0) {
      s.resposta = "1";
      return;
    }
  }
  if (fOperacaoCRT == 3) {
    if (t == "1:Magnetico/Chip;2:Digitado;") {
      s.resposta = "1";
      return;
    }
    if (t.compare(0, 9, "1:A Vista") == 0) {
      // Example: installments "01" choose "1", and any other value chooses "2".
      s.resposta = s.qtdParcela == "01" ? "1" : "2";
      return;
    }
  }

  // Options arrive as "code:label;" pairs. Each one is shown in UTF-8, but the chosen index reads
  // the original text.
  const std::vector<std::string> opcoesAnsi = DividirLinhas(StringReplaceAll(t, ";", "\r\n"));
  std::vector<std::string> opcoes;
  for (const std::string& o : opcoesAnsi) opcoes.push_back(AnsiToUtf8(o));
  TKaCliSiTef& f = Owner();
  int item = -1;
  f.BloquearMouseTeclado(false);
  // Without a handler, item stays -1, so the menu is cancelled.
  if (f.OnExibeMenu) f.OnExibeMenu(s.tituloMenu, opcoes, item, s.voltarMenu);
  f.BloquearMouseTeclado(true);
  if (s.voltarMenu) return;
  if (item < 0 || item >= static_cast<int>(opcoesAnsi.size())) {
    s.digitado = false;
    return;
  }
  const std::string& escolhida = opcoesAnsi[static_cast<size_t>(item)];
  const size_t p = escolhida.find(':');
  // Example: options "1:Credito" and "2:Debito" with item 1 give "2"; an option without ':' gives
  // an empty answer.
  s.resposta = p == std::string::npos ? std::string() : escolhida.substr(0, p);
}

void TKaCliSiTefCliSiTef::ColetarCampo(EstadoLoop& s) {
  TKaCliSiTef& f = Owner();
  TKaCliSiTefRespCliSiTef& resp = RespCliSiTef();
  const int campo = s.tipoCampo;
  f.BloquearMouseTeclado(false);
  // Fields 501, 502 and 506 are answered from the presets only; the operator is never asked.
  if (campo == 501 || campo == 502 || campo == 506) {
    s.resposta = Resposta(campo);
  } else if (campo == 514) {
    // A CVV from the caller answers field 514; otherwise the operator is asked with the
    // security-field operation.
    if (!s.cvv.empty()) s.resposta = s.cvv;
    else EventoObtemCampo(s, tcSeguranca, 514);
  } else if (campo == 500) {
    if (f.OnObterSenha) f.OnObterSenha(s.texto, s.voltarMenu);
  } else if (campo == 515 && FCancelandoTransacaoTEF) {
    s.resposta = FormatDateTime("ddmmyyyy", FCancelandoTransacaoDATA);
    resp.GravaInformacao(campo, s.resposta);
  } else if (campo == 516 && FCancelandoTransacaoTEF) {
    s.resposta = Utf8ToAnsi(FCancelandoTransacaoNSU);
    resp.GravaInformacao(campo, s.resposta);
  } else if (campo == 146 && FCancelandoTransacaoTEF) {
    s.resposta = FormatCurrency(FCancelandoTransacaoVALOR);
    resp.GravaInformacao(campo, s.resposta);
  } else {
    if (campo == 512 && !s.numeroCartao.empty()) {
      s.resposta = s.numeroCartao;
    } else if (campo == 513 && !s.dataVencimento.empty()) {
      s.resposta = s.dataVencimento;
    } else if (campo == 505 && !s.qtdParcela.empty() && s.qtdParcela != "01") {
      // Installments "01" or empty fall through to the next test. A count that is not positive is
      // asked of the operator and remembered for later prompts.
      if (InteiroOuErro(s.qtdParcela) > 0) {
        s.resposta = s.qtdParcela;
      } else {
        EventoObtemCampo(s, tcString, 505);
        if (s.digitado) s.qtdParcela = s.resposta;
      }
    } else if (s.numeroCartao.empty() && s.dataVencimento.empty()) {
      EventoObtemCampo(s, tcString, campo);
    }
    // The library has the answer itself; the response (logged, backed up)
    // keeps card data masked only.
    resp.GravaInformacao(campo, MascararCampoCartao(campo, s.resposta));
  }
  f.BloquearMouseTeclado(true);
}

void TKaCliSiTefCliSiTef::ColetarCheque(EstadoLoop& s) {
  TKaCliSiTef& f = Owner();
  f.BloquearMouseTeclado(false);
  if (s.tipoCampo == 517) {
    // A blank preset counts as none. The cheque handler is then asked, or the step is cancelled
    // when there is no handler.
    const std::string preset = Resposta(517);
    if (Trim(preset).empty()) {
      if (f.OnObtemCheque) {
        std::string resposta = AnsiToUtf8(s.resposta);
        f.OnObtemCheque(s.texto, 517, tcString, resposta, s.digitado, s.voltarMenu);
        s.resposta = Utf8ToAnsi(resposta);
      } else {
        s.digitado = false;
      }
    } else {
      s.resposta = preset;
    }
  } else {
    // Every cheque field other than 517 is read as CMC7 through OnObtemCampo.
    EventoObtemCampo(s, tcCMC7, s.tipoCampo);
  }
  f.BloquearMouseTeclado(true);
}

void TKaCliSiTefCliSiTef::ColetarValor(EstadoLoop& s) {
  TKaCliSiTef& f = Owner();
  // The cancellation amount is sent and stored without asking.
  if (s.tipoCampo == 146 && FCancelandoTransacaoTEF) {
    s.resposta = FormatCurrency(FCancelandoTransacaoVALOR);
    RespCliSiTef().GravaInformacao(146, s.resposta);
    return;
  }
  // Amounts the operator types are normalised to two decimals with a comma.
  auto perguntar = [&] {
    f.BloquearMouseTeclado(false);
    EventoObtemCampo(s, tcCurrency, s.tipoCampo);
    f.BloquearMouseTeclado(true);
    s.resposta = NormalizarValor(s.resposta);
  };
  // Fee prompts are asked only when the facade enables them; otherwise zero is sent.
  if (s.textoAnsi == "Forneca a taxa de embarque") {
    if (f.FornecerTaxaDeEmbarque()) perguntar();
    else s.resposta = Zero00();
  } else if (s.textoAnsi == "Forneca a taxa de servico") {
    if (f.FornecerTaxaDeServico()) perguntar();
    else s.resposta = Zero00();
  } else if (s.textoAnsi == "VISA ELECTRON\nSAQUE") {
    s.resposta = Zero00();
  } else {
    perguntar();
  }
}

}  // namespace lumora
