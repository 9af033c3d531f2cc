#include "platform/terminal.h"

#include <cstring>

namespace tabulon {

namespace {

// Unchanged cells up to this many are rewritten rather than skipped with a
// cursor movement, which costs about as much.
constexpr int kMaxRewrite = 4;

void appendNumber(std::string& out, int n) {
  char digits[12];
  out.append(digits, formatDecimal(n, digits));
}

struct Painter {
  const TerminalCharset& charset;
  std::string& out;
  int row;  // terminal cursor; 0 when not known
  int col;
  bool reverse = false;  // every frame starts and ends in SGR 0

  void moveTo(int r, int c) {
    if (r == row && c == col) return;
    out += "\x1b[";
    if (r == row) {
      appendNumber(out, c);
      out += 'G';
    } else {
      appendNumber(out, r);
      if (c != 1) {
        out += ';';
        appendNumber(out, c);
      }
      out += 'H';
    }
    row = r;
    col = c;
  }

  void setReverse(bool on) {
    if (on == reverse) return;
    out += on ? "\x1b[7m" : "\x1b[0m";
    reverse = on;
  }

  void put(uint8_t ch) {
    out += charset.glyph(ch);
    // After column 80 the terminal may hold a pending wrap: position anew.
    if (++col > kScreenCols) row = 0;
  }
};

// The console's rows in screen order, with the reverse flag of each cell.
struct ModelRows {
  const uint8_t* chars[kScreenRows];
  bool reverse[kScreenRows][kScreenCols];

  explicit ModelRows(const Console& console) {
    for (int r = 0; r < kScreenRows; ++r) {
      int s = console.slot(r + 1);
      chars[r] = console.chars[s];
      for (int c = 0; c < kScreenCols; ++c)
        reverse[r][c] = isReverse(console.attrs[s][c]);
    }
  }

  bool rowEquals(int r, const FrameState& shown, int shownRow) const {
    return std::memcmp(chars[r], shown.chars[shownRow], kScreenCols) == 0 &&
           std::memcmp(reverse[r], shown.reverse[shownRow], sizeof reverse[r]) == 0;
  }
};

void blankRows(FrameState& shown, int from, int to) {
  for (int r = from; r < to; ++r) {
    std::memset(shown.chars[r], ' ', kScreenCols);
    std::memset(shown.reverse[r], 0, sizeof shown.reverse[r]);
  }
}

// When the model scrolled k rows since the last frame, let the terminal
// scroll rows 1 to 24 too, if that leaves more rows already right than
// repainting them would.
void scrollIfItPays(const ModelRows& model, FrameState& shown, uint64_t k, Painter& paint) {
  if (k == 0 || k >= static_cast<uint64_t>(kScrollRows)) return;
  int n = static_cast<int>(k);
  int rightNow = 0;
  int rightScrolled = 0;
  for (int r = 0; r < kScrollRows; ++r) {
    if (model.rowEquals(r, shown, r)) ++rightNow;
    if (r + n < kScrollRows && model.rowEquals(r, shown, r + n)) ++rightScrolled;
  }
  if (rightScrolled <= rightNow) return;
  paint.out += "\x1b[1;24r\x1b[24H";
  for (int i = 0; i < n; ++i)
    paint.out += "\033D";  // index: the region scrolls at its bottom row
  paint.out += "\x1b[r";   // also homes the cursor
  paint.row = 1;
  paint.col = 1;
  std::memmove(shown.chars[0], shown.chars[n], sizeof shown.chars[0] * (kScrollRows - n));
  std::memmove(shown.reverse[0], shown.reverse[n], sizeof shown.reverse[0] * (kScrollRows - n));
  blankRows(shown, kScrollRows - n, kScrollRows);
}

}  // namespace

namespace {

std::string frameBody(const ModelRows& model, const Console& console, FrameState& shown,
                      const TerminalCharset& charset) {
  std::string out;
  Painter paint{charset, out, shown.cursorRow, shown.cursorCol};
  bool full = !shown.valid;
  if (full) {
    // Start from a known terminal: default colours, an empty screen.
    out += "\x1b[0m\x1b[H\x1b[2J";
    paint.row = 1;
    paint.col = 1;
    blankRows(shown, 0, kScreenRows);
    shown.valid = true;
  } else {
    scrollIfItPays(model, shown, console.scrolls - shown.scrolls, paint);
  }
  shown.scrolls = console.scrolls;

  for (int r = 0; r < kScreenRows; ++r) {
    if (model.rowEquals(r, shown, r)) continue;
    const uint8_t* chars = model.chars[r];
    const bool* rev = model.reverse[r];
    for (int c = 0; c < kScreenCols; ++c) {
      if (chars[c] == shown.chars[r][c] && rev[c] == shown.reverse[r][c]) continue;
      int gap = paint.row == r + 1 ? c + 1 - paint.col : -1;
      bool rewrite = gap > 0 && gap <= kMaxRewrite;
      for (int g = c - gap; rewrite && g < c; ++g)
        rewrite = rev[g] == paint.reverse;
      if (rewrite) {
        for (int g = c - gap; g < c; ++g)
          paint.put(chars[g]);
      } else {
        paint.moveTo(r + 1, c + 1);
      }
      paint.setReverse(rev[c]);
      paint.put(chars[c]);
      shown.chars[r][c] = chars[c];
      shown.reverse[r][c] = rev[c];
    }
  }
  paint.setReverse(false);
  paint.moveTo(console.row, console.col);
  if (full || console.cursorVisible != shown.cursorVisible) {
    out += console.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    shown.cursorVisible = console.cursorVisible;
  }
  shown.cursorRow = paint.row;
  shown.cursorCol = paint.col;
  // Every beep is its own BEL.
  for (; shown.beeps < console.beeps; ++shown.beeps)
    out += '\a';
  return out;
}

// A changed area this large may cost less drawn afresh on a cleared screen.
constexpr size_t kTryRepaintAbove = 1024;

}  // namespace

std::string buildFrame(const Console& console, FrameState& shown, const TerminalCharset& charset) {
  ModelRows model(console);
  FrameState before = shown;
  std::string body = frameBody(model, console, shown, charset);
  if (before.valid && body.size() > kTryRepaintAbove) {
    FrameState fresh = before;
    fresh.valid = false;
    std::string repaint = frameBody(model, console, fresh, charset);
    if (repaint.size() < body.size()) {
      body = std::move(repaint);
      shown = fresh;
    }
  }
  if (body.empty()) return body;
  return "\x1b[?2026h" + body + "\x1b[?2026l";
}

int rowBelowText(const FrameState& shown) {
  int below = 1;
  for (int r = 0; r < kScrollRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      uint8_t ch = shown.chars[r][c];
      if (shown.reverse[r][c] || (ch != ' ' && ch != 0 && ch != 255)) {
        below = r + 2;
        break;
      }
    }
  }
  if (shown.cursorRow >= 1 && shown.cursorRow <= kScrollRows) {
    int cursorBelow = shown.cursorRow + (shown.cursorCol > 1 ? 1 : 0);
    if (cursorBelow > below) below = cursorBelow;
  }
  return below;
}

namespace {

// Appends `text` broken between words into lines of at most `cols`
// characters; a word longer than a line is cut.
void appendWrapped(std::string& out, std::string_view text, size_t cols) {
  size_t lineLength = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    while (!word.empty()) {
      if (lineLength > 0 && lineLength + 1 + word.size() > cols) {
        out += "\r\n";
        lineLength = 0;
      }
      if (lineLength > 0) {
        out += ' ';
        ++lineLength;
      }
      std::string_view part = word.substr(0, cols - lineLength);
      out += part;
      lineLength += part.size();
      word.remove_prefix(part.size());
    }
  }
  out += "\r\n";
}

}  // namespace

std::string sizeNotice(int cols, int rows) {
  size_t width = cols > 0 ? static_cast<size_t>(cols) : 1;
  char n[12];
  std::string out;
  appendWrapped(out, "Tabulon needs a window of at least 80 columns and 25 rows.", width);
  std::string second = "Please enlarge this window (it has ";
  second.append(n, formatDecimal(cols, n));
  second += " columns and ";
  second.append(n, formatDecimal(rows, n));
  second += " rows now).";
  appendWrapped(out, second, width);
  out.resize(out.size() - 2);  // no line end after the last line
  return out;
}

size_t formatDecimal(int n, char* out) {
  char digits[12];
  size_t len = 0;
  if (n < 0) n = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (size_t i = 0; i < len; ++i)
    out[i] = digits[len - 1 - i];
  return len;
}

}  // namespace tabulon
