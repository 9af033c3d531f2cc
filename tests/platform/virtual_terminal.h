// A terminal in memory for the presenter's tests: it reads the bytes the
// presenter sends and keeps the screen they draw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/cp437.h"

namespace tabulon::test {

// A terminal that understands exactly what the presenter may send and
// records a failure for anything else, including text that relies on
// automatic wrapping.
struct VirtualTerminal {
  // Each cell holds a whole UTF-8 sequence, not a byte. The arrays count from 0 while row, col,
  // top and bottom count from 1, hence the - 1 at each access.
  std::string glyph[kScreenRows][kScreenCols];
  bool reverse[kScreenRows][kScreenCols] = {};
  int row = 1, col = 1;
  // Set when the last column is written: col stays there, and the next glyph is a failure unless a
  // CSI sequence comes first and clears this.
  bool pendingWrap = false;
  bool sgrReverse = false;
  bool cursorVisible = true;
  int top = 1, bottom = kScreenRows;
  int bells = 0;
  int syncDepth = 0;

  VirtualTerminal() {
    // Leftovers of whatever ran before, which a first frame must not keep.
    for (auto& r : glyph)
      for (auto& g : r)
        g = "#";
  }

  void blankRow(int r) {
    for (int c = 0; c < kScreenCols; ++c) {
      glyph[r - 1][c] = " ";
      reverse[r - 1][c] = false;
    }
  }

  void index() {
    // Off the region's bottom row the cursor just moves down, stopping at the last screen row. On
    // it the cursor stays and the region scrolls: with top 2 and bottom 4, row 2 takes row 3, row
    // 3 takes row 4, and row 4 goes blank.
    if (row != bottom) {
      row = row < kScreenRows ? row + 1 : row;
      return;
    }
    for (int r = top; r < bottom; ++r) {
      for (int c = 0; c < kScreenCols; ++c) {
        glyph[r - 1][c] = glyph[r][c];
        reverse[r - 1][c] = reverse[r][c];
      }
    }
    blankRow(bottom);
  }

  void csi(const std::string& params, char final) {
    // Gives the parameter at position which, counted from 0, or dflt when it is missing or empty:
    // "5;" yields 5 for position 0 and dflt for position 1.
    auto num = [&](size_t which, int dflt) {
      size_t start = 0;
      for (size_t i = 0; i < which; ++i) {
        start = params.find(';', start);
        if (start == std::string::npos) return dflt;
        ++start;
      }
      size_t end = params.find(';', start);
      std::string p = params.substr(start, end == std::string::npos ? end : end - start);
      return p.empty() ? dflt : std::stoi(p);
    };
    pendingWrap = false;
    if (params == "?2026" && (final == 'h' || final == 'l')) {
      syncDepth += final == 'h' ? 1 : -1;
    } else if (params == "?25" && (final == 'h' || final == 'l')) {
      cursorVisible = final == 'h';
    } else if (final == 'H') {
      row = num(0, 1);
      col = num(1, 1);
    } else if (final == 'G') {
      col = num(0, 1);
    } else if (final == 'm') {
      int p = num(0, 0);
      if (p != 0 && p != 7) ADD_FAILURE() << "SGR " << params;
      sgrReverse = p == 7;
    } else if (final == 'J' && params == "2") {
      // Blanks to normal video and leaves the cursor where it is.
      for (int r = 1; r <= kScreenRows; ++r)
        blankRow(r);
    } else if (final == 'r') {
      // A bare r restores the full-screen region. Setting a region also homes the cursor, so it
      // must be positioned again before drawing.
      top = num(0, 1);
      bottom = num(1, kScreenRows);
      row = 1;
      col = 1;
    } else {
      ADD_FAILURE() << "unexpected CSI " << params << final;
    }
  }

  void apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        // A failed ASSERT returns from apply at once, which needs a void function. Nothing is
        // carried between calls, so each sequence must be complete within bytes.
        ASSERT_LT(i + 1, bytes.size());
        if (bytes[i + 1] == 'D') {
          index();
          i += 2;
          continue;
        }
        ASSERT_EQ(bytes[i + 1], '[') << "at " << i;
        size_t j = i + 2;
        // Stops at the final byte: for ESC [ 5 ; 1 H the parameters are "5;1" and the final byte
        // is H.
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7e))
          ++j;
        ASSERT_LT(j, bytes.size());
        csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (b == 0x07) {
        ++bells;
        ++i;
      } else {
        ASSERT_GE(b, 0x20) << "control byte " << int(b) << " at " << i;
        // The lead byte gives the sequence length, so 0xE2 takes 3 bytes, which together fill one
        // cell.
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        ASSERT_FALSE(pendingWrap) << "relies on wrapping at " << row << "," << col;
        glyph[row - 1][col - 1] = bytes.substr(i, len);
        reverse[row - 1][col - 1] = sgrReverse;
        if (col == kScreenCols) {
          pendingWrap = true;
        } else {
          ++col;
        }
        i += len;
      }
    }
  }

  // Differences from the console, described; empty when it shows the console.
  std::string differences(const Console& con) const {
    std::string d;
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) {
        if (glyph[r - 1][c - 1] != cp437Utf8(con.charAt(r, c)) ||
            reverse[r - 1][c - 1] != isReverse(con.attrAt(r, c))) {
          d += "cell " + std::to_string(r) + "," + std::to_string(c) + " ";
          // Caps the report for a badly wrong screen; the cursor and mode checks below are then
          // skipped.
          if (d.size() > 200) return d;
        }
      }
    }
    if (row != con.row || col != con.col) d += "cursor ";
    if (cursorVisible != con.cursorVisible) d += "cursor visibility ";
    if (sgrReverse) d += "left in reverse video ";
    if (top != 1 || bottom != kScreenRows) d += "scroll region left set ";
    if (syncDepth != 0) d += "synchronized update not closed ";
    return d;
  }
};

}  // namespace tabulon::test
