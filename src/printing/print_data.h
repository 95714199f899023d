#pragma once
// The print request below the router: cleaning and decoding the Base64
// document, writing it to a new temporary file in the service's print folder
// and handing that file to the print queue, with the request's checks and
// error texts. The route handler parses the JSON and supplies the member
// reader, the printer setting, the queue and the two outputs (error reply,
// service log). Runs on the connection thread of the request; no state of
// its own. The document is read in place and decoded in chunks straight into
// the file: neither a cleaned nor a decoded copy of it is ever held.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The error replies of a print request.
inline constexpr const char* kPrintTypeText = "Campo type diferente de print.";
inline constexpr const char* kPrintNoDataText = "Campo \"data\" não foi preenchido.";
inline constexpr const char* kPrintFileTypeText = "Tipo do arquivo inválido. Valor permitido [pdf]";
inline constexpr const char* kPrintNoPrinterText = "Impressora não definida.";
inline constexpr const char* kPrintNoProgramText = "SumatraPDF não localizado.";
inline constexpr const char* kPrintNoLibraryText = "libmupdf.dll não localizado.";
inline constexpr const char* kPrintNotConvertedText = "Arquivo convertido não localizado.";
// The print queue holds its bound of documents or bytes; the detail names it.
inline constexpr const char* kPrintQueueFullText = "Fila de impressão cheia: ...";

class TPrintQueue;

// Bad Base64 text or a document without bytes; what() is the reason.
class EBase64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Removes every line feed, carriage return and blank, then everything up to
// and including the first comma (a data-URL header), if there is one.
std::string CleanBase64Text(const std::string& text);

// Standard Base64 (RFC 4648 alphabet, "=" padding optional at the end).
// Throws EBase64Error on a character outside the alphabet or a length that
// no Base64 text has.
std::string DecodeBase64(std::string_view text);

// A Base64 text read in place and decoded piece by piece. With clean, the
// text is read as CleanBase64Text would leave it (without making that copy):
// line feeds, carriage returns and blanks are skipped, and so is everything
// up to the first comma; positions in errors count the cleaned text, so
// they are those of DecodeBase64(CleanBase64Text(text)). The text must
// outlive the object.
class TBase64Text {
 public:
  using TSink = std::function<void(const char* bytes, size_t n)>;
  static constexpr size_t kChunkBytes = 64 * 1024;

  TBase64Text(std::string_view text, bool clean);

  // The number of bytes the text decodes to. Throws EBase64Error when the
  // length is one that no Base64 text has.
  uint64_t DecodedSize() const;
  // Hands the decoded bytes to sink in order, in pieces of at most
  // chunk_bytes. Throws EBase64Error (the length first, then the first
  // character outside the alphabet); sink may have had some pieces by then.
  void Decode(const TSink& sink, size_t chunk_bytes = kChunkBytes) const;

 private:
  bool Skipped(char c) const { return clean_ && (c == '\n' || c == '\r' || c == ' '); }
  std::string_view text_;  // from the first character after the header
  bool clean_;
  uint64_t length_ = 0;    // characters counted (skipped ones excluded)
  uint64_t padding_ = 0;   // trailing "=", at most 2
};

// Draws the number N of a temporary file name, 0 <= N < 9999999.
using TNameDraw = std::function<uint32_t()>;
uint32_t DrawTempFileNumber();

// The service's own folder for print files: "Impressao/" in the install
// folder. It is emptied when the service starts and stops.
std::string PrintFolder();
// Removes everything inside the print folder (creating it when missing);
// each failure is one line through log.
void EmptyPrintFolder(const std::function<void(const std::string&)>& log);

// Decodes the document (the request's text, cleaned while it is read) and
// writes the bytes to a new file dir + N + "_Temp." + file_type. The file is
// created exclusively: an existing name is never overwritten, another N is
// drawn instead. Returns the file's path. Throws EBase64Error for bad text or
// zero decoded bytes, and std::runtime_error when no file can be created or
// written; in both cases nothing is left behind.
std::string SaveBase64ToFile(const TBase64Text& document, const std::string& dir, const std::string& file_type,
                             const TNameDraw& draw = DrawTempFileNumber);
std::string SaveBase64ToFile(std::string_view text, const std::string& dir, const std::string& file_type,
                             const TNameDraw& draw = DrawTempFileNumber);

struct TPrintContext {
  std::string printer;                                 // the `printer` setting, read for this request
  TPrintQueue* queue = nullptr;                        // the service's queue; null while it is stopped
  std::function<void(const std::string&)> send_error;  // one error reply to the client
  std::function<void(const std::string&)> log;         // one line of the service log
  TNameDraw draw = DrawTempFileNumber;
};

// Writes the document into the print folder and queues it; every refusal is
// sent through send_error (a full queue also logged, and nothing written).
// Returns the queued file, or "" when nothing was queued. Throws when the
// queue is not running (the caller answers "Erro ao imprimir: " + what();
// the written file stays until the folder is emptied).
std::string PrintData(const std::string& FileType, std::string_view Data, const TPrintContext& ctx);

// Reads a member of the request as text; throws with the message to answer
// when the member is missing. A string member is returned as a view of the
// request itself, so a document is never copied; other values are written
// into storage and viewed there.
using TFieldReader = std::function<std::string_view(const std::string& name, std::string& storage)>;

// The whole "/print" request after JSON parsing: checks type, data and
// file_type, then PrintData. Never throws; errors go to send_error. Returns
// the queued file, or "".
std::string PrintRequest(const TFieldReader& field, const TPrintContext& ctx);

}  // namespace lumora
