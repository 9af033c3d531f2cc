// A data set re-imported while the user answers an output job's questions,
// after its header was read: the job reads one generation of the set, or
// fails through the ordinary recovery; never new records with old fields.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/failure.h"
#include "platform/key_script.h"
#include "program/error_recovery.h"
#include "program/program_state.h"
#include "tests/data_tools.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

class OutputReimportTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // NAME (3) and CITY (5) of the first generation.
    writeFile("LETTER.FRM", "|1\\ |2\\~~\r\n\\\r\n\x1a");
    state->editor.instructionsShown = true;
    reimport("NAME,CITY\nAnn,Paris\nBob,Rome\n");
  }
  void reimport(const std::string& csv) {
    writeFile("in.csv", csv);
    ToolRun r = importing({"--force", "--sort", "NAME", "in.csv", "ADDR"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Goes on from `screen` with the state as it stands, failures handed to
  // the recovery as the program does, until the script runs out.
  RunEnd resume(EntryPoint screen, std::string_view keys) {
    setKeyScript(keys);
    try {
      while (screen != EntryPoint::Exit) {
        try {
          screen = runEntryPoint(*state, screen);
        } catch (const Failure& f) {
          screen = recoverFrom(*state, f);
        }
      }
      return RunEnd::Exit;
    } catch (const ScriptExhausted&) {
      return RunEnd::WaitingForKey;
    }
  }
};

// The keys up to the question at which the set is re-imported, the screen
// that question belongs to and the keys after it.
struct Reimport {
  const char* what;
  std::string before;
  EntryPoint at;
  std::string after;
  const char* csv;  // the new generation
  const char* printFile;
  const char* shown;  // the summary or the failure's message
};

void PrintTo(const Reimport& r, std::ostream* os) {
  *os << r.what;
}

class OutputReimportCase : public OutputReimportTest,
                           public ::testing::WithParamInterface<Reimport> {};

TEST_P(OutputReimportCase, TheJobReadsOneGenerationOrFails) {
  const Reimport& c = GetParam();
  ASSERT_EQ(run(c.before), RunEnd::WaitingForKey);
  reimport(c.csv);
  ASSERT_EQ(resume(c.at, c.after), RunEnd::WaitingForKey);
  EXPECT_EQ(readFile("OUT.PRF"), c.printFile);
  EXPECT_NE(screenGrid().find(c.shown), std::string::npos) << screenGrid();
}

const std::string kToPrintFile = "2ADDR<Enter>LETTER<Enter>d";
const std::string kRun = "OUT<Enter>a";
// The header read by the editor: the output job does not read it again.
const std::string kEditThenMenu = "1ADDR<Enter>LETTER<Enter>SLETTER<Enter>";
const char* const kOtherLayout = "NAME,CITY\nAnnabel,Paris\n";
const char* const kRefused = "...Error 75 encountered on line 7670";

INSTANTIATE_TEST_SUITE_P(
    , OutputReimportCase,
    ::testing::Values(Reimport{"same layout: the new records in the new order", kToPrintFile,
                               EntryPoint::PrintFileQuestion, kRun,
                               "NAME,CITY\nDan,Lyon\nCyd,Turin\n", "Cyd Turin\r\nDan Lyon \r\n\x1a",
                               "*** Printed 2  of  2  records."},
                      Reimport{"another layout", kToPrintFile, EntryPoint::PrintFileQuestion, kRun,
                               kOtherLayout, "", kRefused},
                      Reimport{"same layout, header read by the editor", kEditThenMenu,
                               EntryPoint::MainMenu, kToPrintFile + kRun, "NAME,CITY\nDan,Lyons\n",
                               "Dan Lyons\r\n\x1a", "*** Printed 1  of  1  records."},
                      Reimport{"another layout, header read by the editor", kEditThenMenu,
                               EntryPoint::MainMenu, kToPrintFile + kRun, kOtherLayout, "",
                               kRefused}));

}  // namespace
}  // namespace tabulon::test
