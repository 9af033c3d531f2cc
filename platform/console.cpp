#include "platform/console.h"

#include <cstring>

#include "platform/failure.h"

namespace tabulon {

namespace {
constexpr int kLocScreenPosition = 9010;
}

void Console::reset() {
  std::memset(chars, ' ', sizeof chars);
  std::memset(attrs, kAttrNormal, sizeof attrs);
  top = 0;
  row = 1;
  col = 1;
  attr = kAttrNormal;
  cursorVisible = true;
  functionKeyLine = true;
}

std::string Console::rowText(int r) const {
  const uint8_t* p = chars[slot(r)];
  return std::string(reinterpret_cast<const char*>(p), kScreenCols);
}

void Console::clear() {
  for (int s = 0; s < kScrollRows; ++s) {
    std::memset(chars[s], ' ', kScreenCols);
    std::memset(attrs[s], attr, kScreenCols);
  }
  top = 0;
  row = 1;
  col = 1;
}

void Console::locate(int r, int c) {
  if (r < 1 || r > kScreenRows || c < 1 || c > kScreenCols) {
    throw Failure{kErrIllegalCall, kLocScreenPosition};
  }
  row = r;
  col = c;
}

void Console::scroll() {
  top = (top + 1) % kScrollRows;
  int bottom = slot(kScrollRows);
  std::memset(chars[bottom], ' ', kScreenCols);
  std::memset(attrs[bottom], kAttrNormal, kScreenCols);
  ++scrolls;
}

void Console::newLine() {
  col = 1;
  if (row >= kScrollRows) {
    // Row 24 scrolls the area; a line end on row 25 goes on at row 24 too.
    scroll();
    row = kScrollRows;
  } else {
    ++row;
  }
}

void Console::write(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    size_t room = static_cast<size_t>(kScreenCols - col + 1);
    size_t n = left < room ? left : room;
    int s = slot(row);
    std::memcpy(&chars[s][col - 1], p, n);
    std::memset(&attrs[s][col - 1], attr, n);
    p += n;
    left -= n;
    col += static_cast<int>(n);
    // Writing in column 80 moves the cursor to the next row at once.
    if (col > kScreenCols) newLine();
  }
}

void Console::tabTo(int c) {
  if (c < 1 || c > kScreenCols) throw Failure{kErrIllegalCall, kLocScreenPosition};
  if (c < col) newLine();
  if (c > col) write(std::string(static_cast<size_t>(c - col), ' '));
}

Console& console() {
  static Console instance;
  return instance;
}

void clearScreen() { console().clear(); }
void locate(int row, int col) { console().locate(row, col); }
void locateColumn(int col) { console().locate(console().row, col); }
int cursorRow() { return console().row; }
int cursorCol() { return console().col; }
void print(std::string_view text) { console().write(text); }
void printLine(std::string_view text) {
  console().write(text);
  console().newLine();
}
void tabTo(int col) { console().tabTo(col); }
void setColor(int fg, int bg) { console().attr = makeAttr(fg, bg); }
void showCursor(bool visible) { console().cursorVisible = visible; }
void beep() { ++console().beeps; }
void functionKeyLineOff() { console().functionKeyLine = false; }

std::string consoleNumber(long long n) {
  std::string s = n < 0 ? "-" : " ";
  unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
  s += std::to_string(m);
  s += ' ';
  return s;
}

}  // namespace tabulon
