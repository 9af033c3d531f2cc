// Runs the program from startUp in a temporary directory with scripted keys
// and reads back the screen, the beeps and the files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "program/program_state.h"

namespace tabulon::test {

// How a run ended.
enum class RunEnd { Exit, Break, WaitingForKey };

// The screen as rows of text: reverse-video spans written {r:...}, trailing
// blanks dropped; runs of empty rows folded into "[N empty]". A "^" on the
// screen is written "{^}", so that a bare "^" always means the cursor (below).
// With markCursor, the cursor's cell is written "^" if the cursor is shown.
std::string screenGrid(bool foldEmpty = true, bool markCursor = false);
std::string rowText(int row);  // the 80 characters of a row
bool isReverse(int row, int col);

// A grid indented with the code around it, as a grid whose closing line
// (the line of `)"`) holds only blanks: the blanks its rows have in common
// are taken off every row, and the closing line is dropped. A grid whose
// last line is empty is taken as it is. Blanks that start every row of the
// screen cannot be told from indentation: write such a grid unindented.
std::string dedent(std::string_view grid);

// Compares the screen with `expected`, written as screenGrid writes it (and
// indented if the test likes, see dedent); a "|" at the end of a row only
// marks where the row ends.
//
// The cursor: a grid that holds a bare "^" checks the cursor too. The "^"
// stands in the cursor's cell (in place of the character under it, which is
// then not compared), and the cursor must be shown; a grid without one does
// not look at the cursor. A real "^" on the screen is "{^}" in both.
//
//   EXPECT_SCREEN(R"(
//     Enter name of data file EXCLUDING extension: {r:^       }
//   )");
::testing::AssertionResult screenIs(std::string_view expected);
#define EXPECT_SCREEN(expected) EXPECT_TRUE(::tabulon::test::screenIs(expected))

// One row, for a test that checks a line rather than the whole screen.
// Columns count from 1, as on the screen.
std::string textAt(int row, int col, int count);  // `count` columns from `col`
// The whole row reads `text` (trailing blanks of both ignored).
::testing::AssertionResult rowIs(int row, std::string_view text);
// The row holds `text` from column `col` on (blanks in `text` included:
// "Name: " checks that the column after the colon is blank).
::testing::AssertionResult textIsAt(int row, int col, std::string_view text);
#define EXPECT_ROW(row, text) EXPECT_TRUE(::tabulon::test::rowIs(row, text))
#define ASSERT_ROW(row, text) ASSERT_TRUE(::tabulon::test::rowIs(row, text))
#define EXPECT_TEXT_AT(row, col, text) EXPECT_TRUE(::tabulon::test::textIsAt(row, col, text))
#define EXPECT_ROW_STARTS(row, text) EXPECT_TRUE(::tabulon::test::textIsAt(row, 1, text))
#define ASSERT_ROW_STARTS(row, text) ASSERT_TRUE(::tabulon::test::textIsAt(row, 1, text))

// Byte-exact file reading and writing in the test directory.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, std::string_view bytes);

// A fresh program in a fresh temporary directory (the current directory
// while the test runs).
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the program from start-up with the key script until it ends or
  // waits for a key the script does not have.
  RunEnd run(std::string_view keys);
  // Runs a new program on the keys the script has left.
  RunEnd runOnRestOfScript();

  uint64_t beeps() const;
  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path printerFile() const { return dir_ / "printer.out"; }

  // A small data set: header lines as given (name, length, ...), records
  // given as fixed-length texts, and an index of the given entries (each
  // entry's mark and number text; "\\" ends it).
  void writeDataSet(std::string_view name, std::string_view headerBytes, std::string_view dataBytes,
                    std::string_view indexBytes);

  std::unique_ptr<ProgramState> state;

 private:
  std::filesystem::path dir_;
  std::filesystem::path oldDir_;
  uint64_t beepsAtStart_ = 0;
};

}  // namespace tabulon::test
