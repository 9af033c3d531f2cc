#include "platform/console.h"

#include <algorithm>
#include <cstring>

#include "common/failure.h"
#include "common/locations.h"

namespace tabulon {

namespace {

// Copies n (at most 80) bytes into a row in a few overlapping moves rather
// than a library call: a batch of lines copies many short rows.
inline void copyIntoRow(uint8_t* d, const void* from, size_t n) {
  const auto* s = static_cast<const uint8_t*>(from);
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16)
      std::memcpy(d + i, s + i, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else {
    for (size_t i = 0; i < n; ++i)
      d[i] = s[i];
  }
}
}  // namespace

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

uint64_t extraRows(const std::string_view* lines, size_t count) {
  uint64_t extra = 0;
  for (size_t i = 0; i < count; ++i)
    extra += lines[i].size() / kScreenCols;
  return extra;
}

void Console::writeLines(const std::string_view* lines, size_t count) {
  writeLines(lines, count, extraRows(lines, count));
}

bool Console::scrollWholeArea(uint64_t rows) {
  if (col != 1 || row > kScrollRows) return false;
  const uint64_t ahead = static_cast<uint64_t>(kScrollRows - row);  // line ends before a scroll
  if (rows < ahead + kScrollRows) return false;
  const uint64_t scrolled = rows - ahead;
  top = static_cast<int>((static_cast<uint64_t>(top) + scrolled) % kScrollRows);
  scrolls += scrolled;
  row = kScrollRows;
  const int bottom = slot(kScrollRows);
  std::memset(chars[bottom], ' ', kScreenCols);
  std::memset(attrs[bottom], kAttrNormal, kScreenCols);
  return true;
}

void Console::drawRow(int s, const char* text, size_t n) {
  uint8_t* const cells = chars[s];
  std::memset(cells, ' ', kScreenCols);
  std::memset(attrs[s], kAttrNormal, kScreenCols);
  copyIntoRow(cells, text, n);
  if (attr != kAttrNormal) std::memset(attrs[s], attr, n);
}

void Console::writeLines(const std::string_view* lines, size_t count, uint64_t extra) {
  constexpr size_t kCols = kScreenCols;
  if (scrollWholeArea(count + extra)) {
    // Every row of the area scrolls in during the batch, so the screen ends
    // with the last 23 rows written above the empty row of the last line
    // end: only those rows are drawn, rows 23 up to 1, each the next piece
    // of a line from the end. A line of n characters ends with a piece of
    // n % 80 (an empty row after a full one); the others are whole rows.
    int r = kScrollRows - 1;
    int s = slot(r);
    for (size_t i = count; i-- > 0;) {
      const char* const text = lines[i].data();
      size_t from = lines[i].size() - lines[i].size() % kCols;
      size_t n = lines[i].size() - from;
      for (;;) {
        drawRow(s, text + from, n);
        s = s == 0 ? kScrollRows - 1 : s - 1;
        if (--r < 1) return;
        if (from == 0) break;
        from -= kCols;
        n = kCols;
      }
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    write(lines[i]);
    newLine();
  }
}

void Console::writeLaidOut(std::string_view text, uint64_t lines) {
  const char* const begin = text.data();
  if (scrollWholeArea(lines)) {
    // As writeLines: the last 23 lines, one row each, found from the end.
    const char* end = begin + text.size() - 2;  // the last line's 13
    int s = slot(kScrollRows - 1);
    for (int r = kScrollRows - 1; r >= 1; --r) {
      const void* before = memrchr(begin, '\n', static_cast<size_t>(end - begin));
      const char* const start = before == nullptr ? begin : static_cast<const char*>(before) + 1;
      drawRow(s, start, static_cast<size_t>(end - start));
      s = s == 0 ? kScrollRows - 1 : s - 1;
      end = start - 2;
    }
    return;
  }
  const char* p = begin;
  const char* const stop = begin + text.size();
  for (uint64_t i = 0; i < lines; ++i) {
    const char* const lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
    write(std::string_view(p, static_cast<size_t>(lf - 1 - p)));
    newLine();
    p = lf + 1;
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

void clearScreen() {
  console().clear();
}
void locate(int row, int col) {
  console().locate(row, col);
}
void locateColumn(int col) {
  console().locate(console().row, col);
}
int cursorRow() {
  return console().row;
}
int cursorCol() {
  return console().col;
}
void print(std::string_view text) {
  console().write(text);
}
void printLine(std::string_view text) {
  console().write(text);
  console().newLine();
}
void printLines(const std::string_view* lines, size_t count) {
  console().writeLines(lines, count);
}
void printLines(const std::string_view* lines, size_t count, uint64_t extra) {
  console().writeLines(lines, count, extra);
}
void printLaidOut(std::string_view text, uint64_t lines) {
  console().writeLaidOut(text, lines);
}
void tabTo(int col) {
  console().tabTo(col);
}
void setColor(int fg, int bg) {
  console().attr = makeAttr(fg, bg);
}
void showCursor(bool visible) {
  console().cursorVisible = visible;
}
void beep() {
  ++console().beeps;
}
void functionKeyLineOff() {
  console().functionKeyLine = false;
}

std::string consoleNumber(long long n) {
  std::string s = n < 0 ? "-" : " ";
  unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
  s += std::to_string(m);
  s += ' ';
  return s;
}

}  // namespace tabulon
