/*
 * Builds the texts for card and PIX transactions from plain values. Both receipt copies come from
 * Body, which centres or spreads each line across 40 columns and adds closing wording only to the
 * store copy. The PIX payload is assembled from id-length-value pieces and closed with the CRC of
 * everything before it. Brand, mask and identifiers depend on their inputs alone, so equal inputs
 * give equal outputs.
 */
#include "sim_receipt.h"

#include "sim_text.h"

namespace lumora::sim {
namespace {
constexpr size_t kWidth = 40;

// The text is fitted to the width and padded on the left only; e.g. 10 characters get 15 spaces.
std::string Center(const std::string& text) {
  const std::string t = Fit(text, kWidth);
  return std::string((kWidth - t.size()) / 2, ' ') + t;
}

// Left text and right text on one line of the receipt's width.
std::string Spread(const std::string& left, const std::string& right) {
  // E.g. "LOJA: 0001" and "TERM: 12", 18 characters together, get 22 spaces between them; at 40 or
  // more the two are joined by one space and fitted.
  const size_t used = left.size() + right.size();
  if (used >= kWidth) return Fit(left + " " + right, kWidth);
  return left + std::string(kWidth - used, ' ') + right;
}

std::string Body(const ReceiptInfo& r, const std::string& copy, bool full) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line(Center(r.merchant));
  line(Center("EC: " + r.establishment));
  line(Center(copy));
  line("");
  line(Center(r.title));
  if (!r.brand.empty()) line(Center(r.brand));
  if (!r.card_masked.empty()) line(Center(r.card_masked));
  line(Spread("LOJA: " + r.store_code, "TERM: " + r.terminal));
  // An empty right side leaves the left text padded out to the full width.
  line(Spread("DATA: " + DisplayTimestamp(r.timestamp), ""));
  line(Spread("NSU SITEF: " + r.nsu, "NSU HOST: " + r.host_nsu));
  line(Spread("AUTORIZACAO: " + r.authorization, ""));
  if (!r.reference.empty()) line(r.reference);
  line(Spread("VALOR:", "R$ " + FormatCents(r.cents, true)));
  if (r.instalments > 1) {
    // Integer division, e.g. 1000 cents in 3 shows 333 each.
    const int64_t each = r.cents / r.instalments;
    line(Spread(std::to_string(r.instalments) + " PARCELAS DE", "R$ " + FormatCents(each, true)));
  }
  // Only the store copy closes with two lines: the PIN wording when pin_verified, the promise to
  // pay otherwise.
  if (full) {
    line("");
    line(r.pin_verified ? Center("TRANSACAO AUTORIZADA MEDIANTE") : Center("RECONHECO E PAGAREI A IMPORTANCIA"));
    line(r.pin_verified ? Center("USO DE SENHA PESSOAL") : Center("ACIMA"));
  }
  return out;
}
}  // namespace

Brand BrandOf(const std::string& card_digits) {
  // An empty number is treated as starting with '0', so it gets OUTROS.
  const char first = card_digits.empty() ? '0' : card_digits[0];
  switch (first) {
    case '4': return {"VISA", "00001"};
    case '2':
    case '5': return {"MASTERCARD", "00002"};
    case '6': return {"ELO", "00003"};
    case '3': return {"AMEX", "00004"};
    default: return {"OUTROS", "00099"};
  }
}

std::string MaskCard(const std::string& card_digits) {
  // Ten digits or fewer cannot keep six and four, so all are masked; 16 digits become six digits,
  // six '*' and four digits.
  if (card_digits.size() <= 10) return std::string(card_digits.size(), '*');
  return card_digits.substr(0, 6) + std::string(card_digits.size() - 10, '*') +
         card_digits.substr(card_digits.size() - 4);
}

Identifiers IdentifiersFor(int64_t n) {
  // E.g. n = 42 gives "000042", "400000042" and (42 × 7919 + 104729) % 1000000, padded as
  // "437327"; for non-negative n the last stays below a million and fits six digits.
  return {PadLeft(std::to_string(n), 6, '0'), PadLeft(std::to_string(400000000 + n), 9, '0'),
          PadLeft(std::to_string((n * 7919 + 104729) % 1000000), 6, '0')};
}

std::string CustomerReceipt(const ReceiptInfo& info) { return Body(info, "VIA CLIENTE", false); }

std::string StoreReceipt(const ReceiptInfo& info) { return Body(info, "VIA ESTABELECIMENTO", true); }

std::string ReprintOf(const std::string& receipt) { return Center("*** REIMPRESSAO ***") + "\n" + receipt; }

std::string DisplayTimestamp(const std::string& t) {
  // Any other length comes back unchanged.
  if (t.size() != 14) return t;
  return t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4) + " " + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2);
}

std::string DateDDMMYYYY(const std::string& t) {
  // Shorter input gives an empty string; otherwise the day, month and year are reordered from the
  // first eight characters.
  if (t.size() < 8) return "";
  return t.substr(6, 2) + t.substr(4, 2) + t.substr(0, 4);
}

std::string Crc16Hex(const std::string& data) {
  // Each byte is moved into the high half and processed most significant bit first; empty data
  // leaves the start value, giving "FFFF".
  uint16_t crc = 0xFFFF;
  for (unsigned char c : data) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(4, '0');
  // Digits are filled from the right, one nibble per step, so leading zeros are kept.
  for (int i = 3; i >= 0; --i, crc >>= 4) out[static_cast<size_t>(i)] = kHex[crc & 15];
  return out;
}

std::string PixPayload(const std::string& merchant, const std::string& txid, int64_t cents) {
  // Each piece is the id, a two-digit length and the value; e.g. ("58", "BR") gives "5802BR".
  auto tlv = [](const std::string& id, const std::string& value) {
    return id + PadLeft(std::to_string(value.size()), 2, '0') + value;
  };
  const std::string account = tlv("00", "br.gov.bcb.pix") + tlv("25", "pix.lumora.test/qr/v2/" + txid);
  std::string p = tlv("00", "01") + tlv("01", "12") + tlv("26", account) + tlv("52", "0000") + tlv("53", "986");
  std::string amount = FormatCents(cents);
  // The character before the last two digits becomes '.', so the amount is written with a dot
  // before the cents.
  amount[amount.size() - 3] = '.';
  p += tlv("54", amount) + tlv("58", "BR") + tlv("59", Fit(merchant, 25)) + tlv("60", "SAO PAULO");
  p += tlv("62", tlv("05", Fit(txid, 25)));
  // The CRC's own id and length are appended before computing it, so the checksum covers them and
  // its four hex digits complete the piece.
  p += "6304";
  return p + Crc16Hex(p);
}

}  // namespace lumora::sim
