/*
 * Turns the emulated console into text that tests can compare, and gives each test its own
 * directory and program state. The screen is read cell by cell into marked rows, and the expected
 * grid passes through the same normalising step as the actual one, so the two compare row by row.
 * A failed check carries a picture of the screen in its message. The fixture starts the program on
 * a scripted series of keys and reports how the run ended, leaving files, state and screen for the
 * test to inspect.
 */
#include "tests/harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/key_script.h"

namespace tabulon::test {

namespace fs = std::filesystem;

std::string rowText(int row) {
  return console().rowText(row);
}

bool isReverse(int row, int col) {
  return console().attrAt(row, col) == kAttrReverse;
}

namespace {

// One row as screenGrid writes it; `cursorCol` (0 for none) is written "^".
std::string markedRow(int row, int cursorCol) {
  std::string out;
  bool inReverse = false;
  std::string pending;  // blanks outside reverse video, kept until text follows
  for (int col = 1; col <= kScreenCols; ++col) {
    bool rev = isReverse(row, col);
    char ch = static_cast<char>(console().charAt(row, col));
    // Held blanks are written before the mark, so the gap in front of a reverse field survives:
    // "ab", two blanks and a two-column field give "ab  {r:  }".
    if (rev != inReverse) {
      out += pending;
      pending.clear();
      out += rev ? "{r:" : "}";
      inReverse = rev;
    }
    // Inside reverse video blanks are written at once, which makes the width of an input field
    // part of the comparison. A blank under the cursor is written too, as "^".
    if (!inReverse && ch == ' ' && col != cursorCol) {
      pending += ch;
    } else {
      out += pending;
      pending.clear();
      if (col == cursorCol)
        out += '^';
      else if (ch == '^')
        out += "{^}";
      else
        out += ch;
    }
  }
  // Reverse video that reaches column 80 meets no further change of attribute, so its mark is
  // closed here.
  if (inReverse) out += "}";
  return out;
}

// Where the cursor is, for a failure message.
std::string cursorPlace() {
  std::ostringstream s;
  s << "cursor at row " << cursorRow() << ", column " << cursorCol()
    << (console().cursorVisible ? "" : " (hidden)");
  return s.str();
}

// Whether an expected grid marks the cursor: a "^" that is not "{^}".
bool marksCursor(std::string_view grid) {
  for (size_t i = grid.find('^'); i != std::string_view::npos; i = grid.find('^', i + 1))
    if (!(i > 0 && grid[i - 1] == '{' && i + 1 < grid.size() && grid[i + 1] == '}')) return true;
  return false;
}

// A final newline adds no empty row, while text after the last newline still counts as one.
std::vector<std::string> splitRows(std::string_view text) {
  std::vector<std::string> rows;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      rows.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) rows.push_back(cur);
  return rows;
}

// Expands "[N empty]" and drops the row-end marks and trailing blanks.
std::vector<std::string> normalise(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> rows = splitRows(text);
  // A leading empty line (after R"( ) is not a row.
  if (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
  for (std::string row : rows) {
    if (row.size() > 2 && row.front() == '[' && row.find(" empty]") != std::string::npos) {
      // atoi stops at the blank after the digits, so "[9 empty]" gives 9 rows.
      int n = std::atoi(row.c_str() + 1);
      for (int i = 0; i < n; ++i)
        out.emplace_back();
      continue;
    }
    // Just one mark comes off, and before the blanks do, so a "|" that is itself the last
    // character on the screen row survives.
    if (!row.empty() && row.back() == '|') row.pop_back();
    while (!row.empty() && row.back() == ' ')
      row.pop_back();
    out.push_back(row);
  }
  while (!out.empty() && out.back().empty())
    out.pop_back();
  return out;
}

}  // namespace

// A hidden cursor is not marked even when `markCursor` is set. Empty rows at the bottom are left
// out.
std::string screenGrid(bool foldEmpty, bool markCursor) {
  const Console& con = console();
  bool cursorShown = markCursor && con.cursorVisible;
  std::vector<std::string> rows;
  for (int r = 1; r <= kScreenRows; ++r)
    rows.push_back(markedRow(r, cursorShown && r == con.row ? con.col : 0));
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  std::ostringstream out;
  for (size_t i = 0; i < rows.size();) {
    if (foldEmpty && rows[i].empty()) {
      size_t j = i;
      while (j < rows.size() && rows[j].empty())
        ++j;
      // A single empty row stays a plain "|"; two or more in a row are folded into one "[N empty]"
      // line.
      if (j - i > 1) {
        out << "[" << (j - i) << " empty]\n";
        i = j;
        continue;
      }
    }
    out << rows[i] << "|\n";
    ++i;
  }
  return out.str();
}

// Removes the common indent of a raw string whose closing line consists of blanks. When the
// closing line is empty or holds text, the grid is returned unchanged. The amount removed is the
// smallest indent among the rows, not that of the closing line.
std::string dedent(std::string_view grid) {
  const size_t lastLine = grid.rfind('\n');
  if (lastLine == std::string_view::npos) return std::string(grid);
  const std::string_view closing = grid.substr(lastLine + 1);
  if (closing.empty() || closing.find_first_not_of(' ') != std::string_view::npos)
    return std::string(grid);
  const std::vector<std::string> rows = splitRows(grid.substr(0, lastLine + 1));
  size_t indent = std::string::npos;
  for (const std::string& row : rows) {
    if (!row.empty()) indent = std::min(indent, row.find_first_not_of(' '));
  }
  std::string out;
  for (const std::string& row : rows) {
    // The min keeps substr within rows shorter than the indent, such as empty ones.
    out += row.substr(std::min(indent, row.size()));
    out += '\n';
  }
  return out;
}

::testing::AssertionResult screenIs(std::string_view grid) {
  const std::string expected = dedent(grid);
  // The cursor is compared only when the expected grid marks it; otherwise its position has no
  // effect on the result.
  bool cursor = marksCursor(expected);
  std::vector<std::string> want = normalise(expected);
  std::vector<std::string> got = normalise(screenGrid(false, cursor));
  if (want == got) return ::testing::AssertionSuccess();
  std::ostringstream msg;
  msg << "screen differs.\n--- expected\n";
  for (const auto& r : want)
    msg << r << "|\n";
  msg << "--- actual\n" << screenGrid(true, cursor);
  if (cursor) msg << "(" << cursorPlace() << ")\n";
  // Folds are already expanded in both lists, so index + 1 is the screen row.
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    std::string w = i < want.size() ? want[i] : "";
    std::string g = i < got.size() ? got[i] : "";
    if (w != g) {
      msg << "first difference at row " << (i + 1) << ":\n  expected: " << w
          << "|\n  actual:   " << g << "|\n";
      break;
    }
  }
  return ::testing::AssertionFailure() << msg.str();
}

// A column below 1 reads from column 1, and one past the right edge gives an empty text.
std::string textAt(int row, int col, int count) {
  std::string text = rowText(row);
  size_t from = static_cast<size_t>(std::clamp(col - 1, 0, kScreenCols));
  return text.substr(from, static_cast<size_t>(std::max(count, 0)));
}

namespace {

std::string_view withoutTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

::testing::AssertionResult rowFailure(int row, std::string_view what) {
  return ::testing::AssertionFailure()
         << what << "\n  row " << row << ": " << rowText(row) << "|\n--- screen\n"
         << screenGrid();
}

}  // namespace

::testing::AssertionResult rowIs(int row, std::string_view text) {
  // The views point into temporaries that live only to the end of this condition, so they must not
  // be stored.
  if (withoutTrailingBlanks(rowText(row)) == withoutTrailingBlanks(text))
    return ::testing::AssertionSuccess();
  std::ostringstream what;
  what << "row " << row << " is not \"" << withoutTrailingBlanks(text) << "\"";
  return rowFailure(row, what.str());
}

::testing::AssertionResult textIsAt(int row, int col, std::string_view text) {
  std::string got = textAt(row, col, static_cast<int>(text.size()));
  // textAt would read column 0 as column 1, hence the separate check on `col`. Unlike rowIs,
  // trailing blanks in `text` count here.
  if (col >= 1 && got == text) return ::testing::AssertionSuccess();
  std::ostringstream what;
  what << "row " << row << " from column " << col << " reads \"" << got << "\", expected \"" << text
       << "\"";
  return rowFailure(row, what.str());
}

// Binary mode keeps "\r\n" and the final "\x1a" as they are. A missing file reads as "", the same
// as an empty one.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A derived fixture calls this first, since `state` and the directory exist only afterwards.
void ProgramTest::SetUp() {
  oldDir_ = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "tabulon-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  ASSERT_NE(made, nullptr);
  dir_ = made;
  fs::current_path(dir_);
  ::setenv("TABULON_PRINTER", printerFile().c_str(), 1);
  resetPlatform();
  // The counter is read after the reset, so beeps() covers this test alone.
  beepsAtStart_ = console().beeps;
  state = std::make_unique<ProgramState>();
}

void ProgramTest::TearDown() {
  resetPlatform();
  // The process leaves the directory before it is deleted. The error_code overload keeps a failed
  // removal from throwing.
  fs::current_path(oldDir_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

uint64_t ProgramTest::beeps() const {
  return console().beeps - beepsAtStart_;
}

RunEnd ProgramTest::run(std::string_view keys) {
  setKeyScript(keys);
  return runOnRestOfScript();
}

// Continues with the keys still in the script. Running out of keys is an ordinary end, and `state`
// is kept, so a second run in the same test sees the names, forms and flags left by the first.
RunEnd ProgramTest::runOnRestOfScript() {
  try {
    startUp(*state);
    return RunEnd::Exit;
  } catch (const BreakExit&) {
    return RunEnd::Break;
  } catch (const ScriptExhausted&) {
    return RunEnd::WaitingForKey;
  }
}

void ProgramTest::writeDataSet(std::string_view name, std::string_view headerBytes,
                               std::string_view dataBytes, std::string_view indexBytes) {
  std::string base(name);
  writeFile(dir_ / (base + ".HDR"), headerBytes);
  writeFile(dir_ / (base + ".DTA"), dataBytes);
  writeFile(dir_ / (base + ".INX"), indexBytes);
}

}  // namespace tabulon::test
