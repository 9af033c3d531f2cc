// An exact decimal number for the formulas of computed fields: sums of money
// stay exact (0.1 + 0.2 is 0.3), as a person adds them on paper.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tabulon::import {

// 128-bit coefficients: 38 digits, room for any sum of amounts.
__extension__ typedef __int128 Wide;

class Decimal {
 public:
  static constexpr int kMaxScale = 18;  // digits after the point kept
  Decimal() = default;
  static Decimal ofInt(long long n) { return Decimal(n, 0); }
  // "-12.50", "+3", ".5", "7." with blanks around; nothing else.
  static std::optional<Decimal> parse(std::string_view text);

  // The arithmetic throws std::overflow_error past 38 digits and
  // std::domain_error on a division by zero.
  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal operator/(const Decimal& o) const;
  Decimal operator-() const { return Decimal(-coefficient_, scale_); }
  // Half away from zero to `digits` after the point (negative: before it).
  Decimal rounded(int digits) const;
  int compare(const Decimal& o) const;
  bool isZero() const { return coefficient_ == 0; }
  bool isInteger() const;
  // Digits with a point, as many after it as the scale ("20.00", "-0.3").
  std::string toString() const;
  int scale() const { return scale_; }
  Wide coefficient() const { return coefficient_; }  // the value times 10^scale
  // The whole part, when it fits.
  std::optional<long long> toInteger() const;
  double toDouble() const;
  // At most 15 digits, which a double holds exactly.
  bool fitsDouble() const;

 private:
  Decimal(Wide c, int s) : coefficient_(c), scale_(s) {}
  Decimal withScale(int s) const;  // s >= scale_
  Decimal trimmed() const;         // trailing fraction zeros dropped
  Wide coefficient_ = 0;
  int scale_ = 0;
};

}  // namespace tabulon::import
