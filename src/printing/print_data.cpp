#include "printing/print_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "printing/print_queue.h"

namespace lumora {
namespace {

constexpr uint32_t kTempNumberLimit = 9999999;  // excluded
constexpr int kMaxNameDraws = 1000;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Creates path exclusively and writes data to it. False when the name is
// taken; throws on any other failure (removing what it created).
bool WriteNewFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::runtime_error("Não foi possível criar " + path + ": " + std::strerror(errno));
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::runtime_error("Falha ao gravar " + path + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw std::runtime_error("Falha ao gravar " + path + ": " + std::strerror(err));
  }
  return true;
}

std::string ErrorText(const std::exception& e) { return e.what(); }

}  // namespace

std::string CleanBase64Text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') out += c;
  }
  size_t comma = out.find(',');
  if (comma != std::string::npos) out.erase(0, comma + 1);
  return out;
}

std::string DecodeBase64(const std::string& text) {
  size_t len = text.size();
  size_t pad = 0;
  while (pad < 2 && len > 0 && text[len - 1] == '=') {
    --len;
    ++pad;
  }
  if ((pad > 0 && text.size() % 4 != 0) || len % 4 == 1) {
    throw EBase64Error("Texto Base64 com tamanho inválido.");
  }
  std::string out;
  out.reserve(len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    int v = Base64Value(text[i]);
    if (v < 0) {
      throw EBase64Error("Caractere inválido no texto Base64 na posição " + std::to_string(i + 1) + ".");
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

uint32_t DrawTempFileNumber() {
  uint32_t r = 0;
  if (!RandomBytes(&r, sizeof r)) {
    r = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return r % kTempNumberLimit;
}

std::string SaveBase64ToFile(const std::string& base64, const std::string& dir, const std::string& file_type,
                             const TNameDraw& draw) {
  std::string bytes = DecodeBase64(base64);
  if (bytes.empty()) throw EBase64Error("O documento não contém dados.");
  const std::string folder = IncludeTrailingPathDelimiter(dir);
  for (int attempt = 0; attempt < kMaxNameDraws; ++attempt) {
    uint32_t n = draw() % kTempNumberLimit;
    std::string path = folder + std::to_string(n) + "_Temp." + file_type;
    if (WriteNewFile(path, bytes)) return path;
  }
  throw std::runtime_error("Não foi possível criar um arquivo temporário em " + folder);
}

std::string PrintData(const std::string& FileType, const std::string& Data, const TPrintContext& ctx) {
  if (ctx.printer.empty()) {
    ctx.send_error(kPrintNoPrinterText);
    return "";
  }
  const std::string dir = ExeDir();
  if (!FileExists(dir + "SumatraPDF.exe")) {
    ctx.send_error(kPrintNoProgramText);
    return "";
  }
  if (!FileExists(dir + "libmupdf.dll")) {
    ctx.send_error(kPrintNoLibraryText);
    return "";
  }
  std::string file;
  try {
    file = SaveBase64ToFile(CleanBase64Text(Data), dir, FileType, ctx.draw);
  } catch (const std::exception& e) {
    std::string text = "Erro na conversão do arquivo: " + ErrorText(e);
    if (ctx.log) ctx.log(text);
    ctx.send_error(text);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (file.empty() || !FileExists(file)) {
    ctx.send_error(kPrintNotConvertedText);
    return "";
  }
  if (!ctx.queue) throw std::runtime_error("Fila de impressão não está em execução.");
  ctx.queue->SetPrintSettings("noscale");
  ctx.queue->AddToQueue(file);
  return file;
}

std::string PrintRequest(const TFieldReader& field, const TPrintContext& ctx) {
  std::string data;
  try {
    if (field("type") != "print") {
      ctx.send_error(kPrintTypeText);
      return "";
    }
  } catch (const std::exception& e) {
    ctx.send_error(ErrorText(e));
    return "";
  }
  try {
    data = Trim(field("data"));
  } catch (const std::exception& e) {
    ctx.send_error(ErrorText(e));
    return "";
  }
  if (data.empty()) {
    ctx.send_error(kPrintNoDataText);
    return "";
  }
  try {
    if (field("file_type") != "pdf") {
      ctx.send_error(kPrintFileTypeText);
      return "";
    }
    return PrintData("pdf", data, ctx);
  } catch (const std::exception& e) {
    ctx.send_error("Erro ao imprimir: " + ErrorText(e));
    return "";
  }
}

}  // namespace lumora
