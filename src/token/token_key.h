#pragma once
// The installation's shared token key: the key that verifies session tokens
// and signs the sales API's token. It comes from a key file named by the
// installer (readable by its owner alone) or, without one, is the built-in
// key that every installation shares. Pure functions; any thread.
#include <cstddef>
#include <string>

namespace lumora {

struct TTokenKey {
  bool usable = false;   // key holds the key to use
  bool builtin = false;  // no key file was named: the built-in key
  std::string key;       // the key bytes (usable only)
  std::string problem;   // why the key file cannot be used (not usable only)
};

// A key file holds at most this many bytes.
inline constexpr size_t kMaxTokenKeyFileBytes = 4096;

// The built-in key (SharedTokenKey of jwt.h).
TTokenKey BuiltInTokenKey();

// The key of the file at path, or the built-in key when path is empty. The
// file fails closed: missing, not a regular file, owned by another user than
// the calling process's, readable or writable by group or others (only 0600
// or 0400 pass), larger than kMaxTokenKeyFileBytes, or empty once the line
// ends at its end are cut gives a key that is not usable, with the reason in
// Portuguese (naming the path).
TTokenKey ReadTokenKeyFile(const std::string& path);

}  // namespace lumora
