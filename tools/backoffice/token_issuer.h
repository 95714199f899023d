#pragma once
// Session tokens for the demo front end. TTokenIssuer reads the claims from
// the back office's settings file (section [token], read again at every
// call, so edits apply at once), lets a request override single claims, and
// signs them with the shared key it is given. Stateless apart from the file name; any
// HTTP worker thread may call it.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace backoffice {

struct TIssuedToken {
  std::string token;
  nlohmann::ordered_json claims;
};

class TTokenIssuer {
 public:
  // self_url: the back office's own base URL, the default "callback_url";
  // key: the shared token key that signs.
  TTokenIssuer(std::string settings_path, std::string self_url, std::string key);

  const std::string& SettingsPath() const { return settings_path_; }

  // The claims of a session start in the order it reads them, then "exp"
  // (now + [token] lifetime_seconds, default 300; 0 leaves it out). overrides maps
  // claim names to text; names that are no claim are ignored. "sale_id" and
  // "company_id" become numbers when their text is an integer. Throws
  // std::runtime_error when the settings name an unknown algorithm.
  TIssuedToken Issue(const std::map<std::string, std::string>& overrides = {}) const;

  // Origins that may read /token from a page: the back office's own
  // (https://localhost:PORT and https://127.0.0.1:PORT) plus the settings'
  // [backoffice] allowed_origins, a comma-separated list ("*" for any).
  bool OriginAllowed(const std::string& origin, int port) const;

 private:
  std::string settings_path_;
  std::string self_url_;
  std::string key_;
};

}  // namespace backoffice
