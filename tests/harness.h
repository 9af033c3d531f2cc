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
// blanks dropped; runs of empty rows folded into "[N empty]".
std::string screenGrid(bool foldEmpty = true);
std::string rowText(int row);  // the 80 characters of a row
bool isReverse(int row, int col);

// Compares the screen with `expected`, written as screenGrid writes it; a
// "|" at the end of a row only marks where the row ends.
::testing::AssertionResult screenIs(std::string_view expected);
#define EXPECT_SCREEN(expected) EXPECT_TRUE(::tabulon::test::screenIs(expected))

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
