#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tabulon::test {
namespace {

::testing::AssertionResult sameConsole(const Console& a, const Console& b) {
  if (a.row != b.row || a.col != b.col) {
    return ::testing::AssertionFailure()
           << "cursor " << a.row << "," << a.col << " and " << b.row << "," << b.col;
  }
  if (a.scrolls != b.scrolls) {
    return ::testing::AssertionFailure() << "scrolls " << a.scrolls << " and " << b.scrolls;
  }
  if (a.attr != b.attr) return ::testing::AssertionFailure() << "current colours differ";
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      if (a.charAt(r, c) != b.charAt(r, c) || a.attrAt(r, c) != b.attrAt(r, c)) {
        return ::testing::AssertionFailure() << "cell " << r << "," << c;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Writing a batch of lines, as views or laid out in one text, leaves the
// console as writing them one by one does: random screens, cursor rows and
// colours, and line lengths around the row width.
TEST(ConsoleBatch, SameAsWritingTheLinesOneByOne) {
  std::mt19937 rng(1985);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const size_t kLengths[] = {0, 1, 79, 80, 81, 159, 160, 161, 240, 255, 300};
  int batched = 0;
  for (int round = 0; round < 4000; ++round) {
    Console one;
    for (int s = 0; s < kScreenRows; ++s) {
      for (int c = 0; c < kScreenCols; ++c) {
        one.chars[s][c] = static_cast<uint8_t>(below(256));
        one.attrs[s][c] = static_cast<uint8_t>(below(256));
      }
    }
    one.top = below(kScrollRows);
    one.row = 1 + below(kScreenRows);
    one.col = below(4) == 0 ? 1 + below(kScreenCols) : 1;
    one.attr = below(3) == 0 ? static_cast<uint8_t>(below(256)) : kAttrNormal;
    one.scrolls = static_cast<uint64_t>(below(1000));
    Console batch = one;
    const uint64_t scrollsBefore = one.scrolls;
    const bool fromRowStart = one.col == 1 && one.row <= kScrollRows;

    // Some rounds have only lines that writeLaidOut takes: shorter than a
    // row, without 13 or 10.
    const bool laidOut = below(3) == 0;
    std::vector<std::string> texts(static_cast<size_t>(below(70)));
    for (std::string& t : texts) {
      size_t length = below(3) == 0 ? static_cast<size_t>(below(200)) : kLengths[below(11)];
      if (laidOut) length %= kScreenCols;
      for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(1 + below(255));
        if (laidOut && (c == '\r' || c == '\n')) c = ' ';
        t += c;
      }
    }
    std::vector<std::string_view> lines(texts.begin(), texts.end());
    for (std::string_view line : lines) {
      one.write(line);
      one.newLine();
    }
    Console asText = batch;
    batch.writeLines(lines.data(), lines.size());
    ASSERT_TRUE(sameConsole(batch, one)) << "round " << round;
    if (laidOut) {
      std::string text;
      for (const std::string& t : texts)
        text += t + "\r\n";
      asText.writeLaidOut(text, texts.size());
      ASSERT_TRUE(sameConsole(asText, one)) << "laid out, round " << round;
    }
    if (fromRowStart && one.scrolls - scrollsBefore >= kScrollRows) ++batched;
  }
  // Most rounds scroll the whole area, the case drawn from the last rows.
  EXPECT_GT(batched, 1500);
}

}  // namespace
}  // namespace tabulon::test
