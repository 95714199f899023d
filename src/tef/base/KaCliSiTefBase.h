#pragma once
// Unit KaCliSiTefBase: the value types every TEF record rests on.
//
// Currency is the component's amount type: a signed 64-bit count of
// ten-thousandths, so sums and comparisons are exact. TKaCliSiTefInformacao is
// one field value of a TEF record (the text after " = " on its line) with
// typed conversions in the fixed formats of the TEF field catalogue: amounts
// as whole cents, dates DDMMYYYY, times HHNNSS, time stamps DDMMHHNNSS and
// YYYYMMDDHHNNSS. Values are Windows-1252 bytes. Getters never throw: text
// that does not convert reads as 0. Plain values; not shared between threads.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace lumora {

class Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t ten_thousandths) { return Currency(ten_thousandths); }
  static constexpr Currency FromCents(int64_t cents) { return Currency(cents * 100); }
  // Nearest ten-thousandth, halves away from zero; NaN gives 0 and values
  // beyond the range saturate.
  static Currency FromDouble(double value);

  constexpr int64_t Raw() const { return v_; }
  double ToDouble() const { return static_cast<double>(v_) / kScale; }
  // Whole cents, halves away from zero (the rounding of amounts written to lines).
  int64_t CentsHalfAwayFromZero() const;

  friend constexpr Currency operator+(Currency a, Currency b) { return Currency(a.v_ + b.v_); }
  friend constexpr Currency operator-(Currency a, Currency b) { return Currency(a.v_ - b.v_); }
  constexpr Currency operator-() const { return Currency(-v_); }
  Currency& operator+=(Currency o) { v_ += o.v_; return *this; }
  Currency& operator-=(Currency o) { v_ -= o.v_; return *this; }
  friend constexpr auto operator<=>(Currency a, Currency b) = default;

 private:
  constexpr explicit Currency(int64_t v) : v_(v) {}
  int64_t v_ = 0;
};

// Rounds to two decimal places with halves going to the even neighbour.
Currency R2(Currency value);
// Amount as text with two decimals and the system's decimal comma ("0.00").
std::string FormatCurrency(Currency value);

class TKaCliSiTefInformacao {
 public:
  TKaCliSiTefInformacao() = default;
  explicit TKaCliSiTefInformacao(std::string informacao) : fInformacao(std::move(informacao)) {}

  const std::string& Nome() const { return FNome; }
  void SetNome(const std::string& value) { FNome = value; }

  const std::string& AsString() const { return fInformacao; }
  void SetAsString(const std::string& value) { fInformacao = value; }

  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);

  // Whole cents: "12345" is 123.45; "," and "." in the text are ignored.
  double AsFloat() const;
  void SetAsFloat(double value);
  // The same text read and written as an exact amount.
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value);

  TDateTime AsDate() const;          // DDMMYYYY
  void SetAsDate(TDateTime value);
  TDateTime AsTime() const;          // HHNNSS
  void SetAsTime(TDateTime value);
  TDateTime AsTimeStamp() const;     // DDMMHHNNSS, year of the local clock
  void SetAsTimeStamp(TDateTime value);
  TDateTime AsTimeStampSQL() const;  // YYYYMMDDHHNNSS
  void SetAsTimeStampSQL(TDateTime value);

 private:
  std::string fInformacao;
  std::string FNome;
};

// The decimal digits of a text, in order (every other byte dropped).
std::string SomenteNumeros(const std::string& text);

}  // namespace lumora
