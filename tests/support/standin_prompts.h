#pragma once
// The messages a front end gets while the stand-in TEF library runs a card
// payment, as the service sends them, with the stand-in's polls set to
// CardPolls=2, PinPolls=1 and HostPolls=2 (each poll repeats its notice).
// The one place that spells the dialogue out; tests compose it with Concat.
#include <string>
#include <vector>

#include "wire/json_writer.h"

namespace lumora::test {

inline std::string Notice(const std::string& text) {
  return TJsonWriter().Add("type", "message").Add("message", text).AddRaw("options", "[]").Add("can_cancel", false).ToString();
}
inline std::string CanCancel(bool value) {
  return TJsonWriter().Add("type", "can_cancel").Add("can_cancel", value).ToString();
}
// Sent at the library's approval when cancelling was allowed until then.
inline std::string CanCancelClosed() {
  return TJsonWriter().Add("type", "can_cancel").Add("can_cancel", false).Add("final", true).ToString();
}

// Up to the card read (PIN pad, two polls).
inline std::vector<std::string> CardRead() {
  return {Notice("Insira ou passe o cartao"), Notice("Insira ou passe o cartao"), CanCancel(true),
          Notice("Cartao MASTERCARD 550209******1234")};
}
// From the PIN request to the host's answer (one PIN poll, two host polls).
inline std::vector<std::string> PinAndHost() {
  return {Notice("Aguardando a senha do cliente"), Notice("Digite a senha no PIN pad"),
          Notice("Aguarde, transacao em andamento..."), Notice("Aguarde, transacao em andamento...")};
}
// The host's approval: its notice twice, then cancelling closes for good.
inline std::vector<std::string> Approval() {
  return {Notice("Transacao aprovada"), Notice("Transacao aprovada"), CanCancelClosed()};
}

inline std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace lumora::test
