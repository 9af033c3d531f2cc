/*
 * Checks that NumberPattern's own formatting gives the same text as ICU's, with ICU's output as
 * the expected value, so no formatted strings are stored here. Both tests draw on the same
 * repeatable list of decimals. The first runs patterns that can be written without ICU through
 * many locales and numbers; the second takes patterns that must be left to ICU, and one that must
 * be refused. In both, plain() tells which of the two ways a pattern takes.
 */
#include "tools/import/number_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabulon::test {
namespace {

using namespace tabulon::import;

// Numbers of every length and scale, of both signs, with halves and near
// halves at the usual places, zeros, and the largest the decimal holds.
std::vector<Decimal> sampleNumbers() {
  // 999.995 at two places carries through every digit to 1000.00, so a grouping separator appears
  // that the input had no need of. 1.005 lies exactly between 1.00 and 1.01 and so shows how ties
  // are rounded.
  std::vector<std::string> texts = {"0",
                                    "0.00",
                                    "-0",
                                    "0.5",
                                    "-0.5",
                                    "0.004",
                                    "-0.004",
                                    "0.005",
                                    "-0.005",
                                    "0.015",
                                    "2.675",
                                    "-2.675",
                                    "1.005",
                                    "999.995",
                                    "-999.995",
                                    "99999999999999999999999999999999999999",
                                    "-99999999999999999999999999999999999999",
                                    "0.000000000000000001",
                                    "-12345678901234567890.123456789012345678"};
  // A fixed seed gives the same numbers on every run, so a failure can be repeated. It must not be
  // zero: shifts and xors would then yield zero for ever.
  uint64_t seed = 88172645463325252ULL;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 3000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 30);
    std::string t = next() % 3 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d)
      t += static_cast<char>('0' + next() % 10);
    // The point goes in only if a digit stays before it: 12345 with scale 2 becomes 123.45, while
    // 12 with scale 4 stays whole.
    const int scale = static_cast<int>(next() % 7);
    if (scale > 0 && scale < digits) t.insert(t.size() - static_cast<size_t>(scale), ".");
    // Often a half at the second or third place.
    if (next() % 4 == 0) t += (t.find('.') == std::string::npos ? ".5" : "5");
    texts.push_back(t);
  }
  std::vector<Decimal> numbers;
  for (const std::string& t : texts)
    numbers.push_back(*Decimal::parse(t));
  return numbers;
}

TEST(NumberPattern, WritesWhatIcuWrites) {
  const std::vector<Decimal> numbers = sampleNumbers();
  // The bytes C2 A4 are the currency sign in UTF-8. "#,##,##0.00" groups by three and then by
  // twos, as in 12,34,567.00.
  const char* const kPatterns[] = {"#,##0.00",
                                   "#,##0.00 \xC2\xA4\xC2\xA4",
                                   "\xC2\xA4#,##0.00",
                                   "#,##0.00 \xC2\xA4",
                                   "0.00",
                                   "0",
                                   "#,##0",
                                   "#,##0.###",
                                   "0.0#",
                                   "00000",
                                   "#,##0.00;(#,##0.00)",
                                   "'Fr. '#,##0.00",
                                   "#,##0.00 'EUR'",
                                   "#,##,##0.00",
                                   "#,##0.",
                                   "0.000000"};
  const char* const kLocales[] = {"de_DE", "en_US", "fr_FR", "de_CH", "es_ES", "de_AT",
                                  "en_IN", "ja_JP", "sv_SE", "ar_EG", "fa_IR"};
  for (const char* locale : kLocales) {
    for (const char* pattern : kPatterns) {
      NumberPattern p(pattern, locale);
      // Every pattern here is written without ICU, but in locales with
      // digits of their own.
      const bool ownDigits = std::string(locale) == "ar_EG" || std::string(locale) == "fa_IR";
      // Without this check the comparison below could pass merely because both sides came from
      // ICU.
      EXPECT_EQ(p.plain(), !ownDigits) << locale << " " << pattern;
      for (const Decimal& n : numbers) {
        std::string mine;
        std::string icu;
        ASSERT_TRUE(p.format(n, mine));
        ASSERT_TRUE(p.formatWithIcu(n, icu));
        // ASSERT ends the test at the first difference, which keeps one fault from being reported
        // for thousands of numbers.
        ASSERT_EQ(mine, icu) << locale << " " << pattern << " " << n.toString();
      }
    }
  }
}

TEST(NumberPattern, LeavesOtherPatternsToIcu) {
  // Percent, exponents, significant digits, rounding steps, padding and
  // plural currency names.
  const std::vector<Decimal> numbers = sampleNumbers();
  for (const char* pattern :
       {"0.00%", "0.###E0", "@@@", "#,##0.05", "*x#,##0.00", "#,##0.00 \xC2\xA4\xC2\xA4\xC2\xA4"}) {
    NumberPattern p(pattern, "en_US");
    EXPECT_FALSE(p.plain()) << pattern;
    std::string mine;
    std::string icu;
    // Index 20 is the second generated number, as the 19 fixed texts come first.
    ASSERT_TRUE(p.format(numbers[20], mine));
    ASSERT_TRUE(p.formatWithIcu(numbers[20], icu));
    EXPECT_EQ(mine, icu) << pattern;
  }
  // A second decimal point makes the pattern invalid, which the constructor itself reports.
  EXPECT_THROW(NumberPattern("#,##0.0.0", "en_US"), std::invalid_argument);
}

}  // namespace
}  // namespace tabulon::test
