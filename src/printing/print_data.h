#pragma once
// The print request below the router: cleaning and decoding the Base64
// document, writing it to a new temporary file beside the executable and
// handing that file to the print queue, with the request's checks and error
// texts. The route handler parses the JSON and supplies the member reader,
// the printer setting, the queue and the two outputs (error reply, service
// log). Runs on the connection thread of the request; no state of its own.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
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
std::string DecodeBase64(const std::string& text);

// Draws the number N of a temporary file name, 0 <= N < 9999999.
using TNameDraw = std::function<uint32_t()>;
uint32_t DrawTempFileNumber();

// Decodes base64 and writes the bytes to a new file dir + N + "_Temp." +
// file_type. The file is created exclusively: an existing name is never
// overwritten, another N is drawn instead. Returns the file's path. Throws
// EBase64Error for bad text or zero decoded bytes (no file is written), and
// std::runtime_error when no file can be created or written (nothing is left
// behind).
std::string SaveBase64ToFile(const std::string& base64, const std::string& dir, const std::string& file_type,
                             const TNameDraw& draw = DrawTempFileNumber);

struct TPrintContext {
  std::string printer;                                 // the `printer` setting, read for this request
  TPrintQueue* queue = nullptr;                        // the service's queue; null while it is stopped
  std::function<void(const std::string&)> send_error;  // one error reply to the client
  std::function<void(const std::string&)> log;         // one line of the service log
  TNameDraw draw = DrawTempFileNumber;
};

// Writes the document and queues it; every refusal is sent through
// send_error. Returns the queued file, or "" when nothing was queued. Throws
// when the queue cannot take the file (the caller answers "Erro ao imprimir: "
// + what(); the written file stays on disk).
std::string PrintData(const std::string& FileType, const std::string& Data, const TPrintContext& ctx);

// Reads a member of the request as text; throws with the message to answer
// when the member is missing.
using TFieldReader = std::function<std::string(const std::string& name)>;

// The whole "/print" request after JSON parsing: checks type, data and
// file_type, then PrintData. Never throws; errors go to send_error. Returns
// the queued file, or "".
std::string PrintRequest(const TFieldReader& field, const TPrintContext& ctx);

}  // namespace lumora
