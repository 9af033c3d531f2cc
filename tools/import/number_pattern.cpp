#include "tools/import/number_pattern.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tabulon::import {

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

Wide pow10(int n) {
  Wide p = 1;
  for (int i = 0; i < n; ++i)
    p *= 10;
  return p;
}

// Values ICU writes once when the pattern is made, to check the plain
// writer against: signs, zero, halves at the last place and past it,
// grouping at every length, and numbers beyond a double's 15 digits.
constexpr const char* kProbes[] = {
    "0",
    "1",
    "-1",
    "7.5",
    "0.5",
    "-0.5",
    "0.004",
    "-0.004",
    "0.005",
    "-0.005",
    "0.045",
    "2.675",
    "12",
    "123",
    "1234",
    "-1234",
    "12345.675",
    "-99999.995",
    "999999.5",
    "1234567.891",
    "-1234567.125",
    "100000000000000000000000.5",
    "-123456789012345678.123456789",
    "0.000000000000000001",
    "99999999999999999999999999999999999999",
};

}  // namespace

struct NumberPattern::Impl {
  std::unique_ptr<icu::DecimalFormat> decimal;  // owns `icu`
  const icu::number::LocalizedNumberFormatter* icu = nullptr;

  // The plain writer's pattern, taken from ICU's.
  bool plain = false;
  int minInteger = 1;
  int minFraction = 0;
  int maxFraction = 0;
  bool pointAlways = false;
  int group1 = 0;  // 0: no grouping
  int group2 = 0;
  int minGrouping = 1;
  std::string point;
  std::string separator;
  std::string prefix[2];  // by sign: positive, negative
  std::string suffix[2];

  // The digits with separators, without the sign's text.
  void body(const Decimal& n, std::string& out) const;
  void write(const Decimal& n, std::string& out) const;
  bool takePlainPattern(std::string_view pattern);
  bool takeAffixes(const Decimal& probe, bool negative);
};

void NumberPattern::Impl::body(const Decimal& n, std::string& out) const {
  Wide m = n.coefficient() < 0 ? -n.coefficient() : n.coefficient();
  int scale = n.scale();
  if (scale > maxFraction) {
    // Halves away from zero, as the ICU formatter is set.
    const Wide unit = pow10(scale - maxFraction);
    const Wide rest = m % unit;
    m = m / unit + (2 * rest >= unit ? 1 : 0);
    scale = maxFraction;
  }
  char digits[48];
  int count = 0;
  for (; m > UINT64_MAX; m /= 10)
    digits[count++] = static_cast<char>('0' + static_cast<int>(m % 10));
  for (auto small = static_cast<uint64_t>(m); small != 0; small /= 10)
    digits[count++] = static_cast<char>('0' + static_cast<int>(small % 10));
  // digits[0] is the last place: the fraction's places are [0, scale), the
  // integer's from scale on; past `count` they are zeros.
  auto digit = [&](int place) { return place >= 0 && place < count ? digits[place] : '0'; };
  int dropped = 0;  // trailing zeros beyond the least places
  while (dropped < scale - minFraction && digit(dropped) == '0')
    ++dropped;
  const int fraction = std::max(scale - dropped, minFraction);
  const int integer = std::max(count - scale, minInteger);
  const bool grouped = group1 > 0 && integer - group1 >= minGrouping;
  for (int i = integer - 1; i >= 0; --i) {
    out += digit(scale + i);
    if (grouped && i >= group1 && (i - group1) % group2 == 0) out += separator;
  }
  if (fraction > 0 || pointAlways) out += point;
  for (int i = 1; i <= fraction; ++i)
    out += digit(scale - i);
}

void NumberPattern::Impl::write(const Decimal& n, std::string& out) const {
  const int sign = n.coefficient() < 0 ? 1 : 0;
  out += prefix[sign];
  body(n, out);
  out += suffix[sign];
}

bool NumberPattern::Impl::takePlainPattern(std::string_view pattern) {
  const icu::DecimalFormat& f = *decimal;
  // Per value text (plural currency names), exponents, significant digits,
  // rounding steps, percent and padding stay with ICU.
  if (pattern.find("\xC2\xA4\xC2\xA4\xC2\xA4") != std::string_view::npos) return false;
  if (f.areSignificantDigitsUsed() || f.isScientificNotation() || f.getRoundingIncrement() != 0 ||
      f.getMultiplier() != 1 || f.getMultiplierScale() != 0 || f.getFormatWidth() > 0) {
    return false;
  }
  minInteger = f.getMinimumIntegerDigits();
  minFraction = f.getMinimumFractionDigits();
  maxFraction = f.getMaximumFractionDigits();
  const int maxInteger = f.getMaximumIntegerDigits();
  if (minInteger < 1 || minFraction < 0 || maxFraction < minFraction ||
      (maxInteger >= 0 && maxInteger < 40)) {
    return false;
  }
  pointAlways = f.isDecimalSeparatorAlwaysShown();
  if (f.isGroupingUsed()) {
    int g1 = f.getGroupingSize();
    int g2 = f.getSecondaryGroupingSize();
    g1 = g1 > 0 ? g1 : g2 > 0 ? g2 : 0;
    g2 = g2 > 0 ? g2 : g1;
    group1 = g1;
    group2 = g2;
    minGrouping = std::max(1, f.getMinimumGroupingDigits());
  }
  const icu::DecimalFormatSymbols& symbols = *f.getDecimalFormatSymbols();
  using S = icu::DecimalFormatSymbols;
  if (symbols.getConstSymbol(S::kZeroDigitSymbol) != u"0") return false;
  // A pattern with a currency takes the money separators (some locales
  // have their own).
  const bool money = pattern.find("\xC2\xA4") != std::string_view::npos;
  point = utf8(
      symbols.getConstSymbol(money ? S::kMonetarySeparatorSymbol : S::kDecimalSeparatorSymbol));
  separator = utf8(symbols.getConstSymbol(money ? S::kMonetaryGroupingSeparatorSymbol
                                                : S::kGroupingSeparatorSymbol));
  return true;
}

// The text ICU writes around the digits of `probe`.
bool NumberPattern::Impl::takeAffixes(const Decimal& probe, bool negative) {
  std::string digits;
  body(probe, digits);
  UErrorCode status = U_ZERO_ERROR;
  const std::string whole = utf8(icu->formatDouble(probe.toDouble(), status).toTempString(status));
  const size_t at = whole.find(digits);
  if (U_FAILURE(status) || at == std::string::npos) return false;
  prefix[negative] = whole.substr(0, at);
  suffix[negative] = whole.substr(at + digits.size());
  return true;
}

NumberPattern::NumberPattern(std::string_view pattern, const std::string& locale)
    : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> base(
      icu::NumberFormat::createInstance(icu::Locale(locale.c_str()), status));
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(base.get());
  if (U_SUCCESS(status) && decimal != nullptr) {
    base.release();
    impl_->decimal.reset(decimal);
    impl_->decimal->applyPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                     pattern.data(), static_cast<int32_t>(pattern.size()))),
                                 status);
    // Halves away from zero, as ROUND and spreadsheets round.
    impl_->decimal->setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
    if (U_SUCCESS(status)) impl_->icu = impl_->decimal->toNumberFormatter(status);
  }
  if (U_FAILURE(status) || impl_->icu == nullptr) throw std::invalid_argument("no number pattern");

  // The plain writer only where it writes every probe as ICU does.
  Impl& p = *impl_;
  const Decimal probe = *Decimal::parse("1234567.891");
  p.plain =
      p.takePlainPattern(pattern) && p.takeAffixes(probe, false) && p.takeAffixes(-probe, true);
  std::string mine;
  std::string icus;
  for (const char* text : kProbes) {
    if (!p.plain) break;
    const Decimal n = *Decimal::parse(text);
    mine.clear();
    icus.clear();
    p.write(n, mine);
    p.plain = formatWithIcu(n, icus) && mine == icus;
  }
}

NumberPattern::~NumberPattern() = default;

bool NumberPattern::plain() const {
  return impl_->plain;
}

bool NumberPattern::format(const Decimal& n, std::string& out) const {
  if (!impl_->plain) return formatWithIcu(n, out);
  impl_->write(n, out);
  return true;
}

bool NumberPattern::formatWithIcu(const Decimal& n, std::string& out) const {
  // A double holds up to 15 digits exactly and ICU formats it without
  // parsing a decimal string; longer numbers go as their digits.
  UErrorCode status = U_ZERO_ERROR;
  const icu::number::FormattedNumber formatted =
      n.fitsDouble() ? impl_->icu->formatDouble(n.toDouble(), status)
                     : impl_->icu->formatDecimal(n.toString(), status);
  formatted.toTempString(status).toUTF8String(out);
  return U_SUCCESS(status);
}

}  // namespace tabulon::import
