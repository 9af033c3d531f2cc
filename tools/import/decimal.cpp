/*
 * Does exact decimal arithmetic on a 128-bit integer coefficient and a count of places after the
 * point, so 12.50 is 1250 with scale 2. Text enters through parse; the operators align or trim the
 * scales, work on the coefficients as whole numbers, and toString puts the point back by the
 * scale. Arithmetic past 38 digits throws, while parse answers unreadable or too long text with an
 * empty optional.
 */
#include "tools/import/decimal.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tabulon::import {

namespace {

// 10^38 bounds the coefficient: 38 digits, well inside 128 bits.
constexpr Wide pow10(int n) {
  Wide p = 1;
  for (int i = 0; i < n; ++i)
    p *= 10;
  return p;
}
constexpr Wide kLimit = pow10(38);

Wide checked(Wide c) {
  // The limit itself is refused too, since 10^38 already has 39 digits.
  if (c >= kLimit || c <= -kLimit) throw std::overflow_error("the number has more than 38 digits");
  return c;
}

Wide magnitude(Wide c) {
  return c < 0 ? -c : c;
}

// a * b within the limit, or an overflow error.
Wide multiply(Wide a, Wide b) {
  // Zero has to leave here because magnitude(b) is a divisor below.
  if (a == 0 || b == 0) return 0;
  // Factors below 2^62 give a product below 2^124: only the limit to check.
  constexpr Wide kSmall = static_cast<Wide>(1) << 62;
  if (magnitude(a) < kSmall && magnitude(b) < kSmall) return checked(a * b);
  // Dividing the limit tests the size before the product is formed, as two 38-digit factors would
  // overflow 128 bits. A product of exactly 10^38, such as 10^19 * 10^19, passes this test and is
  // refused by checked.
  if (magnitude(a) > kLimit / magnitude(b)) {
    throw std::overflow_error("the number has more than 38 digits");
  }
  return checked(a * b);
}

// a / b rounded half away from zero.
Wide divideRounded(Wide a, Wide b) {
  Wide q = a / b;
  Wide r = a % b;
  // Integer division drops the fraction, so a remainder of half the divisor or more moves q one
  // step outward: -7 / 2 gives q -3, r -1, and then -4. The sign comes from a and b because q may
  // be 0, as for -1 / 2.
  if (2 * magnitude(r) >= magnitude(b)) q += ((a < 0) == (b < 0)) ? 1 : -1;
  return q;
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The usual short number in 64 bits, without the checks of long ones.
  if (!text.empty() && text.size() <= 18) {
    // Eighteen characters hold at most 18 digits, which fit in 64 bits, and fewer places than
    // kMaxScale, so nothing is cut here. places stays -1 until the point is seen: "12.50" ends as
    // 1250 with places 2.
    uint64_t small = 0;
    int places = -1;
    bool plain = true;
    for (size_t i = 0; i < text.size() && plain; ++i) {
      const char ch = text[i];
      if (ch >= '0' && ch <= '9') {
        small = small * 10 + static_cast<uint64_t>(ch - '0');
        if (places >= 0) ++places;
      } else if (ch == '.' && places < 0) {
        places = 0;
      } else {
        plain = false;
      }
    }
    if (plain && text != ".") {
      const Wide c = static_cast<Wide>(small);
      return Decimal(negative ? -c : c, places < 0 ? 0 : places);
    }
  }
  Wide c = 0;
  int scale = 0;
  int digits = 0;
  bool point = false;
  bool anyDigit = false;
  for (char ch : text) {
    if (ch == '.' && !point) {
      point = true;
    } else if (ch >= '0' && ch <= '9') {
      anyDigit = true;
      if (point && scale == kMaxScale) continue;  // past the kept places: cut
      // Leading zeros do not use up the 38 digits, though after the point they still raise the
      // scale.
      if (c != 0 || ch != '0') ++digits;
      if (digits > 38) return std::nullopt;
      c = c * 10 + (ch - '0');
      if (point) ++scale;
    } else {
      return std::nullopt;
    }
  }
  if (!anyDigit) return std::nullopt;  // "", "." and "-" are no numbers
  return Decimal(negative ? -c : c, scale);
}

Decimal Decimal::withScale(int s) const {
  if (s == scale_) return *this;
  return Decimal(multiply(coefficient_, pow10(s - scale_)), s);
}

Decimal Decimal::trimmed() const {
  Decimal d = *this;
  // Stopping at scale 0 keeps the zeros of whole numbers: 20.00 becomes 20, not 2.
  while (d.scale_ > 0 && d.coefficient_ % 10 == 0) {
    d.coefficient_ /= 10;
    --d.scale_;
  }
  return d;
}

Decimal Decimal::operator+(const Decimal& o) const {
  // The larger scale loses no digits: 1.5 + 0.25 is added as 150 + 25, giving 175 with scale 2.
  int s = std::max(scale_, o.scale_);
  return Decimal(checked(withScale(s).coefficient_ + o.withScale(s).coefficient_), s);
}

Decimal Decimal::operator-(const Decimal& o) const {
  return *this + -o;
}

Decimal Decimal::operator*(const Decimal& o) const {
  // Trimming first keeps the product small. 2.50 * 4.00 is computed as 25 * 4 with scale 1, and
  // the last line widens the result to 10.00.
  Decimal a = trimmed();
  Decimal b = o.trimmed();
  int s = a.scale_ + b.scale_;
  Wide c = multiply(a.coefficient_, b.coefficient_);
  if (s > kMaxScale) {
    c = divideRounded(c, pow10(s - kMaxScale));
    s = kMaxScale;
  }
  Decimal r(c, s);
  // A product of amounts keeps at least the places of its factors.
  return r.trimmed().withScale(std::max({r.trimmed().scale_, scale_, o.scale_}));
}

Decimal Decimal::operator/(const Decimal& o) const {
  if (o.coefficient_ == 0) throw std::domain_error("division by zero");
  // The quotient to kMaxScale places, rounded, then without its trailing
  // zeros: 10 / 4 is 2.5, 1 / 3 is 0.333333333333333333.
  Decimal a = trimmed();
  Decimal b = o.trimmed();
  Wide num = a.coefficient_;
  // Raising num by this power of ten makes the whole quotient carry kMaxScale places. For 1.5 /
  // 0.25 the shift is 18 + 2 - 1 = 19, so 15 * 10^19 / 25 is 6 * 10^18 with scale 18, trimmed to
  // 6.
  int shift = kMaxScale + b.scale_ - a.scale_;
  Wide den = b.coefficient_;
  while (shift > 0) {
    if (magnitude(num) >= kLimit / 10) break;
    num *= 10;
    --shift;
  }
  while (shift < 0) {
    den = multiply(den, 10);
    ++shift;
  }
  int s = kMaxScale - shift;
  Decimal r(checked(divideRounded(num, den)), s);
  return r.trimmed();
}

Decimal Decimal::rounded(int digits) const {
  if (digits >= scale_) return *this;
  int drop = scale_ - digits;
  // A coefficient below 10^38 is less than half of the unit rounded to, so the result is 0 and
  // pow10 is not asked for a power that does not fit.
  if (drop > 38) return Decimal(0, std::max(digits, 0));
  Wide c = divideRounded(coefficient_, pow10(drop));
  if (digits >= 0) return Decimal(c, digits);
  // Rounding before the point puts the dropped zeros back: 1250 to -2 digits is 13 after the
  // division, then 1300.
  return Decimal(multiply(c, pow10(-digits)), 0);
}

int Decimal::compare(const Decimal& o) const {
  if (scale_ == o.scale_) {
    return coefficient_ < o.coefficient_ ? -1 : coefficient_ > o.coefficient_ ? 1 : 0;
  }
  // Aligning different scales can throw the overflow error, so a comparison can fail as a sum can.
  Decimal d = *this - o;
  return d.coefficient_ < 0 ? -1 : d.coefficient_ > 0 ? 1 : 0;
}

bool Decimal::isInteger() const {
  return trimmed().scale_ == 0;
}

std::string Decimal::toString() const {
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  Wide m = magnitude(coefficient_);
  int digits = 0;
  auto next = [&](int digit) {
    *--p = static_cast<char>('0' + digit);
    if (++digits == scale_) *--p = '.';
  };
  for (; m > UINT64_MAX; m /= 10)
    next(static_cast<int>(m % 10));
  // The rest in 64 bits, whose division is several times faster.
  auto small = static_cast<uint64_t>(m);
  do {
    next(static_cast<int>(small % 10));
    small /= 10;
  } while (small != 0 || digits < scale_);
  if (*p == '.') *--p = '0';
  if (coefficient_ < 0) *--p = '-';
  return std::string(p, static_cast<size_t>(end - p));
}

std::optional<long long> Decimal::toInteger() const {
  // The fraction is cut toward zero, not rounded: -2.7 gives -2.
  Wide whole = coefficient_ / pow10(scale_);
  if (whole > static_cast<Wide>(1) << 62 || whole < -(static_cast<Wide>(1) << 62))
    return std::nullopt;
  return static_cast<long long>(whole);
}

double Decimal::toDouble() const {
  // Both parts exact in a double up to 15 digits, and the quotient rounded
  // once: the double nearest to the decimal.
  if (fitsDouble()) {
    return static_cast<double>(coefficient_) / static_cast<double>(pow10(scale_));
  }
  return std::stod(toString());
}

bool Decimal::fitsDouble() const {
  return magnitude(coefficient_) < pow10(15);
}

}  // namespace tabulon::import
