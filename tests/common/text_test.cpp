/*
 * Checks two helpers that change a string in place, one cutting a file name at its first dot, the
 * other trimming the ends of a line.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace tabulon::test {
namespace {

TEST(TextTest, StripExtensionAndTrimBlanks) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"SALES.DTA", "SALES"}, Case{"B:LIST", "B:LIST"}, Case{"A.B.C", "A"},
                 Case{".X", ""}, Case{"", ""}}) {
    std::string s = c.in;
    stripExtension(s);
    EXPECT_EQ(s, c.out);
  }
  // Line ends are trimmed only in front: "ab\r" keeps its CR.
  for (Case c : {Case{"\nNAME  ", "NAME"}, Case{"  NAME  ", "NAME"}, Case{"ab\r", "ab\r"},
                 Case{"\r\n a b ", "a b"}, Case{"    ", ""}, Case{"", ""}}) {
    std::string s = c.in;
    trimBlanks(s);
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
}  // namespace tabulon::test
