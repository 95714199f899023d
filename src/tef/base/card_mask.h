#pragma once
// Card data typed at the point of sale (fields 512 card number, 513 expiry,
// 514 security code) as it may appear in the TEF log and in the component's
// response files: the number keeps its first six and last four digits, the
// expiry and the security code are replaced. Pure functions; thread-safe.
#include <string>

namespace lumora {

inline constexpr int kCampoNumeroCartao = 512;
inline constexpr int kCampoDataVencimento = 513;
inline constexpr int kCampoCodigoSeguranca = 514;

bool CampoDeCartao(int campo);
// "4111111111111111" -> "411111******1111"; a text too short to keep ten
// digits is replaced whole.
std::string MascararNumeroCartao(const std::string& numero);
// The value of a field as it may be written: masked for the card fields,
// unchanged for every other field (an empty value stays empty).
std::string MascararCampoCartao(int campo, const std::string& valor);
// A field line "NNN-SSS = value" of a response dump or file, masked when
// it holds a card field; other lines unchanged.
std::string MascararLinhaCartao(const std::string& linha);
// Every line of a dump (CR LF or LF separated).
std::string MascararTextoCartao(const std::string& texto);

}  // namespace lumora
