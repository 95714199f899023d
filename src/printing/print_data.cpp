/*
 * Turns a Base64 print request into a queued file. PrintRequest checks the request's members and
 * calls PrintData, which checks the setup, sizes the document with TBase64Text, asks the queue for
 * room and has SaveBase64ToFile write the file. SaveBase64ToFile draws names until CreateNewFile
 * gets a free one, then FillNewFile streams the chunks from Decode into it through WriteAll. The
 * TBase64Text constructor counts the characters once, so DecodedSize can check the length and give
 * the size before any byte is decoded.
 */
#include "printing/print_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/byte_words.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "printing/print_queue.h"

namespace lumora {
namespace {

constexpr uint32_t kTempNumberLimit = 9999999;  // excluded
constexpr int kMaxNameDraws = 1000;

// 'A'..'Z' give 0..25, 'a'..'z' give 26..51 and '0'..'9' give 52..61; any other character, "="
// included, gives -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64Value of every byte, for the loop that decodes four characters at
// once.
struct TBase64Table {
  int8_t value[256];
  TBase64Table() {
    for (int b = 0; b < 256; ++b) value[b] = static_cast<int8_t>(Base64Value(static_cast<char>(b)));
  }
};
const TBase64Table kBase64Table;

// Creates path exclusively for writing: the descriptor, or -1 when the name
// is taken. Throws on any other failure.
int CreateNewFile(const std::string& path) {
  // With O_EXCL the open fails with EEXIST on an existing name, so an existing file is never
  // opened or truncated; O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd >= 0) return fd;
  if (errno == EEXIST) return -1;
  throw std::runtime_error("Não foi possível criar " + path + ": " + std::strerror(errno));
}

// write may take fewer bytes than asked, so the loop resumes where it stopped; EINTR retries, and
// a return of 0 is reported as EIO instead of looping forever.
void WriteAll(int fd, const std::string& path, const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::runtime_error("Falha ao gravar " + path + ": " + std::strerror(w < 0 ? errno : EIO));
    done += static_cast<size_t>(w);
  }
}

// Decodes document into the new file fd; on any failure the file is closed
// and removed before the error goes on.
void FillNewFile(int fd, const std::string& path, const TBase64Text& document) {
  // A bad character or a failed write removes the partial file, so the queue is never handed half
  // a document.
  try {
    document.Decode([&](const char* bytes, size_t n) { WriteAll(fd, path, bytes, n); });
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  // close can report a write that failed late; errno is saved before unlink can change it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw std::runtime_error("Falha ao gravar " + path + ": " + std::strerror(err));
  }
}

// Drops the trailing "..." of kPrintQueueFullText and adds the limit that was hit; the default 128
// << 20 bytes reads as 128 MiB.
std::string QueueFullText(const TPrintQueue& queue, TPrintQueue::TRoom room) {
  const std::string_view full(kPrintQueueFullText);
  std::string text(full.substr(0, full.size() - 3));
  const TPrintQueue::TLimits limits = queue.Limits();
  if (room == TPrintQueue::TRoom::JobsFull) {
    text += "limite de " + std::to_string(limits.max_jobs) + " documentos atingido (max_print_jobs).";
  } else {
    text += "o documento passaria do limite de " + std::to_string(limits.max_bytes >> 20) + " MiB (max_print_mib).";
  }
  return text;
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

TBase64Text::TBase64Text(std::string_view text, bool clean) : text_(text), clean_(clean) {
  if (clean_) {
    size_t comma = text_.find(',');
    if (comma != std::string_view::npos) text_.remove_prefix(comma + 1);
  }
  if (!clean_) {
    length_ = text_.size();
  } else {
    // Line breaks and blanks are rare: groups of eight characters without
    // any are counted whole, so a document of tens of MiB is one quick pass.
    using namespace byte_words;
    // Example: 20 characters with one line feed among the first eight give two word passes,
    // counting 7 and 8, then a tail of 4 counted one by one, so length_ = 19.
    size_t i = 0;
    for (; text_.size() - i >= 8; i += 8) {
      const uint64_t w = Load(text_.data() + i);
      if (!(HasByte(w, '\n') | HasByte(w, '\r') | HasByte(w, ' '))) {
        length_ += 8;
        continue;
      }
      for (size_t k = i; k < i + 8; ++k)
        if (!Skipped(text_[k])) ++length_;
    }
    for (; i < text_.size(); ++i)
      if (!Skipped(text_[i])) ++length_;
  }
  // Counts at most two trailing "=", passing over skipped characters; a third "=" stays in the
  // payload, so the text is refused either for its length or by Decode.
  for (size_t i = text_.size(); i > 0 && padding_ < 2; --i) {
    const char c = text_[i - 1];
    if (Skipped(c)) continue;
    if (c != '=') break;
    ++padding_;
  }
}

// Four characters give three bytes and a tail of 2 or 3 gives 1 or 2, while a tail of 1 holds only
// 6 bits. Example: 8 characters ending in one "=" give payload 7 and 7 * 3 / 4 = 5 bytes.
uint64_t TBase64Text::DecodedSize() const {
  const uint64_t payload = length_ - padding_;
  if ((padding_ > 0 && length_ % 4 != 0) || payload % 4 == 1) {
    throw EBase64Error("Texto Base64 com tamanho inválido.");
  }
  return payload * 3 / 4;
}

void TBase64Text::Decode(const TSink& sink, size_t chunk_bytes) const {
  const uint64_t total = DecodedSize();
  const uint64_t payload = length_ - padding_;
  // The buffer is never larger than the whole result, and it is at least one byte when chunk_bytes
  // is 0; a total of 0 leaves it empty, and then payload is 0, so the loop never runs.
  std::string chunk(static_cast<size_t>(std::min<uint64_t>(total, std::max<size_t>(chunk_bytes, 1))), '\0');
  size_t fill = 0;
  auto put = [&](uint32_t byte) {
    chunk[fill++] = static_cast<char>(byte & 0xFF);
    if (fill == chunk.size()) {
      sink(chunk.data(), fill);
      fill = 0;
    }
  };
  const char* const text = text_.data();
  const size_t size = text_.size();
  uint32_t acc = 0;
  int bits = 0;
  uint64_t position = 0;  // characters read, skipped ones excluded
  // Stopping at payload leaves the trailing "=" unread; bits runs 6, 4, 2, 0 through each group of
  // four, so bits == 0 marks the start of a group.
  for (size_t i = 0; i < size && position < payload;) {
    // Four characters of the alphabet in a row, where a group of four
    // starts, make three bytes at once; anything else (a skipped or invalid
    // character, the padding, a piece about to be full) goes one character
    // at a time below.
    if (bits == 0 && payload - position >= 4 && size - i >= 4 && chunk.size() - fill >= 3) {
      const int a = kBase64Table.value[static_cast<unsigned char>(text[i])];
      const int b = kBase64Table.value[static_cast<unsigned char>(text[i + 1])];
      const int c = kBase64Table.value[static_cast<unsigned char>(text[i + 2])];
      const int d = kBase64Table.value[static_cast<unsigned char>(text[i + 3])];
      // An invalid character reads as -1, whose sign bit makes the OR negative, so the group goes
      // to the slow path, which finds that character and reports its exact position.
      if ((a | b | c | d) >= 0) {
        // Example: the values 1, 2, 3 and 4 give v = 270532, whose three bytes are 4, 32 and 196.
        const uint32_t v = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
        chunk[fill] = static_cast<char>(v >> 16);
        chunk[fill + 1] = static_cast<char>((v >> 8) & 0xFF);
        chunk[fill + 2] = static_cast<char>(v & 0xFF);
        fill += 3;
        i += 4;
        position += 4;
        if (fill == chunk.size()) {
          sink(chunk.data(), fill);
          fill = 0;
        }
        continue;
      }
    }
    const char ch = text[i++];
    if (Skipped(ch)) continue;
    ++position;
    const int v = Base64Value(ch);
    if (v < 0) {
      throw EBase64Error("Caractere inválido no texto Base64 na posição " + std::to_string(position) + ".");
    }
    // Bits shifted out of the top of the 32-bit acc have already been written; acc >> bits brings
    // the next complete byte into the low eight, which put keeps.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      put(acc >> bits);
    }
  }
  if (fill > 0) sink(chunk.data(), fill);
}

// Without clean, a line feed or blank is outside the alphabet and is refused; DecodedSize throws
// on a bad length before reserve allocates anything.
std::string DecodeBase64(std::string_view text) {
  TBase64Text base64(text, false);
  std::string out;
  out.reserve(static_cast<size_t>(base64.DecodedSize()));
  base64.Decode([&out](const char* bytes, size_t n) { out.append(bytes, n); });
  return out;
}

uint32_t DrawTempFileNumber() {
  uint32_t r = 0;
  if (!RandomBytes(&r, sizeof r)) {
    r = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return r % kTempNumberLimit;
}

std::string PrintFolder() { return ExeDir() + "Impressao/"; }

// The error_code overloads never throw. An iterator error ends the walk and is logged once after
// it, while a failed removal is logged and the walk goes on.
void EmptyPrintFolder(const std::function<void(const std::string&)>& log) {
  namespace fs = std::filesystem;
  const std::string folder = PrintFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm && log) log("Aviso: falha ao remover arquivo de impressão: " + rm.message());
  }
  if (ec && log) log("Aviso: falha ao esvaziar a pasta de impressão: " + ec.message());
}

std::string SaveBase64ToFile(const TBase64Text& document, const std::string& dir, const std::string& file_type,
                             const TNameDraw& draw) {
  // The length and the empty document are checked before any name is drawn, so bad text leaves no
  // file behind.
  if (document.DecodedSize() == 0) throw EBase64Error("O documento não contém dados.");
  const std::string folder = IncludeTrailingPathDelimiter(dir);
  for (int attempt = 0; attempt < kMaxNameDraws; ++attempt) {
    uint32_t n = draw() % kTempNumberLimit;
    std::string path = folder + std::to_string(n) + "_Temp." + file_type;
    int fd = CreateNewFile(path);
    if (fd < 0) continue;
    FillNewFile(fd, path, document);
    return path;
  }
  throw std::runtime_error("Não foi possível criar um arquivo temporário em " + folder);
}

std::string SaveBase64ToFile(std::string_view text, const std::string& dir, const std::string& file_type,
                             const TNameDraw& draw) {
  return SaveBase64ToFile(TBase64Text(text, true), dir, file_type, draw);
}

std::string PrintData(const std::string& FileType, std::string_view Data, const TPrintContext& ctx) {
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
    const TBase64Text document(Data, true);
    const uint64_t size = document.DecodedSize();
    // Refused before a byte is written. The check and the later AddToQueue
    // are one step because the host runs print requests one at a time.
    const TPrintQueue::TRoom room = ctx.queue && size > 0 ? ctx.queue->RoomFor(size) : TPrintQueue::TRoom::Free;
    if (room != TPrintQueue::TRoom::Free) {
      const std::string text = QueueFullText(*ctx.queue, room);
      if (ctx.log) ctx.log("Impressão recusada. " + text);
      ctx.send_error(text);
      return "";
    }
    const std::string folder = PrintFolder();
    ForceDirectories(folder);
    file = SaveBase64ToFile(document, folder, FileType, ctx.draw);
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

namespace {
// Blanks and control characters off both ends, as Trim does, without a copy.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

std::string PrintRequest(const TFieldReader& field, const TPrintContext& ctx) {
  std::string storage;
  std::string_view data;
  try {
    if (field("type", storage) != "print") {
      ctx.send_error(kPrintTypeText);
      return "";
    }
  } catch (const std::exception& e) {
    ctx.send_error(ErrorText(e));
    return "";
  }
  try {
    // A string member is a view of the request, and other values live in storage; file_type gets
    // its own storage below, so this view stays valid.
    data = TrimView(field("data", storage));
  } catch (const std::exception& e) {
    ctx.send_error(ErrorText(e));
    return "";
  }
  if (data.empty()) {
    ctx.send_error(kPrintNoDataText);
    return "";
  }
  try {
    std::string file_type_storage;
    if (field("file_type", file_type_storage) != "pdf") {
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
