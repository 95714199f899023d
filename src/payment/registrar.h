#pragma once
// TRegistrar: what the registration of an approval with the sales API goes
// by: the installation's token key, the rule for the sales API's base URL,
// the certificate check and whether the registration token carries claims.
// A value: dispatch builds one from its settings when it binds an operation
// to a connection, and the payment registers with it (sales_callback.cpp).
#include <functional>
#include <string>

#include "sales_api/rest.h"
#include "token/token_key.h"

namespace lumora {

struct TRegistrar {
  TTokenKey key;
  // Empty when the base URL (trimmed) may receive registrations, else why
  // not. Without a rule no URL may.
  std::function<std::string(const std::string& url)> url_problem;
  TRestSecurity security;
  bool token_claims = false;

  std::string UrlProblem(const std::string& url) const {
    return url_problem ? url_problem(url) : "URL de callback inválida (callback_url).";
  }
};

}  // namespace lumora
