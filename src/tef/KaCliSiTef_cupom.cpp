// Sale closing on the fiscal printer: grouping of the pending payments.
#include <algorithm>

#include "tef/KaCliSiTef.h"

namespace lumora {

// Sums ValorTotal per distinct (IndiceFPG_ECF, OrdemPagamento) pair, in order of first appearance,
// then sorts by OrdemPagamento: (A,2,10),(B,1,5),(A,2,3) gives (B,1,5),(A,2,13).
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

// Always throws EKaCliSiTefErro; the flag is ignored.
void TKaCliSiTef::FinalizarCupom(bool) {
  throw EKaCliSiTefErro("FinalizarCupom não disponível nesta versão do componente TEF");
}

void TKaCliSiTef::ImprimirTransacoesPendentes() {
  throw EKaCliSiTefErro("ImprimirTransacoesPendentes não disponível nesta versão do componente TEF");
}

}  // namespace lumora
