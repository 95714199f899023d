// Backup copies of responses and the recovery of transactions that an
// interrupted run left behind; the amount checks of a payment.
#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/base/KaCliSiTefClass.h"

namespace lumora {

namespace {

// Highest backup number. With "%03d", numbers 1..999 all give three-digit names, so the plain
// string sort in ArquivosBackup follows numeric order.
constexpr int kMaxBackups = 999;

// Case-insensitive suffix test. It returns false when s is shorter than the suffix, so substr is
// never given a start past the end.
bool EndsText(const std::string& suffix, const std::string& s) {
  return s.size() >= suffix.size() && SameText(suffix, s.substr(s.size() - suffix.size()));
}

// Decides whether two responses describe the same transaction. Responses identified by network,
// and any response under gpVeSPague, match on Rede, NSU, Finalizacao and ValorTotal; all others
// match on DocumentoVinculado alone.
bool Equivalente(const TKaCliSiTefResp& h, const TKaCliSiTefResp& r, TKaCliSiTefTipo tipo) {
  if (h.IdentificadaPorRede() || tipo == gpVeSPague)
    return h.Rede() == r.Rede() && h.NSU() == r.NSU() && h.Finalizacao() == r.Finalizacao() &&
           h.ValorTotal() == r.ValorTotal();
  return h.DocumentoVinculado() == r.DocumentoVinculado();
}

}  // namespace

std::string TKaCliSiTefClass::NomeArquivoBackup(int Numero) const {
  char n[8];
  std::snprintf(n, sizeof n, "%03d", Numero);
  // For example, Numero 7 gives "<PathBackup>/KaCliSiTef_<fName>_007.tef".
  return IncludeTrailingPathDelimiter(fOwner->PathBackup()) + "KaCliSiTef_" + fName + "_" + n + ".tef";
}

// Returns the full paths of backup files whose names start with the prefix and end with ".tef",
// sorted. It returns an empty list when the folder cannot be opened.
std::vector<std::string> TKaCliSiTefClass::ArquivosBackup() const {
  std::vector<std::string> out;
  const std::string pasta = IncludeTrailingPathDelimiter(fOwner->PathBackup());
  const std::string prefixo = "KaCliSiTef_" + fName + "_";
  DIR* dir = ::opendir(pasta.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string nome = e->d_name;
    // The extra 4 characters keep ".tef" from overlapping the prefix. Entries such as "." and ".."
    // fail the prefix test.
    if (nome.size() >= prefixo.size() + 4 && StartsText(prefixo, nome) && EndsText(".tef", nome) &&
        FileExists(pasta + nome))
      out.push_back(pasta + nome);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// Takes the lowest free number from 1 to 999. When the write reports the name as taken, it moves
// on to the next number. On success it records the path in the response and returns it through
// NomeArquivo.
void TKaCliSiTefClass::CopiarResposta(std::string& NomeArquivo) {
  TKaCliSiTefResp& resp = *fpResp;
  for (int n = 1; n <= kMaxBackups; ++n) {
    std::string nome = NomeArquivoBackup(n);
    if (FileExists(nome)) continue;
    // The name is taken only when the complete file lands there.
    if (!resp.Conteudo().GravarArquivoSeguro(nome, false)) continue;
    GravaLog(fOwner->Name() + " CopiarResposta: " + AnsiToUtf8(resp.Header()) + " - " + std::to_string(resp.ID()) +
             " Arq: " + nome);
    resp.SetArqBackup(nome);
    NomeArquivo = nome;
    return;
  }
  std::string texto = "Não foi possível criar o backup da resposta TEF: os " + std::to_string(kMaxBackups) +
                      " nomes de arquivo \"KaCliSiTef_" + fName + "_NNN.tef\" já estão em uso em:\r\n" +
                      fOwner->PathBackup();
  GravaLog(fName + " CopiarResposta: " + texto);
  // Reached only after all 999 names are in use; the failure is logged before the throw.
  throw EKaCliSiTefArquivo(texto);
}

void TKaCliSiTefClass::ConfirmarTransacoesBackup() {
  TKaCliSiTefRespostasPendentes& pendentes = fOwner->RespostasPendentes();
  pendentes.Clear();
  std::vector<std::string> arquivos = ArquivosBackup();
  const bool encontrou = !arquivos.empty();
  // Set from whether any file exists, before any is processed, so it stays true even when every
  // file fails.
  fOwner->SetTransacaoConfirmada(encontrou);

  std::string nsus, documentos;
  // Each file is tried once; one that fails stays on disk for the next start.
  for (const std::string& arquivo : arquivos) {
    if (!FileExists(arquivo)) continue;
    try {
      // Each recovered copy is built with the class registered for the file's own TipoGP, and it
      // is marked pending.
      fpResp->LeArquivo(arquivo);
      CNF();
      auto copia = CriarRespostaPorTipo(fpResp->TipoGP());
      copia->Assign(*fpResp);
      copia->SetPendente(true);
      pendentes.Add(std::move(copia));
      if (!Trim(fpResp->NSU()).empty()) nsus += AnsiToUtf8(fpResp->NSU()) + "\r\n";
      if (!Trim(fpResp->DocumentoVinculado()).empty()) documentos += AnsiToUtf8(fpResp->DocumentoVinculado()) + "\r\n";
      ApagarArquivo(arquivo);
    } catch (const std::exception& e) {
      GravaLog(fName + " ConfirmarTransacoesBackup: " + arquivo + " Erro: " + e.what());
    }
  }

  if (fOwner->OnDepoisConfirmarTransacoes && pendentes.Count() > 0) {
    try {
      fOwner->OnDepoisConfirmarTransacoes(pendentes);
    } catch (...) {
      // The list is emptied before rethrowing, so the recovered copies never outlive a failing
      // handler.
      pendentes.Clear();
      throw;
    }
  }
  pendentes.Clear();

  // NSUs and documents are each followed by CR LF, one per recovered response.
  if (encontrou)
    fOwner->DoExibeMsg(opmOK, "Transação TEF efetuada.\r\nFavor reimprimir último Cupom.\r\nNSU: " + nsus +
                                  "\r\nNº Documento: " + documentos +
                                  "\r\n(Para Cielo utilizar os 6 últimos dígitos.)");
}

void TKaCliSiTefClass::VerificaValorPagamento(Currency Valor) {
  // Zero or negative values are rejected after rounding.
  const Currency v = R2(Valor);
  if (v <= Currency()) throw std::runtime_error("Valor inválido");
  TKaCliSiTefRespostasPendentes& pendentes = fOwner->RespostasPendentes();
  // Written before the checks, so it keeps the new value even when a check throws.
  pendentes.SaldoAPagar = v;
  const double troco = fOwner->TrocoMaximo();
  // For example, with SaldoRestante 100.00 and TrocoMaximo 20, a value of 120.00 passes and 120.01
  // throws.
  if (troco > 0 && v > pendentes.SaldoRestante() + Currency::FromDouble(troco))
    throw std::runtime_error("Operação TEF permite Troco Máximo de R$ " + FormatFixed(troco, 2));
  const int maximo = fOwner->NumeroMaximoCartoes();
  // With a maximum of 2 and 2 responses already pending, a third payment is refused.
  if (fOwner->MultiplosCartoes() && maximo > 0 && pendentes.Count() >= maximo)
    throw std::runtime_error("Multiplos Cartões Limitado a " + std::to_string(maximo) + " operações.");
}

void TKaCliSiTefClass::CancelarTransacoesPendentesClass() {
  GravaLog(fName + " CancelarTransacoesPendentesClass ");
  std::vector<std::string> arquivos = ArquivosBackup();

  // Files that need an undo (reports, cancellations, unconfirmed payments)
  // go first.
  if (!arquivos.empty()) {
    // Scans from the back. A file that needs undoing is moved to position i, which shifts the
    // block between i and k right by one, so k again points at the next unscanned file. For
    // example, with [A,B,C] where C is ADM, the list becomes [C,A,B].
    size_t i = 0, k = arquivos.size() - 1;
    while (i < k) {
      bool primeiro = false;
      try {
        fpResp->LeArquivo(arquivos[k]);
        const std::string& h = fpResp->Header();
        primeiro = h == "CNC" || h == "ADM" || !fpResp->CNFEnviado();
      } catch (const std::exception&) {
        primeiro = false;  // unreadable: its turn comes, and fails, later
      }
      if (primeiro) {
        std::string arq = arquivos[k];
        arquivos.erase(arquivos.begin() + static_cast<long>(k));
        arquivos.insert(arquivos.begin() + static_cast<long>(i), arq);
        ++i;
      } else {
        --k;
      }
    }
  }
  // The current response file goes last. If it matches a transaction already undone, the
  // Equivalente check below deletes it without a second undo.
  if (!fArqResp.empty() && FileExists(fArqResp)) arquivos.push_back(fArqResp);

  TKaCliSiTefRespostasPendentes tratadas;
  // Each file is tried once; one whose undo fails stays on disk for the next
  // start and the failure is logged.
  for (const std::string& arquivo : arquivos) {
    if (!FileExists(arquivo)) continue;
    try {
      fpResp->LeArquivo(arquivo);
      bool repetida = false;
      for (int j = 0; j < tratadas.Count() && !repetida; ++j)
        repetida = Equivalente(tratadas.Objects(j), *fpResp, fpTipo);
      if (repetida) {
        ApagarArquivo(arquivo);
        continue;
      }
      auto copia = CriarRespostaPorTipo(fpTipo);
      copia->Assign(*fpResp);
      // Exceptions from the handler are logged and swallowed, so the undo still runs.
      if (fOwner->OnAntesCancelarTransacao) {
        try {
          fOwner->OnAntesCancelarTransacao(*copia);
        } catch (const std::exception& e) {
          GravaLog(fName + " OnAntesCancelarTransacao: Erro: " + e.what());
        } catch (...) {
          GravaLog(fName + " OnAntesCancelarTransacao: Erro");
        }
      }
      // Unconfirmed responses and cheques get NCN; confirmed ones need CNC. A failed CNC throws,
      // so the file stays on disk and the error is logged.
      if (!fpResp->CNFEnviado() || fpResp->Header() == "CHQ") {
        NCN();
      } else if (!CNC()) {
        throw EKaCliSiTefErro("CNC nao efetuado");
      }
      ApagarArquivo(arquivo);
      tratadas.Add(std::move(copia));
    } catch (const std::exception& e) {
      GravaLog(fName + " CancelarTransacoesPendentesClass: " + arquivo + " Erro: " + e.what());
    }
  }

  // The message is shown only for gpTefAuttar and only when at least one transaction was undone.
  if (fpTipo == gpTefAuttar && tratadas.Count() > 0)
    fOwner->DoExibeMsg(opmOK, "Transação TEF não Efetuada Reter o Cupom Fiscal!");
}

void TKaCliSiTefClass::ConfirmarTransacoesAnteriores() {
  GravaLog("ConfirmarTransacoesAnteriores");
  TKaCliSiTefRespostasPendentes& pendentes = fOwner->RespostasPendentes();
  for (int i = 0; i < pendentes.Count(); ++i) {
    TKaCliSiTefResp& r = pendentes.Objects(i);
    // Only unconfirmed CRT or CHQ responses of the current manager kind are confirmed here.
    if (r.CNFEnviado() || r.TipoGP() != fOwner->GPAtual() || (r.Header() != "CRT" && r.Header() != "CHQ")) continue;
    CNF(r.Rede(), r.NSU(), r.Finalizacao(), r.DocumentoVinculado());
    r.SetCNFEnviado(true);
    if (!r.ArqBackup().empty()) r.Conteudo().GravarArquivoSeguro(r.ArqBackup(), true);
    ApagarArquivo(r.ArqRespPendente());
  }
}

}  // namespace lumora
