/*
 * Masks card fields in text before it is logged or stored. A dump is split on LF, and each line is
 * checked for the "NNN-SSS = value" form with code 512, 513 or 514. Only the value is replaced:
 * the prefix and any trailing CR stay as they were, and other lines pass through unchanged.
 */
#include "tef/base/card_mask.h"

#include <cctype>

namespace lumora {

bool CampoDeCartao(int campo) {
  return campo == kCampoNumeroCartao || campo == kCampoDataVencimento || campo == kCampoCodigoSeguranca;
}

std::string MascararNumeroCartao(const std::string& numero) {
  // Example: 12 characters become 12 asterisks.
  if (numero.size() < 13) return std::string(numero.size(), '*');
  std::string m = numero;
  // Example: 16 digits star positions 6 to 11, keeping the first six and last four; 13 digits star
  // positions 6 to 8.
  for (size_t i = 6; i + 4 < m.size(); ++i) m[i] = '*';
  return m;
}

std::string MascararCampoCartao(int campo, const std::string& valor) {
  if (valor.empty()) return valor;
  switch (campo) {
    case kCampoNumeroCartao: return MascararNumeroCartao(valor);
    // Fixed-length replacements also hide the real length.
    case kCampoDataVencimento: return "****";
    case kCampoCodigoSeguranca: return "***";
    default: return valor;
  }
}

std::string MascararLinhaCartao(const std::string& linha) {
  // "512-000 = value": three digits, '-', three digits, " = ".
  if (linha.size() < 10 || linha[3] != '-') return linha;
  for (size_t i : {0u, 1u, 2u, 4u, 5u, 6u})
    if (!std::isdigit(static_cast<unsigned char>(linha[i]))) return linha;
  // std::stoi cannot throw here because all three characters were checked as digits.
  const int campo = std::stoi(linha.substr(0, 3));
  if (!CampoDeCartao(campo)) return linha;
  const size_t eq = linha.find('=', 7);
  if (eq == std::string::npos) return linha;
  size_t v = eq + 1;
  while (v < linha.size() && linha[v] == ' ') ++v;
  size_t fim = linha.size();
  // The trailing CR is kept outside the masked value, so CR LF line ends survive the split on LF.
  if (fim > v && linha[fim - 1] == '\r') --fim;
  return linha.substr(0, v) + MascararCampoCartao(campo, linha.substr(v, fim - v)) + linha.substr(fim);
}

std::string MascararTextoCartao(const std::string& texto) {
  std::string out;
  out.reserve(texto.size());
  size_t pos = 0;
  while (pos < texto.size()) {
    size_t nl = texto.find('\n', pos);
    size_t fim = nl == std::string::npos ? texto.size() : nl;
    out += MascararLinhaCartao(texto.substr(pos, fim - pos));
    // A final line with no LF gets none added, and a trailing LF ends the loop without an empty
    // extra line.
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

}  // namespace lumora
