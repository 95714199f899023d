#pragma once
#include <cstdint>
#include <string>

namespace lumora {

// The sale a session's payments belong to: the sale id, company id and sales
// API base URL of the session token's claims.
struct TSaleContext {
  int32_t fVenda_Id = 0;
  int32_t fEmpresa_Id = 0;
  std::string fCallbackURL;
};

}  // namespace lumora
