// The 80x25 text console: all program output goes into this model; the
// terminal presenter shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/screen_size.h"

namespace tabulon {

constexpr int kScrollRows = 24;  // rows 1 to 24 scroll, row 25 does not

// Colour attribute of a cell: foreground in the high nibble, background low.
constexpr uint8_t kAttrNormal = 0x70;   // 7 on 0
constexpr uint8_t kAttrReverse = 0x07;  // 0 on 7

constexpr uint8_t makeAttr(int fg, int bg) {
  return static_cast<uint8_t>(((fg & 15) << 4) | (bg & 15));
}

struct Console {
  // Physical storage: slots 0..23 form a ring for rows 1..24 (row 1 is slot
  // `top`); slot 24 is row 25.
  uint8_t chars[kScreenRows][kScreenCols];
  uint8_t attrs[kScreenRows][kScreenCols];
  int top = 0;
  int row = 1;
  int col = 1;
  uint8_t attr = kAttrNormal;
  bool cursorVisible = true;
  uint64_t beeps = 0;    // beeps sounded so far
  uint64_t scrolls = 0;  // rows scrolled so far
  bool functionKeyLine = true;

  Console() { reset(); }
  void reset();

  int slot(int r) const { return r == kScreenRows ? kScrollRows : (top + r - 1) % kScrollRows; }
  uint8_t charAt(int r, int c) const { return chars[slot(r)][c - 1]; }
  uint8_t attrAt(int r, int c) const { return attrs[slot(r)][c - 1]; }
  // The 80 characters of a row.
  std::string rowText(int r) const;

  void clear();  // rows 1 to 24; row 25 is written only by explicit positioning
  void locate(int r, int c);
  void write(std::string_view text);
  void newLine();
  // The same as write and newLine for each line, in the current colours.
  // `extra`: the lines' extraRows, when the caller knows them already.
  void writeLines(const std::string_view* lines, size_t count);
  void writeLines(const std::string_view* lines, size_t count, uint64_t extra);
  // The same for `lines` lines laid out in `text`, each followed by 13, 10,
  // each shorter than 80 characters and holding no 13 or 10 of its own.
  void writeLaidOut(std::string_view text, uint64_t lines);
  void tabTo(int c);
  void scroll();

 private:
  // When `rows` line ends from here scroll every row of the area in: scrolls
  // at once, clears the last row and returns true; the caller then draws
  // rows 23 up to 1.
  bool scrollWholeArea(uint64_t rows);
  // Row slot s: the n characters in the current colour, blanks after them.
  void drawRow(int s, const char* text, size_t n);
};

// The rows that lines take on the console beyond one each: a line of n
// characters takes n / 80 + 1 rows (a full last row wraps and its line end
// leaves an empty one).
uint64_t extraRows(const std::string_view* lines, size_t count);

// The program's one console.
Console& console();

// Console operations used by the program.
void clearScreen();
void locate(int row, int col);  // 1-based; outside the screen is code 5
void locateColumn(int col);
int cursorRow();
int cursorCol();
void print(std::string_view text);
void printLine(std::string_view text = {});
// printLine for each of the lines.
void printLines(const std::string_view* lines, size_t count);
void printLines(const std::string_view* lines, size_t count, uint64_t extra);
// printLines for lines laid out as Console::writeLaidOut takes them.
void printLaidOut(std::string_view text, uint64_t lines);
void tabTo(int col);
void setColor(int fg, int bg);
inline void setNormal() {
  setColor(7, 0);
}
inline void setReverse() {
  setColor(0, 7);
}
void showCursor(bool visible);
void beep();
void functionKeyLineOff();
// A number as the console writes it: sign position, digits, one blank.
std::string consoleNumber(long long n);

}  // namespace tabulon
