#include "editor/line_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/key_script.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// editLine on line 7 at screen row 10, with a catalogue of 12 fields: field 5
// is 10 long, field 12 is 2 long, field 1 is 20 long.
class LineEditorTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    state->work.catalog.fieldCount = 12;
    for (int i = 1; i <= 12; ++i)
      state->work.catalog.fieldLength[i] = 8;
    state->work.catalog.fieldLength[1] = 20;
    state->work.catalog.fieldLength[5] = 10;
    state->work.catalog.fieldLength[12] = 2;
  }

  // Edits line 7 with `keys` and returns true when the editor was left
  // waiting for the next key (the script ran out before an Enter).
  bool edit(const std::string& before, const std::string& keys, int row = 10) {
    state->work.form.formLine[7] = before;
    locate(row, 1);
    setKeyScript(keys);
    try {
      editLine(state->work.form, state->work.catalog, 7);
    } catch (const ScriptExhausted&) {
      return true;
    }
    return false;
  }
  const std::string& line() const { return state->work.form.formLine[7]; }
};

std::string repeat(const char* key, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += key;
  return s;
}

const std::string k76(76, 'x');
const std::string kDigits76 = [] {
  std::string s;
  for (int i = 0; i < 76; ++i)
    s += static_cast<char>('0' + i % 10);
  return s;
}();
// A line of 80 characters, as a form loaded for output can hold.
const std::string kLong = std::string(76, 'a') + "TAIL";

TEST_F(LineEditorTest, KeyTable) {
  struct Case {
    std::string before;
    std::string keys;
    std::string after;
    int col;  // screen column of the cursor, waiting for the next key
    uint64_t beeps;
  };
  const Case cases[] = {
      // typing overwrites or appends; a full line refuses every further key
      {"", "abc", "abc", 7, 0},
      {"abcdef", "<Right>XY", "aXYdef", 7, 0},
      {"", k76 + "yz", k76, 80, 2},
      {"", k76 + "<BS>", std::string(75, 'x'), 79, 0},
      {k76, "<End><Esc><Tab><x01>q", k76, 80, 4},
      // cursor right: moves, appends a blank behind the end, beeps at 80
      {"abc", "<Right>", "abc", 5, 0},
      {"ab", "<End><Right><Right>", "ab  ", 8, 0},
      {"", repeat("<Right>", 77), std::string(76, ' '), 80, 1},
      // cursor left and End
      {"abc", "<Left>", "abc", 4, 1},
      {"abc", "<End><Left>", "abc", 6, 0},
      {"abc", "<Right><End>", "abc", 7, 0},
      {"", "<End>", "", 4, 0},
      // Delete: the character under the cursor; nothing there beeps
      {"abcd", "<Right><Del>", "acd", 5, 0},
      {"abc", "<End><Del>", "abc", 7, 1},
      // Insert: a blank at the cursor; a full line loses its last character
      {"abc", "<Right><Ins>", "a bc", 5, 0},
      {"abc", "<End><Ins>", "abc", 7, 0},
      {kDigits76, "<Ins>", " " + kDigits76.substr(0, 75), 4, 1},
      // Backspace: the character left of the cursor
      {"abc", "<BS>", "abc", 4, 1},
      {"abc", "<End><BS>", "ab", 6, 0},
      {"abcd", "<Right><Right><BS>", "acd", 5, 0},
      // Home: form column 1
      {"abc", "<End><Home>", "abc", 4, 0},
      {"abc", "<Right><Right><Home>X", "Xbc", 5, 0},
      // the letters of code page 437 are typed like ASCII ("Chère", "Muñoz")
      {"", "Ch<x8A>re Mu<xA4>oz <x81><xE1>", "Ch\x8Are Mu\xA4oz \x81\xE1", 18, 0},
      // so are the signs, shades and box lines: a frame can be drawn
      {"", "<xDA><xC4><xBF><xB3><xC3><xD9> <xC9><xCD><xBA> <x9C><xB0><xFB><xEC><xFE>",
       "\xDA\xC4\xBF\xB3\xC3\xD9 \xC9\xCD\xBA \x9C\xB0\xFB\xEC\xFE", 20, 0},
      // other extended keys and control characters do nothing, nor does 255
      {"abc", "<Up><Down><PgUp><PgDn><F1><x00><xFF>", "abc", 4, 0},
      {"abc", "<Esc><Tab><Ctrl-C><Ctrl-Z><x7F>", "abc", 4, 0},
      // "\" at form columns 1 and 2 is an ordinary character
      {"", "\\", "\\", 5, 0},
      {"|", "<End>\\", "|\\", 6, 0},
      // reference completion: "~" up to the field's width from the "|"
      {"", repeat("<Right>", 9) + "|5\\", std::string(9, ' ') + "|5\\~~~~~~~", 23, 0},
      {"", "|-5\\", "|-5\\~~~~~~", 14, 0},
      {"", "|05\\", "|05\\~~~~~~", 14, 0},
      {"", "|1-2\\", "|1-2\\" + std::string(15, '~'), 24, 0},
      {"", "|12\\", "|12\\", 8, 0},
      {"|5" + std::string(13, 'x'), "<Right><Right>\\", "|5\\~~~~~~~xxxxx", 14, 0},
      {std::string(65, '.'), "<End>|5\\", std::string(65, '.') + "|5\\~~~~~~~", 79, 0},
      // rejected: "|" and text blanked, the cursor back on the "|", a beep
      {"ab", "<End>|\\", "ab ", 6, 1},
      {"", "|13\\", "   ", 4, 1},
      {"", "|0\\", "  ", 4, 1},
      {"", "|-\\", "  ", 4, 1},
      {"", "|1a\\", "   ", 4, 1},
      {"", "|1 \\", "   ", 4, 1},
      {"ab|xyz", "<End><Left>\\", "ab   z", 6, 1},
      {std::string(66, '.'), "<End>|5\\", std::string(66, '.') + "  ", 70, 1},
      // a "|" more than four columns back: an ordinary "\"
      {"", "|1234\\", "|1234\\", 10, 0},
      {"", "|123\\", "    ", 4, 1},
      // a line longer than 76: the first 76 are edited, the rest kept
      {kLong, "", kLong, 4, 0},
      {kLong, "x", "x" + kLong.substr(1), 5, 0},
      {kLong, "<Ins>", " " + std::string(75, 'a') + "TAIL", 4, 1},
      {kLong, "<Del>", std::string(75, 'a') + "TAIL", 4, 0},
      {kLong, "<End><Right>b", kLong, 80, 2},
      {kLong, "<End><BS><Right>", std::string(75, 'a') + " TAIL", 80, 0},
  };
  for (const Case& c : cases) {
    console().reset();
    uint64_t before = console().beeps;
    ASSERT_TRUE(edit(c.before, c.keys)) << c.keys;
    EXPECT_EQ(line(), c.after) << c.before << " / " << c.keys;
    EXPECT_EQ(cursorRow(), 10) << c.keys;
    EXPECT_EQ(cursorCol(), c.col) << c.before << " / " << c.keys;
    EXPECT_EQ(console().beeps - before, c.beeps) << c.before << " / " << c.keys;
    // The row shows the number, ">" and the visible part of the line: all
    // of it but the characters kept behind the first 76.
    size_t kept = c.before.size() > 76 ? c.before.size() - 76 : 0;
    std::string shown = " 7>" + line().substr(0, line().size() - kept);
    shown.resize(80, ' ');
    EXPECT_EQ(rowText(10), shown) << c.keys;
    EXPECT_TRUE(console().cursorVisible);
  }
}

TEST_F(LineEditorTest, ColumnIndicatorWhileEditingGoneAfterEnter) {
  ASSERT_TRUE(edit("Dear Sir", "<End>"));
  EXPECT_SCREEN(R"(
[9 empty]
 7>Dear Sir|
[14 empty]
                                                                         {r:COL  9}|
)");
  uint64_t scrolls = console().scrolls;
  ASSERT_TRUE(edit(k76, "<End>", 24));
  EXPECT_TEXT_AT(25, 74, "COL 77");
  EXPECT_EQ(console().scrolls, scrolls);

  console().reset();
  ASSERT_FALSE(edit("Dear Sir", "<Right>s<Enter>"));
  EXPECT_EQ(line(), "Dsar Sir");
  EXPECT_ROW(25, "");
  for (int col = 74; col <= 79; ++col)
    EXPECT_FALSE(isReverse(25, col));
  EXPECT_EQ(cursorRow(), 11);
  EXPECT_EQ(cursorCol(), 1);
  EXPECT_FALSE(console().cursorVisible);
}

TEST_F(LineEditorTest, PastedTextIsTypedAndItsLineBreakIsEnter) {
  ASSERT_FALSE(edit("", "<Paste>Dear <x8A>mile,<Enter>rest</Paste>"));
  EXPECT_EQ(line(), "Dear \x8Amile,");
  EXPECT_EQ(keysLeft(), 5u);  // the rest of the paste is for the next question
  EXPECT_EQ(beeps(), 0u);
  // Extended keys and control characters in a paste do nothing; what does
  // not fit on the line is dropped with one beep.
  ASSERT_TRUE(edit("", "<Paste>a<Left><BS><Tab>b" + std::string(80, 'x') + "</Paste>"));
  EXPECT_EQ(line(), "ab" + std::string(74, 'x'));
  EXPECT_EQ(beeps(), 1u);
}

TEST_F(LineEditorTest, EnterOnTheLastScrollingRowScrolls) {
  uint64_t scrolls = console().scrolls;
  ASSERT_FALSE(edit("x", "<Enter>", 24));
  EXPECT_EQ(console().scrolls, scrolls + 1);
  EXPECT_ROW(23, " 7>x");
  EXPECT_EQ(cursorRow(), 24);
  EXPECT_EQ(cursorCol(), 1);
}

TEST_F(LineEditorTest, LongLineShowsItsFirst76WithoutWrappingAndEnterKeepsIt) {
  ASSERT_FALSE(edit(kLong, "<Right><Left><End><Enter>"));
  EXPECT_EQ(line(), kLong);
  EXPECT_EQ(rowText(10), " 7>" + std::string(76, 'a') + " ");
  EXPECT_ROW(11, "");
}

// Floods of any key: the line stays within 76 characters, the cursor
// within the line, the row shows the line, and nothing else on the screen
// changes or scrolls.
TEST_F(LineEditorTest, AnyKeySequenceKeepsLineCursorAndScreenIntact) {
  static const char* kKeys[] = {"<Left>", "<Right>", "<End>", "<Del>",  "<Ins>", "<BS>",
                                "<Home>", "<Up>",    "<F1>",  "<PgDn>", "|",     "\\",
                                "-",      "5",       "1",     "x"};
  std::mt19937 rng(20240611);
  uint64_t scrolls = console().scrolls;
  locate(23, 1);
  print("ABOVE");
  std::string text = "Dear |1\\ and |5\\";
  for (int round = 0; round < 400; ++round) {
    std::string keys;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      if (rng() % 3 == 0) {
        // any byte but Enter
        unsigned b = rng() % 256;
        if (b == 13) b = 12;
        char hex[8];
        std::snprintf(hex, sizeof hex, "<x%02X>", b);
        keys += hex;
      } else {
        keys += kKeys[rng() % 16];
      }
    }
    ASSERT_TRUE(edit(text, keys, 24)) << keys;
    text = line();
    ASSERT_LE(text.size(), 76u) << keys;
    ASSERT_GE(cursorCol(), 4) << keys;
    ASSERT_LE(cursorCol(), static_cast<int>(text.size()) + 4) << keys;
    ASSERT_EQ(cursorRow(), 24);
    std::string shown = " 7>" + text;
    shown.resize(80, ' ');
    ASSERT_EQ(rowText(24), shown) << keys;
    ASSERT_ROW(23, "ABOVE");
    ASSERT_EQ(console().scrolls, scrolls) << keys;
  }
}

}  // namespace
}  // namespace tabulon::test
