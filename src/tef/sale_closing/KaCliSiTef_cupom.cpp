// Sale closing on the fiscal printer: the fiscal receipt is subtotalled, the
// TEF payments are registered and the receipt closed (FinalizarCupom); then
// every payment's receipt copies are printed, linked to the fiscal receipt or
// in a managerial report, and the transactions are confirmed, or undone when
// printing failed (ImprimirTransacoesPendentes). A point of sale with an
// operator uses these; in service mode the host does its own closing. Runs on
// the thread that drives the facade; printer failures arrive as
// EKaCliSiTefECF and become the operator's question whether to try again.
#include <algorithm>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {

namespace {

// Default of the printer's amount queries that makes a non-number an error.
constexpr int kNaoNumero = -98787158;
// Printer steps one closing attempt may take before the printer counts as
// stuck: a receipt needs at most three (subtotal, payments, close); three
// rounds of that cover a printer that is slow to change its state.
constexpr int kMaxAcoesFechamento = 9;
const char* const kPerguntaImpressora = "Impressora não responde\r\nDeseja imprimir novamente ?";

bool EmModoServico(const TKaCliSiTef& f) {
  if (const auto* d = dynamic_cast<const TKaCliSiTefCliSiTef*>(f.TEFCliSiTef())) return d->ModoServico();
  return f.ModoServico();
}

std::vector<std::string> ParaUtf8(const std::vector<std::string>& linhas) {
  std::vector<std::string> out;
  out.reserve(linhas.size());
  for (const auto& l : linhas) out.push_back(AnsiToUtf8(l));
  return out;
}

std::string Destaque(int via) { return "Destaque a " + std::to_string(via) + "ª Via"; }

// Registers each payment form of the sale that has no order yet on the
// printer and numbers its responses; a cheque printed in a managerial report
// takes 999 and leaves its number to the next form.
void RegistrarPagamentos(TKaCliSiTef& f) {
  TKaCliSiTefArrayGrupoRespostasPendentes grupos;
  f.AgruparRespostasPendentes(grupos);
  TKaCliSiTefRespostasPendentes& pendentes = f.RespostasPendentes();
  int ordem = 0;
  for (const auto& g : grupos) {
    if (g.OrdemPagamento != 0) {
      ordem = g.OrdemPagamento;
      continue;
    }
    ++ordem;
    if (f.InfoECFAsDouble(ineSubTotal, kNaoNumero) > 0) f.ECFPagamento(AnsiToUtf8(g.IndiceFPG_ECF), g.Total.ToDouble());
    bool usouOrdem = false;
    for (int i = 0; i < pendentes.Count(); ++i) {
      TKaCliSiTefResp& r = pendentes.Objects(i);
      // Only the responses of this group: one already registered keeps its
      // order.
      if (r.IndiceFPG_ECF() != g.IndiceFPG_ECF || r.OrdemPagamento() != 0) continue;
      if (r.Header() == "CHQ" && f.CHQEmGerencial()) {
        r.SetOrdemPagamento(999);
      } else {
        r.SetOrdemPagamento(ordem);
        usouOrdem = true;
      }
    }
    if (!usouOrdem) --ordem;
  }
}

// Closes the fiscal receipt. True when the printer needs no close command
// (the sale is settled); false after a close command.
bool FecharCupom(TKaCliSiTef& f) {
  if (f.InfoECFAsDouble(ineSubTotal, kNaoNumero) <= 0) {
    f.ComandarECF(opeFechaCupom);
    return false;
  }
  if (f.InfoECFAsDouble(ineTotalAPagar, 0) <= 0) return true;
  f.ComandarECF(opeImprimePagamentos);
  if (f.InfoECFAsDouble(ineSubTotal, kNaoNumero) > 0) return true;
  f.ComandarECF(opeFechaCupom);
  return false;
}

// One attempt of FinalizarCupom: moves the printer from selling (V),
// paying (P) or a non-fiscal receipt (N) to free (L). In state N the
// subtotal and payment steps are tried quietly before the close.
void TentarFinalizarCupom(TKaCliSiTef& f) {
  char anterior = 'N';
  char estado = f.EstadoECF();
  int acoes = 0;
  while (estado != 'L') {
    // A printer that never reaches L must not keep the operator waiting
    // forever: the attempt fails and the operator decides.
    if (++acoes > kMaxAcoesFechamento) throw EKaCliSiTefECF("ECF não está LIVRE");
    char acao = estado;
    if (estado == 'N') {
      acao = anterior == 'N' ? 'V' : (anterior == 'V' ? 'P' : 'N');
      anterior = acao;
    }
    try {
      switch (acao) {
        case 'V':
          f.ECFSubtotaliza(f.RespostasPendentes().TotalDesconto().ToDouble());
          break;
        case 'P':
          if (!f.AutoEfetuarPagamento()) RegistrarPagamentos(f);
          if (FecharCupom(f)) return;
          break;
        case 'N':
          if (FecharCupom(f)) return;
          break;
        default:
          throw std::runtime_error("ECF deve estar em Venda ou Pagamento");
      }
    } catch (...) {
      if (anterior == 'N') throw;
    }
    estado = f.EstadoECF();
  }
}

// Frees the printer before a managerial pass.
void LiberarImpressora(TKaCliSiTef& f) {
  const char estado = f.EstadoECF();
  if (estado == 'L') return;
  if (estado == 'C') f.ComandarECF(opeFechaVinculado);
  else if (estado == 'G' || estado == 'R') f.ComandarECF(opeFechaGerencial);
  if (f.EstadoECF() != 'L') throw EKaCliSiTefECF("ECF não está LIVRE");
}

// One run of ImprimirTransacoesPendentes: the printing passes over the
// pending list and what they leave for the end (the authentication text).
class TImpressaoPendentes {
 public:
  TImpressaoPendentes(TKaCliSiTef& f, TKaCliSiTefArrayGrupoRespostasPendentes grupos)
      : f_(f), pendentes_(f.RespostasPendentes()), grupos_(std::move(grupos)) {}

  void PassagemGerencial() {
    LiberarImpressora(f_);
    bool aberto = false;
    const int n = pendentes_.Count();
    for (int q = 0; q < n; ++q) {
      TKaCliSiTefResp& r = pendentes_.Objects(q);
      const int vias = Preparar(r);
      if (!aberto && vias > 0) {
        f_.ComandarECF(opeAbreGerencial);
        aberto = true;
      }
      ImprimirVias(r, vias, true, q == n - 1);
      Concluir(r, q == n - 1);
    }
    if (aberto) f_.ComandarECF(opeFechaGerencial);
  }

  // Receipts linked to the fiscal receipt, one linked receipt per payment
  // form and order; from a cheque group of order 999 on, in managerial
  // reports.
  void PassagemVinculada() {
    bool gerencial = false, aberto = false;
    const int n = pendentes_.Count();
    for (const auto& g : grupos_) {
      if (g.OrdemPagamento > 998) gerencial = true;
      // Each group prints its own responses once and closes what it opened.
      int ultima = -1;
      for (int q = 0; q < n; ++q) {
        TKaCliSiTefResp& r = pendentes_.Objects(q);
        if (r.OrdemPagamento() != g.OrdemPagamento || r.IndiceFPG_ECF() != g.IndiceFPG_ECF) continue;
        const int vias = Preparar(r);
        if (vias > 0 && r.OrdemPagamento() != ultima) {
          ultima = r.OrdemPagamento();
          if (gerencial) {
            f_.ComandarECF(opeAbreGerencial);
            aberto = true;
          } else {
            f_.ECFAbreVinculado(AnsiToUtf8(r.DocumentoVinculado()), AnsiToUtf8(g.IndiceFPG_ECF), g.Total.ToDouble());
          }
        }
        ImprimirVias(r, vias, gerencial, q == n - 1);
        Concluir(r, q == n - 1);
      }
      if (ultima >= 0) {
        if (aberto) {
          f_.ComandarECF(opeFechaGerencial);
          aberto = false;
        } else {
          f_.ComandarECF(opeFechaVinculado);
        }
      }
    }
  }

  // Takes the operator's and the customer's texts off the screen if a
  // failed pass left them there.
  void RemoverMensagens() {
    if (!mensagens_) return;
    mensagens_ = false;
    f_.DoExibeMsg(opmRemoverMsgOperador, "");
    f_.DoExibeMsg(opmRemoverMsgCliente, "");
  }

  const std::string& Autenticacao() const { return autenticacao_; }

 private:
  // Selects the response's driver, shows its texts and gives the number of
  // copies to print.
  int Preparar(const TKaCliSiTefResp& r) {
    f_.SetGPAtual(r.TipoGP());
    inicio_ = Clock::Get().MonotonicMs();
    int vias = f_.TEF() != nullptr ? f_.TEF()->NumVias() : f_.NumVias();
    if (r.ImagemComprovante2aVia().empty()) vias = 1;
    if (r.ImagemComprovante1aVia().empty()) vias = 0;
    const std::string operador = AnsiToUtf8(r.TextoEspecialOperador());
    const std::string cliente = AnsiToUtf8(r.TextoEspecialCliente());
    if (vias == 0) {
      if (!operador.empty() || !cliente.empty())
        f_.DoExibeMsg(opmOK, operador + (operador.empty() ? "" : "\r\n\r\n") + cliente);
      return 0;
    }
    if (!operador.empty()) {
      mensagens_ = true;
      f_.DoExibeMsg(opmExibirMsgOperador, operador);
    }
    if (!cliente.empty()) {
      mensagens_ = true;
      f_.DoExibeMsg(opmExibirMsgCliente, cliente);
    }
    return vias;
  }

  void ImprimirVias(const TKaCliSiTefResp& r, int vias, bool gerencial, bool ultima) {
    for (int via = 1; via <= vias; ++via) {
      const auto& imagem = via == 1 ? r.ImagemComprovante1aVia() : r.ImagemComprovante2aVia();
      f_.ECFImprimeVia(gerencial ? trGerencial : trVinculado, via, ParaUtf8(imagem));
      if (gerencial && (via < vias || !ultima)) {
        f_.ComandarECF(opePulaLinhas);
        f_.DoExibeMsg(opmDestaqueVia, Destaque(via));
      }
    }
  }

  // Leaves the texts on the screen for at least five seconds; the cheque
  // authentication of the last response waits for the end of the run.
  void Concluir(const TKaCliSiTefResp& r, bool ultima) {
    if (mensagens_) {
      const int fatia = f_.EsperaSTS() > 0 ? f_.EsperaSTS() : f_.EsperaSleep();
      while (Clock::Get().MonotonicMs() - inicio_ < 5000) f_.Esperar(fatia);
      RemoverMensagens();
    }
    if (f_.ExibirMsgAutenticacao() && !r.Autenticacao().empty())
      autenticacao_ = "Favor anotar no verso do Cheque:\r\n" + AnsiToUtf8(r.Autenticacao());
    if (!ultima && !autenticacao_.empty()) {
      f_.DoExibeMsg(opmOK, autenticacao_);
      autenticacao_.clear();
    }
  }

  TKaCliSiTef& f_;
  TKaCliSiTefRespostasPendentes& pendentes_;
  TKaCliSiTefArrayGrupoRespostasPendentes grupos_;
  int64_t inicio_ = 0;
  bool mensagens_ = false;
  std::string autenticacao_;
};

}  // namespace

void TKaCliSiTef::AgruparRespostasPendentes(TKaCliSiTefArrayGrupoRespostasPendentes& Grupo) {
  Grupo.clear();
  for (int i = 0; i < fRespostasPendentes.Count(); ++i) {
    const TKaCliSiTefResp& r = fRespostasPendentes.Objects(i);
    TKaCliSiTefGrupoRespostasPendentes* g = nullptr;
    for (auto& candidato : Grupo)
      if (candidato.IndiceFPG_ECF == r.IndiceFPG_ECF() && candidato.OrdemPagamento == r.OrdemPagamento()) {
        g = &candidato;
        break;
      }
    if (g == nullptr) {
      Grupo.push_back({r.IndiceFPG_ECF(), r.OrdemPagamento(), Currency()});
      g = &Grupo.back();
    }
    g->Total += r.ValorTotal();
  }
  // Stable: groups of the same order keep their sequence.
  std::stable_sort(Grupo.begin(), Grupo.end(),
                   [](const auto& a, const auto& b) { return a.OrdemPagamento < b.OrdemPagamento; });
}

void TKaCliSiTef::FinalizarCupom(bool DesbloquearMouseTecladoNoTermino) {
  GravaLog(std::string("FinalizarCupom") + (DesbloquearMouseTecladoNoTermino ? ", DesbloquearMouseTecladoNoTermino" : ""));
  bool feito = false;
  try {
    for (;;) {
      try {
        TentarFinalizarCupom(*this);
        feito = true;
      } catch (const EKaCliSiTefECF& e) {
        feito = false;
        GravaLog("FinalizarCupom: " + std::string(e.what()));
      } catch (...) {
        if (DesbloquearMouseTecladoNoTermino) BloquearMouseTeclado(false);
        throw;
      }
      if (DesbloquearMouseTecladoNoTermino) BloquearMouseTeclado(false);
      if (feito) break;
      if (DoExibeMsg(opmYesNo, kPerguntaImpressora) == mrYes) continue;
      try {
        ComandarECF(opeCancelaCupom);
      } catch (...) {
        // The receipt may be gone already; the payments are undone below.
      }
      break;
    }
  } catch (...) {
    if (!EmModoServico(*this)) CancelarTransacoesPendentes();
    throw;
  }
  if (!feito && !EmModoServico(*this)) CancelarTransacoesPendentes();
}

void TKaCliSiTef::ImprimirTransacoesPendentes() {
  if (fRespostasPendentes.Count() == 0) return;
  GravaLog("ImprimirTransacoesPendentes");

  const char estado = EstadoECF();
  if (estado != 'L') {
    if (estado == 'C') ComandarECF(opeFechaVinculado);
    else if (estado == 'G' || estado == 'R') ComandarECF(opeFechaGerencial);
    else if (estado == 'N' || estado == 'P' || estado == 'V') FinalizarCupom(false);
    if (EstadoECF() != 'L') throw EKaCliSiTefECF("ECF não está LIVRE");
    // A closing that failed has undone the payments: nothing is left to print.
    if (fRespostasPendentes.Count() == 0) return;
  }

  TKaCliSiTefArrayGrupoRespostasPendentes grupos;
  AgruparRespostasPendentes(grupos);
  TImpressaoPendentes impressao(*this, std::move(grupos));
  bool feito = false, gerencial = false;
  BloquearMouseTeclado(true);
  for (;;) {
    try {
      if (gerencial) impressao.PassagemGerencial();
      else impressao.PassagemVinculada();
      feito = true;
    } catch (const EKaCliSiTefECF& e) {
      feito = false;
      GravaLog("ImprimirTransacoesPendentes: " + std::string(e.what()));
      impressao.RemoverMensagens();
    } catch (...) {
      try {
        impressao.RemoverMensagens();
      } catch (...) {
        // The first error is the one that counts.
      }
      throw;
    }
    if (feito) break;
    if (DoExibeMsg(opmYesNo, kPerguntaImpressora) != mrYes) break;
    gerencial = true;  // every later pass prints in a managerial report
  }

  if (!feito) {
    try {
      ComandarECF(opeCancelaCupom);
    } catch (...) {
      // Nothing more can be done with the receipt; the payments are undone.
    }
    if (!EmModoServico(*this)) CancelarTransacoesPendentes();
  } else if (!EmModoServico(*this)) {
    ConfirmarTransacoesPendentes();
  }
  BloquearMouseTeclado(false);
  // The cheque's authentication is asked for only when its payment stands.
  if (feito && !impressao.Autenticacao().empty()) DoExibeMsg(opmOK, impressao.Autenticacao());
  fRespostasPendentes.Clear();
}

// Linked in, the sale closing is what the CliSiTef driver runs after the
// last payment of a sale (AutoFinalizarCupom).
const bool kFechamentoVendaRegistrado = [] {
  TKaCliSiTef::RegistrarFechamentoVenda([](TKaCliSiTef& f) {
    f.FinalizarCupom(false);
    f.ImprimirTransacoesPendentes();
  });
  return true;
}();

}  // namespace lumora
