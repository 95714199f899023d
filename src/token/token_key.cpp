/*
 * Produces the token key: the built-in shared key when no path is given, otherwise the contents of
 * a regular file owned by the effective user, closed to group and others, and no larger than
 * kMaxTokenKeyFileBytes. Each refusal returns a TTokenKey with only problem set, naming the reason
 * and the path.
 */
#include "token/token_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "token/jwt.h"

namespace lumora {

namespace {

TTokenKey Refused(const std::string& why, const std::string& path) {
  TTokenKey k;
  k.problem = why + ": " + path;
  return k;
}

std::string OctalMode(mode_t mode) {
  char text[8];
  // Keeps the permission and special bits only; mode 0100644 gives "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

TTokenKey BuiltInTokenKey() {
  TTokenKey k;
  k.usable = true;
  k.builtin = true;
  k.key = std::string(SharedTokenKey());
  return k;
}

TTokenKey ReadTokenKeyFile(const std::string& path) {
  if (path.empty()) return BuiltInTokenKey();
  // The checks look at the file that was opened, not at the name again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Refused("Arquivo de chave de token não encontrado ou ilegível", path);
  // Closes fd on every return below.
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } close_file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Refused("Arquivo de chave de token não é um arquivo comum", path);
  if (st.st_uid != ::geteuid())
    return Refused("Arquivo de chave de token pertence a outro usuário (uid " + std::to_string(st.st_uid) + ")", path);
  // Any group or other bit refuses the file, such as 0640 or 0604; 0600 and 0400 pass.
  if ((st.st_mode & 077) != 0)
    return Refused(
        "Arquivo de chave de token com permissões " + OctalMode(st.st_mode) + " (só o dono pode ler: use 0600 ou 0400)",
        path);
  if (st.st_size > static_cast<off_t>(kMaxTokenKeyFileBytes))
    return Refused("Arquivo de chave de token maior que " + std::to_string(kMaxTokenKeyFileBytes) + " bytes", path);

  std::string key;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return Refused("Arquivo de chave de token ilegível", path);
    if (n == 0) break;
    key.append(buf, static_cast<size_t>(n));
    // Checked again while reading because the bytes read can exceed the size fstat reported.
    if (key.size() > kMaxTokenKeyFileBytes)
      return Refused("Arquivo de chave de token maior que " + std::to_string(kMaxTokenKeyFileBytes) + " bytes", path);
  }
  // An editor or "echo" ends the file with a line end; it is not part of the key.
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  // A file holding only line ends is empty after trimming and is refused.
  if (key.empty()) return Refused("Arquivo de chave de token vazio", path);
  TTokenKey k;
  k.usable = true;
  k.key = std::move(key);
  return k;
}

}  // namespace lumora
