/*
 * Checks what is sent to the terminal. buildFrame compares a Console with the FrameState of what
 * was last shown and returns only the bytes needed to catch up; a VirtualTerminal applies them and
 * is then compared with the console. Since each frame builds on the one before, every non-empty
 * frame has to be applied, in order. The tests on size and content keep frames small, and a random
 * run checks the picture. The remaining tests cover the charset, the locale, the terminal type,
 * the row of the prompt on leaving and the notice about the window size.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "tests/platform/virtual_terminal.h"

namespace tabulon {
namespace {

// Holds three views of one screen: con is what should be shown, shown is what buildFrame takes the
// terminal to show, and term is what it really shows after the bytes sent.
class Presenter : public ::testing::Test {
 protected:
  Console con;
  FrameState shown;
  test::VirtualTerminal term;

  // Sends a frame to the terminal; returns it.
  std::string frame() {
    // buildFrame also brings shown up to date, so these bytes must reach term or the two drift
    // apart.
    std::string bytes = buildFrame(con, shown);
    term.apply(bytes);
    // Checked after every frame, which is why tests may call frame() and ignore its result.
    EXPECT_EQ(term.differences(con), "");
    return bytes;
  }

  // Places each row with locate instead of newLine, so filling the screen scrolls nothing. Row 25
  // stays blank.
  void fillScreen() {
    for (int r = 1; r <= kScrollRows; ++r) {
      con.locate(r, 1);
      con.write("Line " + std::to_string(r) + " of the form letter, with some text to fill it");
    }
  }
};

TEST_F(Presenter, FirstFrameShowsTheWholeScreenInOneSynchronizedUpdate) {
  con.locate(1, 17);
  con.write("*** TABULON FORM GENERATOR ***");
  con.locate(15, 19);
  con.write("Enter your selection: ");
  con.attr = kAttrReverse;
  // A blank in reverse video is visible, so it may not be skipped as an empty cell.
  con.write(" ");
  con.attr = kAttrNormal;
  con.locate(15, 41);
  std::string bytes = frame();
  EXPECT_EQ(bytes.rfind("\x1b[?2026h", 0), 0u);
  // The end mark is eight bytes long. Between the two marks a terminal that knows them holds back
  // its display, so no half-drawn screen is seen.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "\x1b[?2026l");
  EXPECT_NE(bytes.find("\x1b[7m \x1b[0m"), std::string::npos);
  EXPECT_EQ(buildFrame(con, shown), "") << "nothing changed";
}

TEST_F(Presenter, SendsOnlyTheCellsThatChanged) {
  fillScreen();
  frame();
  con.locate(10, 20);
  con.write("X");
  con.locate(10, 26);
  con.write("Y");
  std::string bytes = frame();
  EXPECT_NE(bytes.find("\x1b[10;20HX"), std::string::npos) << bytes;
  // The four unchanged cells between are cheaper to rewrite than to skip.
  EXPECT_LT(bytes.size(), 40u) << bytes;
  // Every filled row begins with this word, so finding it would mean that a row was sent whole.
  EXPECT_EQ(bytes.find("Line"), std::string::npos);

  // The cursor is part of the frame: hiding it alone yields one command between the two marks.
  con.cursorVisible = false;
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[?25l\x1b[?2026l");
}

// A thousand lines pass through 24 rows between two frames. The frame may depend only on the final
// picture, not on how often the screen scrolled, so its size is bounded by a repaint plus a few
// bytes for commands.
TEST_F(Presenter, AFrameAfterHeavyScrollingIsAtMostOneRepaint) {
  fillScreen();
  std::string repaint = frame();
  for (int i = 0; i < 1000; ++i) {
    con.locate(kScrollRows, 1);
    con.write("Record " + std::to_string(i) + " of the output run, merged into the form letter");
    con.newLine();
  }
  EXPECT_LE(frame().size(), repaint.size() + 64);
}

TEST_F(Presenter, AFewScrolledRowsAreScrolledByTheTerminal) {
  fillScreen();
  std::string repaint = frame();
  for (int i = 0; i < 3; ++i) {
    con.locate(kScrollRows, 1);
    con.newLine();
    con.write("new line " + std::to_string(i));
  }
  std::string bytes = frame();
  // Limits scrolling to rows 1 to 24, so that row 25 stays where it is.
  EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos);
  // Three scrolled rows must cost less than an eighth of a repaint, which rules out sending the
  // moved rows again.
  EXPECT_LT(bytes.size() * 8, repaint.size()) << bytes;
}

TEST_F(Presenter, EveryByteIsShownAsItsGlyphAndNoControlByteIsSent) {
  for (int b = 0; b < 256; ++b) {
    // Spreads the 256 bytes over four rows of 64: byte 200 goes to row 4, column 9. The check
    // below finds it at glyph[3][8], since those indexes start at zero.
    con.locate(1 + b / 64, 1 + b % 64);
    uint8_t ch = static_cast<uint8_t>(b);
    con.write(std::string_view(reinterpret_cast<const char*>(&ch), 1));
  }
  std::string bytes = frame();
  for (unsigned char b : bytes) {
    // Escape has to pass because it opens the terminal's commands. Any other byte below 0x20 would
    // be acted on by the terminal instead of being shown.
    EXPECT_TRUE(b >= 0x20 || b == 0x1b) << "control byte " << int(b);
  }
  struct Glyph {
    int byte;
    const char* utf8;
  };
  const Glyph glyphs[] = {
      {0, " "},   {1, "☺"},   {3, "♥"},   {7, "•"},   {10, "◙"},  {13, "♪"},  {26, "→"},
      {27, "←"},  {31, "▼"},  {127, "⌂"}, {128, "Ç"}, {130, "é"}, {155, "¢"}, {158, "₧"},
      {176, "░"}, {179, "│"}, {196, "─"}, {201, "╔"}, {219, "█"}, {224, "α"}, {225, "ß"},
      {227, "π"}, {236, "∞"}, {251, "√"}, {254, "■"}, {255, " "},
  };
  for (const Glyph& g : glyphs) {
    EXPECT_EQ(term.glyph[g.byte / 64][g.byte % 64], g.utf8) << "byte " << g.byte;
  }
  // Typed characters map back to the same bytes.
  for (int b = 128; b < 255; ++b) {
    // Byte 255 stays out of the round trip: it is shown as a plain blank, the same glyph as byte
    // 0.
    EXPECT_EQ(cp437FromUnicode(cp437ToUnicode(static_cast<uint8_t>(b))), b);
  }
}

TEST_F(Presenter, ColourPairsAreNormalOrReverseVideo) {
  struct Pair {
    int fg, bg;
    bool reverse;
  };
  // In these pairs black text is reversed whatever its background, while light text stays normal
  // even on a coloured one.
  const Pair pairs[] = {{7, 0, false}, {0, 7, true}, {0, 4, true}, {7, 1, false}, {15, 0, false}};
  int c = 1;
  for (const Pair& p : pairs) {
    con.locate(5, c++);
    con.attr = makeAttr(p.fg, p.bg);
    con.write("A");
  }
  std::string bytes = frame();
  // Console columns start at 1 but the terminal's arrays at 0, so row 5, column 1 is
  // reverse[4][0].
  c = 0;
  for (const Pair& p : pairs)
    EXPECT_EQ(term.reverse[4][c++], p.reverse) << p.fg << " on " << p.bg;
  EXPECT_NE(bytes.find("\x1b[7m"), std::string::npos);
}

TEST_F(Presenter, EachBeepIsOneBel) {
  // Settles the screen first, so the next frame holds nothing but the beeps.
  frame();
  con.beeps += 3;
  std::string bytes = frame();
  EXPECT_EQ(term.bells, 3);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\a'), 3);
  // Beeps already rung are remembered in the frame state, so they do not ring again.
  EXPECT_EQ(frame(), "");
  EXPECT_EQ(term.bells, 3);
}

TEST_F(Presenter, AnInvalidFrameRepaintsEverything) {
  fillScreen();
  frame();
  // What a resize or a stop does to the terminal's screen.
  for (auto& r : term.glyph)
    for (auto& g : r)
      g = "?";
  // buildFrame cannot see that the terminal's picture was lost. Without this flag it would find no
  // change and leave the question marks standing.
  shown.valid = false;
  frame();
}

// Random screen work with frames in between: whatever happened, the
// terminal ends up showing exactly the console.
TEST_F(Presenter, TheTerminalAlwaysShowsTheConsole) {
  std::mt19937 rng(42);
  frame();
  for (int step = 0; step < 3000; ++step) {
    // One step in ten draws a frame, so several changes usually pile up before the terminal is
    // compared. Clearing (1 in 200) and beeping (1 in 100) are kept rare.
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2: {
        std::string text(1 + rng() % 30, ' ');
        // About a quarter of the characters take any byte value, control bytes included; the
        // others are small letters.
        for (char& ch : text)
          ch = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 26);
        con.write(text);
        break;
      }
      case 3:
        con.locate(1 + static_cast<int>(rng() % kScreenRows),
                   1 + static_cast<int>(rng() % kScreenCols));
        break;
      case 4:
        // Up to 29 lines, more than the 24 rows that scroll, so now and then everything shown has
        // gone.
        for (auto n = rng() % 30; n > 0; --n)
          con.newLine();
        break;
      case 5:
        con.attr = rng() % 2 ? kAttrReverse : kAttrNormal;
        break;
      case 6:
        if (rng() % 20 == 0) con.clear();
        break;
      case 7:
        con.cursorVisible = rng() % 2 == 0;
        break;
      case 8:
        if (rng() % 10 == 0) ++con.beeps;
        break;
      default:
        frame();
        // A failed EXPECT in frame() does not end the test; this stops at the first wrong picture.
        if (HasFailure()) return;
    }
  }
  // Covers the steps made since the last random frame.
  frame();
}

}  // namespace
}  // namespace tabulon

namespace tabulon {
namespace {

TEST(TerminalCharset, UnicodeGlyphsOrTheLocalesBytesWithAsciiStandIns) {
  TerminalCharset utf8("UTF-8");
  EXPECT_TRUE(utf8.isUtf8());
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(utf8.glyph(static_cast<uint8_t>(b)), cp437Utf8(static_cast<uint8_t>(b)));

  struct Case {
    uint8_t byte;
    const char* latin1;
    const char* ascii;
  };
  const Case cases[] = {
      {'A', "A", "A"},     {0x82, "\xe9", "e"},  // é
      {0x81, "\xfc", "u"}, {0x9C, "\xa3", "?"},  // ü, £ (no ASCII form)
      {0x8F, "\xc5", "A"}, {0x80, "\xc7", "C"},  // Å Ç
      {0xE1, "\xdf", "s"}, {0x92, "\xc6", "A"},  // ß Æ: one cell each
      {0xA4, "\xf1", "n"}, {0xEC, "?", "?"},     // ñ ∞
      {0xC4, "-", "-"},    {0xCD, "-", "-"},     // ─ ═
      {0xB3, "|", "|"},    {0xBA, "|", "|"},     // │ ║
      {0xDA, "+", "+"},    {0xCE, "+", "+"},     // ┌ ╬
      {0xB0, "#", "#"},    {0xDB, "#", "#"},     // ░ █
      {0x01, "?", "?"},    {0x03, "?", "?"},     // ☺ ♥
      {0xF8, "\xb0", "?"}, {0xFF, " ", " "},     // ° and the blank of 255
  };
  TerminalCharset latin1("ISO-8859-1");
  TerminalCharset ascii("ANSI_X3.4-1968");
  EXPECT_FALSE(latin1.isUtf8());
  for (const Case& c : cases) {
    EXPECT_EQ(latin1.glyph(c.byte), c.latin1) << int(c.byte);
    EXPECT_EQ(ascii.glyph(c.byte), c.ascii) << int(c.byte);
  }
  // Every cell of an ASCII terminal gets one byte below 128, and every
  // letter of code page 437 its plain letter rather than "?".
  for (int b = 0; b < 256; ++b) {
    std::string_view g = ascii.glyph(static_cast<uint8_t>(b));
    // Has to stop the test on failure, because the next check reads the first byte.
    ASSERT_EQ(g.size(), 1u) << b;
    EXPECT_LT(static_cast<unsigned char>(g[0]), 128u) << b;
    if (b >= 128 && cp437IsLetter(static_cast<uint8_t>(b))) {
      EXPECT_NE(g, "?") << b;
    }
    EXPECT_EQ(latin1.glyph(static_cast<uint8_t>(b)).size(), 1u) << b;
  }
  // A frame is written in the charset it is given.
  Console con;
  con.locate(1, 1);
  // In Latin-1 the byte 8A (è) becomes E8, and the line pieces C4 and B3 become "-" and "|".
  con.write("Agn\x8As \xC4\xB3");
  FrameState shown;
  std::string bytes = buildFrame(con, shown, latin1);
  EXPECT_NE(bytes.find("Agn\xe8s -|"), std::string::npos);
}

TEST(TerminalCharset, TheLocalesCodeset) {
  const char* saved = std::getenv("LC_ALL");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string before = saved ? saved : "";
  // LC_ALL overrides LANG and the other locale variables, so the result does not depend on the
  // user's settings. The second call expects a new answer, so the codeset may not be remembered
  // from the first.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(localeCodeset(), "ANSI_X3.4-1968");
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(localeCodeset(), "UTF-8");
  if (saved) {
    setenv("LC_ALL", before.c_str(), 1);
  } else {
    // A variable that was unset is removed again, not left behind as an empty one.
    unsetenv("LC_ALL");
  }
}

TEST(TerminalType, ATerminalThatCannotPlaceTheCursorIsNamed) {
  const char* saved = std::getenv("TERM");
  std::string before = saved ? saved : "";
  struct Case {
    const char* term;  // nullptr: unset
    const char* problem;
  };
  // An empty problem text means that the terminal can be used. Unset and empty TERM give the same
  // message, while a type missing from terminfo is told apart from a known one that cannot move
  // the cursor.
  const Case cases[] = {
      {"xterm", ""},
      {"dumb", "the terminal type \"dumb\" cannot place the cursor"},
      {"no-such-terminal",
       "the terminal type \"no-such-terminal\" is not in the terminfo database"},
      {"", "the terminal type is not set (TERM is empty)"},
      {nullptr, "the terminal type is not set (TERM is empty)"},
  };
  for (const Case& c : cases) {
    if (c.term) {
      setenv("TERM", c.term, 1);
    } else {
      unsetenv("TERM");
    }
    EXPECT_EQ(terminalTypeProblem(), c.problem) << (c.term ? c.term : "unset");
  }
  if (saved) {
    setenv("TERM", before.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

TEST(WayOut, ThePromptGoesBelowTheLastTextAndTheCursor) {
  struct Case {
    std::vector<std::pair<int, int>> text;  // (row, column) of a character
    int reverseRow;                         // 0: none
    int cursorRow, cursorCol;
    int prompt;
  };
  // The prompt takes the row after the last text, but never one above the cursor. A cursor in
  // column 1 leaves its own row free (17 stays 17), one further right does not (15 becomes 16). On
  // row 25 the cursor is ignored, so text on row 10 gives 11.
  const Case cases[] = {
      {{}, 0, 1, 1, 1},                  // nothing shown
      {{{15, 19}}, 0, 15, 42, 16},       // the cursor behind a question
      {{{15, 19}}, 0, 17, 1, 17},        // the cursor at the start of a line
      {{{3, 1}, {20, 5}}, 0, 5, 9, 21},  // text below the cursor
      {{{3, 1}}, 12, 3, 5, 13},          // a reverse field is text too
      {{{24, 1}}, 0, 24, 2, 25},         // a full screen: row 25, erased
      {{{10, 1}}, 0, 25, 44, 11},        // the cursor in the pause on row 25
  };
  for (const Case& c : cases) {
    FrameState shown;
    for (int r = 0; r < kScreenRows; ++r) {
      for (int col = 0; col < kScreenCols; ++col) {
        shown.chars[r][col] = ' ';
        shown.reverse[r][col] = false;
      }
    }
    for (auto [r, col] : c.text)
      shown.chars[r - 1][col - 1] = 'x';
    // The character there stays a blank, so only the reverse flag can make the row count.
    if (c.reverseRow) shown.reverse[c.reverseRow - 1][40] = true;
    shown.chars[24][3] = 'S';  // the status line never counts
    shown.cursorRow = c.cursorRow;
    shown.cursorCol = c.cursorCol;
    EXPECT_EQ(rowBelowText(shown), c.prompt) << c.cursorRow << "," << c.cursorCol;
  }
}

TEST(SizeNotice, WrappedBetweenWordsForEveryWidth) {
  // "Please enlarge" would still fit on the first line, 73 of 79 columns, yet the second sentence
  // starts on a line of its own.
  EXPECT_EQ(sizeNotice(79, 30),
            "Tabulon needs a window of at least 80 columns and 25 rows.\r\n"
            "Please enlarge this window (it has 79 columns and 30 rows now).");
  for (int cols = 20; cols <= 120; ++cols) {
    std::string notice = sizeNotice(cols, 24);
    std::string joined;
    size_t at = 0;
    int lines = 0;
    // With <= a notice that ended in a line break would yield one more, empty line, which the
    // check below refuses. Otherwise the last line sets at to size + 2 and the loop ends.
    while (at <= notice.size()) {
      size_t end = notice.find("\r\n", at);
      if (end == std::string::npos) end = notice.size();
      std::string line = notice.substr(at, end - at);
      EXPECT_LE(line.size(), static_cast<size_t>(cols)) << cols << ": " << line;
      EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ') << cols;
      // Joining the lines with single blanks must give back the whole text, so wrapping may
      // neither lose a word nor split one.
      joined += (joined.empty() ? "" : " ") + line;
      ++lines;
      at = end + 2;
    }
    EXPECT_EQ(joined,
              "Tabulon needs a window of at least 80 columns and 25 rows. Please enlarge this "
              "window (it has " +
                  std::to_string(cols) + " columns and 24 rows now).")
        << cols;
    EXPECT_GE(lines, 2);
  }
}

}  // namespace
}  // namespace tabulon
