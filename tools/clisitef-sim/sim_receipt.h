#pragma once
// What the stand-in library prints and shows about a card or PIX
// transaction: card brand from the number, the masked number, the two
// receipt copies (40 columns, lines separated by LF), the reprint header and
// the PIX QR-code payload (EMV merchant-presented layout with its CRC).
// Pure functions; texts in UTF-8.
#include <cstdint>
#include <string>

namespace lumora::sim {

struct Brand {
  std::string name;  // field 156, e.g. MASTERCARD
  std::string code;  // field 132
};
Brand BrandOf(const std::string& card_digits);
// First six and last four digits, the rest as '*'.
std::string MaskCard(const std::string& card_digits);

// The NSU (6 digits), host NSU (9 digits) and authorisation code (6 digits)
// that go with an NSU number.
struct Identifiers {
  std::string nsu, host_nsu, authorization;
};
Identifiers IdentifiersFor(int64_t nsu_number);

struct ReceiptInfo {
  std::string merchant, establishment, store_code, terminal;
  std::string title;        // e.g. CREDITO PARCELADO LOJA, CANCELAMENTO, PIX
  std::string brand;
  std::string card_masked;  // empty for PIX
  std::string timestamp;    // YYYYMMDDHHNNSS
  std::string nsu, host_nsu, authorization;
  int64_t cents = 0;
  int instalments = 0;      // 0 or 1: paid at once
  bool pin_verified = false;
  std::string reference;    // a line about the original transaction, if any
};
std::string CustomerReceipt(const ReceiptInfo& info);
std::string StoreReceipt(const ReceiptInfo& info);
// The stored copy with a reprint header.
std::string ReprintOf(const std::string& receipt);

// "26/11/2025 15:48:41" from YYYYMMDDHHNNSS; DDMMYYYY from the same.
std::string DisplayTimestamp(const std::string& timestamp);
std::string DateDDMMYYYY(const std::string& timestamp);

std::string PixPayload(const std::string& merchant, const std::string& txid, int64_t cents);
// CRC-16/CCITT-FALSE as four upper-case hexadecimal digits.
std::string Crc16Hex(const std::string& data);

}  // namespace lumora::sim
