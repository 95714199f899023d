/*
 * Reads and writes TEF records made of lines "KKK-SSS = value". TKaCliSiTefLinha splits one line
 * into identification, sequence and value and can rebuild it. TKaCliSiTefArquivo keeps its lines
 * sorted case-insensitively with no duplicate lines, loads a file after converting a UTF-8 or
 * UTF-16 byte-order-marked text to Windows-1252, and saves either in place or through a temporary
 * file that is renamed or hard-linked into place. Lookups by key scan for the "KEY = " prefix and
 * parse the match into one shared line object, so each reference returned by LeLinha, LeInformacao
 * or Linha is overwritten by the next of these calls.
 */
#include "tef/base/KaCliSiTefClass_arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/numbers.h"
#include "platform/paths.h"

namespace lumora {

namespace {

const std::string kSeparador = " = ";

// Position (0-based) of the separator, searched with one extra blank after
// the text so that "KEY =" at the end of a line counts as an empty value.
size_t PosSeparador(const std::string& linha) { return (linha + " ").find(kSeparador); }

// Only ASCII letters are folded, so accented Windows-1252 letters compare case-sensitively.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Returns -1, 0 or 1; when one text is a prefix of the other, the shorter sorts first: "001-000"
// comes before "001-000 = x".
int CompararLinhas(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Text that does not parse reads as 0.
int NumeroOuZero(const std::string& text) { return ParseInt32(text).value_or(0); }

std::string Utf16ToUtf8(const std::string& bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  // A trailing odd byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate is written as '?'.
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? '?' : u);
  }
  return out;
}

// The file's text in Windows-1252: a byte-order mark selects UTF-8 or UTF-16.
std::string TextoAnsi(const std::string& bytes) {
  // Without a byte-order mark, the bytes are taken to be Windows-1252 already and returned
  // unchanged.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToAnsi(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) return Utf8ToAnsi(Utf16ToUtf8(bytes.substr(2), false));
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) return Utf8ToAnsi(Utf16ToUtf8(bytes.substr(2), true));
  return bytes;
}

// Loops over partial writes and retries after EINTR; any other error returns false and leaves
// errno for the caller.
bool EscreverTudo(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads a regular file whole. A FIFO or device is refused instead of
// blocking, and so is a file too large to be a TEF record.
bool LerArquivoRegular(const std::string& nome, std::string& out) {
  constexpr off_t kLimite = 64 * 1024 * 1024;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below then
  // rejects it.
  int fd = ::open(nome.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLimite;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size check also stops a file that grows past the limit after fstat, although up to one
    // more buffer may already have been appended.
    if (n < 0 || out.size() > static_cast<size_t>(kLimite)) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Syncs the directory so that a new or renamed entry reaches the disk; any failure is ignored.
void SincronizarPasta(const std::string& arquivo) {
  std::string pasta = ExtractFilePath(arquivo);
  int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Pads both parts to three digits and keeps only the first three characters of the sequence: (5,
// 12) gives "005-012", and (5, 1234) gives "005-123". The identification is not cut, so 1234 gives
// "1234-...".
std::string TKaCliSiTefLinha::FormatarChave(int identificacao, int sequencia) {
  std::string id = std::to_string(identificacao);
  while (id.size() < 3) id.insert(id.begin(), '0');
  std::string seq = std::to_string(sequencia);
  while (seq.size() < 3) seq.insert(seq.begin(), '0');
  return id + "-" + seq.substr(0, 3);
}

void TKaCliSiTefLinha::Analisar(const std::string& value) {
  fLinha = value;
  size_t p = PosSeparador(value);
  // A line without a separator keeps its text in fLinha but has no key or value.
  if (p == std::string::npos) {
    fKaCliSiTefLinhaInformacao.SetAsString("");
    fIdentificacao = 0;
    fSequencia = 0;
    return;
  }
  std::string chave = value.substr(0, p);
  // For "001-000 =" the separator found at position 7 leaves no room for a value (7 + 3 > 9), so
  // the value is empty.
  fKaCliSiTefLinhaInformacao.SetAsString(p + 3 <= value.size() ? value.substr(p + 3) : std::string());
  // A dash before the fourth character still leaves three characters for
  // the identification.
  size_t d = chave.find('-');
  // For "001-002" the dash is at 3, giving identification 1 and sequence 2; without a dash, the
  // fourth character is skipped as if it were one.
  if (d == std::string::npos || d < 3) d = 3;
  fIdentificacao = NumeroOuZero(chave.substr(0, d));
  // A key that ends at the dash has sequence 0.
  fSequencia = d + 1 < chave.size() ? NumeroOuZero(chave.substr(d + 1, 3)) : 0;
}

// Identical text is not parsed again.
void TKaCliSiTefLinha::SetLinha(const std::string& value) {
  if (value == fLinha) return;
  Analisar(value);
}

// The text as read takes precedence; otherwise the line is rebuilt from its parts. Identification
// 0 means no line.
std::string TKaCliSiTefLinha::GetLinha() const {
  if (!fLinha.empty()) return fLinha;
  if (fIdentificacao != 0)
    return FormatarChave(fIdentificacao, fSequencia) + kSeparador + fKaCliSiTefLinhaInformacao.AsString();
  return std::string();
}

std::string TKaCliSiTefLinha::Chave() const {
  if (!fLinha.empty()) {
    size_t p = PosSeparador(fLinha);
    return p == std::string::npos ? std::string() : fLinha.substr(0, p);
  }
  if (fIdentificacao != 0) return FormatarChave(fIdentificacao, fSequencia);
  return std::string();
}

// Every line, including the last, ends in CR LF.
std::string TKaCliSiTefArquivo::Text() const {
  std::string out;
  for (const auto& l : fStringList) out += l + "\r\n";
  return out;
}

// Binary search keeps the order. Only an identical line, ignoring ASCII case, is refused, so two
// values for the same key can both be stored.
bool TKaCliSiTefArquivo::Add(const std::string& linha) {
  auto it = std::lower_bound(fStringList.begin(), fStringList.end(), linha,
                             [](const std::string& a, const std::string& b) { return CompararLinhas(a, b) < 0; });
  if (it != fStringList.end() && CompararLinhas(*it, linha) == 0) return false;
  fStringList.insert(it, linha);
  return true;
}

void TKaCliSiTefArquivo::LeArquivo(const std::string& NomeArquivo) {
  // Cleared first, so a missing or unreadable file leaves an empty record.
  Clear();
  if (!FileExists(NomeArquivo))
    throw EKaCliSiTefArquivo("Arquivo: \r\n" + NomeArquivo + "\r\n" + "não encontrado");
  std::string bytes;
  if (!LerArquivoRegular(NomeArquivo, bytes)) throw EKaCliSiTefArquivo("Erro ao ler o arquivo:\r\n" + NomeArquivo);
  std::string text = TextoAnsi(bytes);
  size_t i = 0;
  while (i < text.size()) {
    // CR, LF and CR LF each end a line; a break at the very end adds no empty line.
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) {
      Add(text.substr(i));
      break;
    }
    Add(text.substr(i, e - i));
    i = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
  }
}

void TKaCliSiTefArquivo::GravarArquivo(const std::string& NomeArquivo, bool DoFlushToDisk) const {
  int fd = ::open(NomeArquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error("Não foi possível criar o arquivo \"" + NomeArquivo + "\": " + std::strerror(errno));
  bool ok = EscreverTudo(fd, Text());
  // errno is saved before fsync and close can change it.
  int err = errno;
  if (ok && DoFlushToDisk) ::fsync(fd);  // a failed flush is not an error of the write
  ::close(fd);
  if (!ok)
    throw std::runtime_error("Não foi possível gravar o arquivo \"" + NomeArquivo + "\": " + std::strerror(err));
}

bool TKaCliSiTefArquivo::GravarArquivoSeguro(const std::string& NomeArquivo, bool Substituir) const {
  // The temporary file sits in the target's folder so that rename and link stay on the same file
  // system.
  std::string tmpl = ExtractFilePath(NomeArquivo) + "." + ExtractFileName(NomeArquivo) + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw EKaCliSiTefArquivo("Erro ao gravar o arquivo:\r\n" + NomeArquivo);
  ::fchmod(fd, 0644);
  // Flushed before the name is published, so the name never shows partial content.
  bool ok = EscreverTudo(fd, Text()) && ::fsync(fd) == 0;
  // A failed close also counts as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmpl.c_str());
    throw EKaCliSiTefArquivo("Erro ao gravar o arquivo:\r\n" + NomeArquivo);
  }
  if (Substituir) {
    // With Substituir, rename replaces an existing file in one step.
    if (::rename(tmpl.c_str(), NomeArquivo.c_str()) != 0) {
      ::unlink(tmpl.c_str());
      throw EKaCliSiTefArquivo("Erro ao gravar o arquivo:\r\n" + NomeArquivo);
    }
  } else {
    // link() refuses an existing name, so two writers never take the same one.
    if (::link(tmpl.c_str(), NomeArquivo.c_str()) != 0) {
      int err = errno;
      ::unlink(tmpl.c_str());
      // false tells the caller that the name is taken, so it can try another.
      if (err == EEXIST) return false;
      throw EKaCliSiTefArquivo("Erro ao gravar o arquivo:\r\n" + NomeArquivo);
    }
    ::unlink(tmpl.c_str());
  }
  SincronizarPasta(NomeArquivo);
  return true;
}

// Removes the first line with this exact, case-sensitive prefix; an empty value leaves the key
// deleted.
void TKaCliSiTefArquivo::GravaInformacao(const std::string& Chave, const std::string& Informacao) {
  const std::string prefixo = Chave + kSeparador;
  auto it = std::find_if(fStringList.begin(), fStringList.end(),
                         [&](const std::string& l) { return l.compare(0, prefixo.size(), prefixo) == 0; });
  if (it != fStringList.end()) fStringList.erase(it);
  if (!Informacao.empty()) Add(prefixo + Informacao);
}

void TKaCliSiTefArquivo::GravaInformacao(const std::string& Chave, const TKaCliSiTefInformacao& Informacao) {
  GravaInformacao(Chave, Informacao.AsString());
}

void TKaCliSiTefArquivo::GravaInformacao(int Identificacao, int Sequencia, const std::string& Informacao) {
  GravaInformacao(TKaCliSiTefLinha::FormatarChave(Identificacao, Sequencia), Informacao);
}

void TKaCliSiTefArquivo::GravaInformacao(int Identificacao, int Sequencia, const TKaCliSiTefInformacao& Informacao) {
  GravaInformacao(Identificacao, Sequencia, Informacao.AsString());
}

// A missing key is parsed from a line built from the key itself, so the result still carries the
// requested identification and sequence.
TKaCliSiTefLinha& TKaCliSiTefArquivo::LeLinha(int Identificacao, int Sequencia) {
  const std::string chave = TKaCliSiTefLinha::FormatarChave(Identificacao, Sequencia);
  const std::string prefixo = chave + kSeparador;
  auto it = std::find_if(fStringList.begin(), fStringList.end(),
                         [&](const std::string& l) { return l.compare(0, prefixo.size(), prefixo) == 0; });
  // Always parsed again: a caller may have changed the shared value object.
  fKaCliSiTefLinha.Analisar(it != fStringList.end() ? *it : chave + " =  ");
  return fKaCliSiTefLinha;
}

TKaCliSiTefInformacao& TKaCliSiTefArquivo::LeInformacao(int Identificacao, int Sequencia) {
  return LeLinha(Identificacao, Sequencia).Informacao();
}

// Index into the sorted list, so positions shift after each Add or GravaInformacao.
TKaCliSiTefLinha& TKaCliSiTefArquivo::Linha(int Index) {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("Índice da lista fora dos limites (" + std::to_string(Index) + ")");
  fKaCliSiTefLinha.Analisar(fStringList[static_cast<size_t>(Index)]);
  return fKaCliSiTefLinha;
}

}  // namespace lumora
