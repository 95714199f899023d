// Reading a "/transaction" request: its members in order, each bounded,
// the amount read exactly from its text.
#include "payment/payment_request.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "payment/fields.h"
#include "platform/numbers.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace lumora {

namespace {

// A decimal number as written: digits * 10^scale, negative or not. The
// digits have no leading or trailing zeros ("" for zero).
struct TDecimal {
  bool negative = false;
  std::string digits;
  int64_t scale = 0;
};

// An exponent beyond this is read as this (the number is refused anyway).
constexpr int64_t kExponentCap = 100000;
// Numbers are read within the range the regional number reading has always
// had (a double's): a leading digit further from the point is not a number.
constexpr int64_t kLargestPower = 308;
constexpr int64_t kSmallestPower = -307;

// [+-]digits[.digits][(e|E)[+-]digits], with "," as the decimal point; a
// text with a "," may not also have a ".". Blanks around it are dropped.
std::optional<TDecimal> ParseDecimal(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  std::string t = text.substr(a, b - a);
  const bool has_comma = t.find(kDecimalSeparator) != std::string::npos;
  for (char& c : t) {
    if (c == kDecimalSeparator) c = '.';
    else if (c == '.' && has_comma) return std::nullopt;
  }
  TDecimal d;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  std::string mantissa;
  int64_t fraction_digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      mantissa += c;
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (mantissa.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative_exponent = t[i++] == '-';
    const size_t first = i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      exponent = std::min(kExponentCap, exponent * 10 + (t[i] - '0'));
    if (i == first) return std::nullopt;
    if (negative_exponent) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;
  size_t lead = mantissa.find_first_not_of('0');
  if (lead == std::string::npos) return d;  // zero
  size_t last = mantissa.find_last_not_of('0');
  d.digits = mantissa.substr(lead, last - lead + 1);
  d.scale = exponent - fraction_digits + static_cast<int64_t>(mantissa.size() - 1 - last);
  return d;
}

// "dd/mm/yyyy" with an optional " hh:nn:ss"; nullopt for anything else.
std::optional<TDateTime> ParseDateTimeText(const std::string& text) {
  std::vector<std::string> parts = Split(text, ' ');
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  auto numbers = [](const std::string& s, char sep, std::vector<int>& out) {
    for (const std::string& piece : Split(s, sep)) {
      if (piece.empty() || piece.size() > 4) return false;
      for (char ch : piece)
        if (ch < '0' || ch > '9') return false;
      out.push_back(std::stoi(piece));
    }
    return true;
  };
  std::vector<int> date, time;
  if (!numbers(parts[0], '/', date) || date.size() != 3) return std::nullopt;
  if (parts.size() == 2 && (!numbers(parts[1], ':', time) || time.size() != 3)) return std::nullopt;
  DateParts p;
  p.day = date[0], p.month = date[1], p.year = date[2];
  if (!time.empty()) p.hour = time[0], p.minute = time[1], p.second = time[2];
  TDateTime out = 0;
  if (!TryEncodeDateTime(p, out)) return std::nullopt;
  return out;
}

// The longest text each member may have: what reaches the journal, the
// sales API or the library is bounded, and refused before anything starts.
struct TMemberBound {
  const char* name;
  size_t max;
};
constexpr TMemberBound kMemberBounds[] = {
    {"operation", 32},        {"payer_name", 100},        {"cancellation_nsu", 20},
    {"transaction_date", 32}, {"sale_id", 32},            {"transaction_value", 32},
    {"number_of_installments", 32},
};

// Characters of a UTF-8 text (its bytes that do not continue a character).
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  return n;
}

// The member's text (GetFieldValue), refused when longer than its bound.
std::string Member(const TJson& json, const char* name) {
  std::string text = GetFieldValue(json, name);
  for (const TMemberBound& b : kMemberBounds) {
    if (std::string_view(b.name) != name || Characters(text) <= b.max) continue;
    throw std::runtime_error(
        StringReplaceAll(StringReplaceAll(kErrFieldTooLong, "<name>", name), "<max>", std::to_string(b.max)));
  }
  return text;
}

}  // namespace

int64_t AmountOf(const std::string& text, int64_t max_raw) {
  const std::runtime_error not_amount(StringReplaceAll(kErrNotAmount, "<text>", text));
  std::optional<TDecimal> d = ParseDecimal(text);
  if (!d) throw not_amount;
  if (d->digits.empty()) return 0;
  const int64_t power = static_cast<int64_t>(d->digits.size()) - 1 + d->scale;  // of the leading digit
  if (d->negative || power > kLargestPower || power < kSmallestPower) throw not_amount;
  // In ten-thousandths: digits * 10^(scale + 4), compared with max_raw
  // before any finer part is looked at (so an amount too large is named so).
  const int64_t shift = d->scale + 4;
  if (static_cast<int64_t>(d->digits.size()) + shift > 19) throw not_amount;  // 10^19 passes any int64_t
  const int64_t whole_digits = std::max<int64_t>(0, static_cast<int64_t>(d->digits.size()) + std::min<int64_t>(shift, 0));
  unsigned __int128 whole = 0;
  for (int64_t k = 0; k < whole_digits; ++k) whole = whole * 10 + static_cast<unsigned>(d->digits[k] - '0');
  for (int64_t k = 0; k < shift; ++k) whole *= 10;
  const bool has_fraction = shift < 0;  // the digits have no trailing zeros
  if (max_raw < 0 || whole > static_cast<unsigned __int128>(max_raw) ||
      (whole == static_cast<unsigned __int128>(max_raw) && has_fraction))
    throw not_amount;
  if (d->scale < -2) throw std::runtime_error(kErrTooManyDecimals);
  return static_cast<int64_t>(whole);
}

int64_t MaxTransactionValue(const TIniFile& ini) {
  const int64_t largest = AmountOf(SettingDef("max_transaction_value").def, INT64_MAX);
  try {
    return AmountOf(ReadSettingString(ini, "max_transaction_value"), largest);
  } catch (const std::exception&) {
    return largest;
  }
}

std::string ConvertTransactionDate(const std::string& text) {
  std::vector<std::string> parts = text.empty() ? std::vector<std::string>() : Split(text, ' ');
  if (parts.empty()) return "Formato inválido";
  const std::string& d = parts[0];
  if (d.size() != 10) return "Formato de data inválido";
  std::string out = d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
  if (parts.size() >= 2) {
    const std::string& t = parts[1];
    if (t.size() < 8) return out + " Formato de hora inválido";
    out += " " + t.substr(0, 2) + ":" + t.substr(3, 2) + ":" + t.substr(6, 2);
  }
  return out;
}

std::optional<TPaymentRequest> ReadPaymentRequest(const TJson& json, int64_t max_amount) {
  const std::string type = GetFieldValue(json, "type");
  if (type == "confirmation") return std::nullopt;
  std::optional<TOperationKind> kind = OperationKindOfType(type);
  if (!kind) throw std::runtime_error(kErrTransactionType);
  TPaymentRequest r;
  r.kind = *kind;
  const TOperationKindRow& row = r.Row();
  r.request_id = ReadRequestId(json);
  r.operation = StrToInt(Member(json, "operation"));
  if (row.names_payer) r.payer_name = Member(json, "payer_name");
  if (row.names_cancelled) {
    r.cancellation_nsu = Member(json, "cancellation_nsu");
    if (Trim(r.cancellation_nsu).empty()) throw std::runtime_error(kErrNoCancellationNsu);
    std::string date = Member(json, "transaction_date");
    if (Trim(date).empty()) throw std::runtime_error(kErrNoTransactionDate);
    std::optional<TDateTime> when = ParseDateTimeText(ConvertTransactionDate(date));
    if (!when) throw std::runtime_error(kErrBadTransactionDate);
    r.cancellation_date = *when;
  }
  if (row.names_sale && json.contains("sale_id")) r.sale_id = StrToInt(Member(json, "sale_id"));
  if (row.takes_amount) {
    if (json.contains("transaction_value"))
      r.amount = Currency::FromRaw(AmountOf(Member(json, "transaction_value"), max_amount));
    if (json.contains("number_of_installments")) r.installments = StrToInt(Member(json, "number_of_installments"));
  }
  return r;
}

}  // namespace lumora
