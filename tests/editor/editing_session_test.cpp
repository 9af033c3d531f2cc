#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

// The data set ADDR (NAME 20, CITY 15, ZIP 5); the instructions have been
// shown already unless a test says otherwise.
class EditorSessionTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    writeDataSet("ADDR", "NAME\r\n20\r\nCITY\r\n15\r\nZIP\r\n5\r\n", "", "");
    state->editor.instructionsShown = true;
  }
  // The `n` rows up to the cursor's row (a question waiting for its answer),
  // as one text without trailing blanks.
  std::string lastRows(int n) {
    std::string out;
    for (int r = cursorRow() - n + 1; r <= cursorRow(); ++r) {
      std::string t = rowText(r);
      while (!t.empty() && t.back() == ' ')
        t.pop_back();
      out += t + "\n";
    }
    return out;
  }
  std::string files() {
    std::string out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      out += n + " ";
    return out;
  }
};

constexpr const char* kOpen = "1ADDR<Enter>";
// The command prompt's row without the trailing blanks of its field.
const std::string kPrompt = "Ins,Mod,Del,List,Store,Quit,Headers or ? (I,M,D,L,S,Q,H,?):";

TEST_F(EditorSessionTest, FirstSessionShowsTheInstructionsThenTheDataSetAndFormQuestions) {
  state->editor.instructionsShown = false;
  writeFile(dir() / "LETTER.FRM", "x\r\n");
  EXPECT_EQ(run("1   NOPE<Enter>ADDR.DTA<Enter>"), RunEnd::WaitingForKey);
  EXPECT_TRUE(state->editor.instructionsShown);
  EXPECT_SCREEN(R"(
                *** CREATE/EDIT A FORM ***|
|
*** DATA FILE|
ADDR|
|
Enter name of data file EXCLUDING extension: NOPE|
Searching for header file......File not found|
|
Enter name of data file EXCLUDING extension: ADDR.DTA|
Searching for header file...|
|
*** FORM FILE|
LETTER|
|
Name of form EXCLUDING extension or ENTER for new form: {r:          }|
)");
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(state->work.dataSetName, "ADDR");
  EXPECT_EQ(state->work.catalog.fieldCount, 3);
  EXPECT_FALSE(state->editor.editingActive);

  // The second session of the run goes straight to the title.
  console().reset();
  EXPECT_EQ(run("1"), RunEnd::WaitingForKey);
  EXPECT_TEXT_AT(1, 17, "*** CREATE/EDIT A FORM ***");
}

TEST_F(EditorSessionTest, NoFormsListedGoesOnToTheFormQuestionSilently) {
  EXPECT_EQ(run(std::string(kOpen) + "<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 0u);
  EXPECT_EQ(lastRows(7), R"(Searching for header file...

*** FORM FILE

Name of form EXCLUDING extension or ENTER for new form:

)" + kPrompt + "\n");
  EXPECT_TRUE(state->editor.editingActive);
  EXPECT_EQ(state->work.formName, "");
}

TEST_F(EditorSessionTest, NewFormTypedWithTheEditingKeysIsStoredByteForByte) {
  const std::string keys = std::string(kOpen) +
                           "<Enter>"
                           // three new lines: a reference, a corrected word, the marker
                           "I1<Enter>3<Enter>"
                           "Dear |1\\<Enter>"
                           "Hello wrld<Left><Left><Left><Ins>o<Enter>"
                           "\\<Enter>"
                           // line 2 changed again, then listed
                           "m2<Enter>1<Enter><End><BS>D<Enter>"
                           "l1<Enter>"
                           "SLETTER<Enter>";
  EXPECT_EQ(run(keys), RunEnd::WaitingForKey);
  EXPECT_EQ(readFile(dir() / "LETTER.FRM"),
            "Dear |1\\" + std::string(17, '~') + "\r\nHello worlD\r\n\\\r\n\x1a");
  EXPECT_EQ(state->work.formName, "LETTER");
  EXPECT_EQ(state->work.dataSetName, "ADDR");
  EXPECT_FALSE(state->editor.editingActive);
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(beeps(), 0u);
  EXPECT_TEXT_AT(15, 19, "Enter your selection: ");
}

TEST_F(EditorSessionTest, CommandAndRangeQuestions) {
  // A key not in the list beeps (Enter too); with line 66 only 1 line is
  // accepted; List asks no number of lines.
  EXPECT_EQ(run(std::string(kOpen) + "<Enter>x<Enter>I66<Enter>2<Enter>1<Enter>z<Enter>L66<Enter>"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 3u);
  EXPECT_EQ(state->work.form.formLine[66], "z");
  EXPECT_EQ(lastRows(12), kPrompt + " I\n" + R"(Line number: 66
Number of lines: 1

66>z

)" + kPrompt + " L\n" + R"(Line number: 66

66>z

)" + kPrompt + "\n");
}

TEST_F(EditorSessionTest, QuestionMarkShowsTheInstructionsAndThePromptFollowsAtTheTop) {
  EXPECT_EQ(run(std::string(kOpen) + "<Enter>?   "), RunEnd::WaitingForKey);
  EXPECT_SCREEN(R"(
|
Ins,Mod,Del,List,Store,Quit,Headers or ? (I,M,D,L,S,Q,H,?): {r: }|
)");
}

TEST_F(EditorSessionTest, HeadersCommandListsTheCatalogue) {
  EXPECT_EQ(run(std::string(kOpen) + "<Enter>H"), RunEnd::WaitingForKey);
  EXPECT_EQ(lastRows(6), kPrompt + " H\n" + R"(
    *** HEADERS   Number-Name-Length ***
  1-NAME     -20  2-CITY     -15  3-ZIP      - 5

)" + kPrompt + "\n");
}

TEST_F(EditorSessionTest, FormFileIsLoadedCutTo76AndTheFormInMemoryIsReusedByName) {
  writeFile(dir() / "LETTER.FRM", std::string(80, 'x') + "\r\n\\end\r\n\x1a");
  state->work.form.formLine[40] = "left from before";
  EXPECT_EQ(run(std::string(kOpen) + "LETTER.FRM<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(state->work.formName, "LETTER");
  EXPECT_EQ(state->work.form.formLine[1], std::string(76, 'x'));
  EXPECT_EQ(state->work.form.formLine[2], "\\end");
  EXPECT_EQ(state->work.form.formLine[40], "");
  EXPECT_TRUE(state->editor.editingActive);

  // A form loaded for output keeps lines longer than 76. Entered by its
  // name, it is edited in memory without reading the file (there is
  // none), and the characters behind the first 76 survive the editor.
  state->work.formName = "LONG";
  state->work.form.formLine[1] = std::string(76, 'a') + "TAIL";
  EXPECT_EQ(run(std::string(kOpen) + "LONG<Enter>M1<Enter>1<Enter>Q<Enter>SLONG<Enter>"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 0u);
  EXPECT_EQ(readFile(dir() / "LONG.FRM"), "Q" + std::string(75, 'a') + "TAIL\r\n\\end\r\n\x1a");

  // After Store the stored form is reused, also when its file is gone.
  state->work.form.formLine[5] = "below the marker";
  fs::remove(dir() / "LONG.FRM");
  EXPECT_EQ(run(std::string(kOpen) + "LONG<Enter>L5<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 0u);
  EXPECT_ROW(cursorRow() - 21, " 5>below the marker");
}

TEST_F(EditorSessionTest, FormThatCannotBeOpenedAsksAgain) {
  state->work.formName = "KEPT";
  state->work.form.formLine[1] = "kept line";
  EXPECT_EQ(run(std::string(kOpen) + "MISSING<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(lastRows(4), R"(Name of form EXCLUDING extension or ENTER for new form: MISSING
...File not found

Name of form EXCLUDING extension or ENTER for new form:
)");
  EXPECT_EQ(state->work.formName, "KEPT");
  EXPECT_EQ(state->work.form.formLine[1], "kept line");
  EXPECT_FALSE(state->editor.editingActive);
}

TEST_F(EditorSessionTest, FailureWhileReadingTheFormReturnsToTheCommandPrompt) {
  writeFile(dir() / "LETTER.FRM", "line\r\n");
  state->work.formName = "KEPT";
  // The header takes two reads (its bytes, then the end); the form's first
  // read fails.
  injectFault(FaultStep::Read, 3, 57);
  EXPECT_EQ(run(std::string(kOpen) + "LETTER<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(lastRows(5), R"(Name of form EXCLUDING extension or ENTER for new form: LETTER

...Error 57 encountered on line 3940

)" + kPrompt + "\n");
  // The lines read so far stay, but they no longer go by the old name.
  EXPECT_EQ(state->work.formName, "");
  EXPECT_TRUE(state->editor.editingActive);
}

TEST_F(EditorSessionTest, DamagedHeaderFallsToTheLastResort) {
  writeFile(dir() / "ADDR.HDR", "NAME\r\n20\r\nCITY\r\n");
  EXPECT_EQ(run(std::string(kOpen) + " "), RunEnd::WaitingForKey);
  EXPECT_TEXT_AT(15, 19, "Enter your selection: ");
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(state->work.dataSetName, "");
  EXPECT_EQ(openFileCount(), 0);
}

TEST_F(EditorSessionTest, StoreNameRule) {
  ::setenv("TABULON_DRIVE_B", (dir() / "drive_b").c_str(), 1);
  fs::create_directory(dir() / "drive_b");
  struct Case {
    const char* keys;
    const char* file;
    const char* formName;
    uint64_t beeps;
  };
  // A form of one line "hi" and no marker: 66 lines.
  std::string hiForm = "hi";
  for (int i = 1; i <= 66; ++i) {
    hiForm += "\r\n";
  }
  hiForm += "\x1a";
  const Case cases[] = {
      {"ABCDEFGHI<Enter>ABCD<Enter>", "ABCD.FRM", "ABCD", 1},
      {"B:EXAMPLE1<Enter>", "drive_b/EXAMPLE1.FRM", "B:EXAMPLE1", 0},
      {"ABCDEFGH.F<Enter>", "ABCDEFGH.FRM", "ABCDEFGH", 0},
      // a data set's name stores a form beside it, never over its files
      {"ADDR.DTA<Enter>", "ADDR.FRM", "ADDR", 0},
  };
  for (const Case& c : cases) {
    console().reset();
    uint64_t before = console().beeps;
    EXPECT_EQ(run(std::string(kOpen) + "<Enter>I1<Enter>1<Enter>hi<Enter>S" + c.keys),
              RunEnd::WaitingForKey);
    EXPECT_EQ(readFile(dir() / c.file), hiForm) << c.keys;
    EXPECT_EQ(state->work.formName, c.formName);
    EXPECT_EQ(console().beeps - before, c.beeps) << c.keys;
  }
  ::unsetenv("TABULON_DRIVE_B");
  EXPECT_EQ(readFile(dir() / "ADDR.HDR"), "NAME\r\n20\r\nCITY\r\n15\r\nZIP\r\n5\r\n");
  EXPECT_EQ(readFile(dir() / "ADDR.DTA"), "");

  // The note, then the question again.
  console().reset();
  EXPECT_EQ(run(std::string(kOpen) + "<Enter>SABCDEFGHI<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(lastRows(7), R"(Name for this form EXCLUDING extension (): ABCDEFGHI

NOTE: Form names must be 8 CHARACTERS OR LESS.
      The 2 extra spaces in the input field are for an
      optional drive designator. (e.g. B:EXAMPLE1)

Name for this form EXCLUDING extension ():
)");
}

// Makes the directory refuse new files: really where permissions hold (not
// for root), else by a fault injected on the third open (the header's and
// the form's come first).
void protectDirectory(const fs::path& d, bool real) {
  if (real) {
    ::chmod(d.c_str(), 0555);
    std::string probe = (d / "probe").string();
    FILE* f = std::fopen(probe.c_str(), "w");
    if (f == nullptr) return;
    std::fclose(f);
    std::remove(probe.c_str());
    ::chmod(d.c_str(), 0755);
  }
  injectFault(FaultStep::Open, 3, 70);
}

TEST_F(EditorSessionTest, FailedStoreKeepsTheOldFileAndTheFormAndCanBeRepeated) {
  const std::string oldBytes = "old line 1\r\nold |2\\" + std::string(13, '~') + "\r\n\\\r\n\x1a";
  const std::string newBytes = "Nld line 1\r\nold |2\\" + std::string(13, '~') + "\r\n\\\r\n\x1a";
  struct Case {
    const char* what;
    // Arranges the failure; `retry`: for the run that stores again after it.
    std::function<void(bool retry)> arrange;
    const char* storeKeys;
    std::string after;  // the rows after the store question's row
    const char* retryKeys;
  };
  const Case cases[] = {
      {"disk full in the middle of the lines", [](bool) { injectFault(FaultStep::Write, 2, 61); },
       "OLD<Enter>", "\n...Disk full\n\n" + kPrompt + "\n", "SOLD<Enter>"},
      {"write-protected", [this](bool retry) { protectDirectory(dir(), !retry); }, "OLD<Enter>",
       "...Disk write protected\n\nName for this form EXCLUDING extension (OLD):\n", "OLD<Enter>"},
      {"empty name", [](bool) {}, "<Enter>",
       "...Bad file name\n\nName for this form EXCLUDING extension ():\n", "OLD<Enter>"},
  };
  const std::string keys = std::string(kOpen) + "OLD<Enter>M1<Enter>1<Enter>N<Enter>S";
  for (const Case& c : cases) {
    console().reset();
    clearFaults();
    writeFile(dir() / "OLD.FRM", oldBytes);
    state->work.formName.clear();
    c.arrange(false);
    uint64_t before = console().beeps;
    EXPECT_EQ(run(keys + c.storeKeys), RunEnd::WaitingForKey) << c.what;
    ::chmod(dir().c_str(), 0755);
    EXPECT_EQ(console().beeps - before, 1u) << c.what;
    EXPECT_EQ(lastRows(static_cast<int>(std::count(c.after.begin(), c.after.end(), '\n'))), c.after)
        << c.what;
    EXPECT_EQ(readFile(dir() / "OLD.FRM"), oldBytes) << c.what;
    EXPECT_EQ(state->work.form.formLine[1], "Nld line 1") << c.what;
    EXPECT_TRUE(state->editor.editingActive) << c.what;

    // The same again, then Store once more: the form is written whole and
    // nothing else is left on disk.
    clearFaults();
    state->work.formName.clear();
    c.arrange(true);
    EXPECT_EQ(run(keys + c.storeKeys + c.retryKeys), RunEnd::WaitingForKey) << c.what;
    EXPECT_EQ(readFile(dir() / "OLD.FRM"), newBytes) << c.what;
    EXPECT_EQ(files(), "ADDR.DTA ADDR.HDR ADDR.INX OLD.FRM ") << c.what;
    EXPECT_FALSE(state->editor.editingActive) << c.what;
  }
}

TEST_F(EditorSessionTest, QuitAnsweredNoKeepsEditingYesEmptiesNamesAndCatalogue) {
  writeFile(dir() / "OLD.FRM", "old\r\n\x1a");
  EXPECT_EQ(run(std::string(kOpen) + "OLD<Enter>I1<Enter>1<Enter>new<Enter>QN"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(lastRows(5),
            kPrompt + " Q\n\nThis form will be discarded...Do you want to quit? (Y,N): N\n\n" +
                kPrompt + "\n");
  EXPECT_EQ(state->work.form.formLine[1], "new");
  EXPECT_TRUE(state->editor.editingActive);
  EXPECT_EQ(state->work.formName, "OLD");

  EXPECT_EQ(run(std::string(kOpen) + "OLD<Enter>QxY"), RunEnd::WaitingForKey);
  EXPECT_EQ(beeps(), 1u);
  EXPECT_TEXT_AT(15, 19, "Enter your selection: ");
  EXPECT_EQ(state->work.formName, "");
  EXPECT_EQ(state->work.dataSetName, "");
  EXPECT_EQ(state->work.catalog.fieldCount, 0);
  EXPECT_EQ(state->work.catalog.fieldName[1], "");
  EXPECT_FALSE(state->editor.editingActive);
  EXPECT_EQ(openFileCount(), 0);
  EXPECT_EQ(readFile(dir() / "OLD.FRM"), "old\r\n\x1a");
}

// A pasted paragraph in the line editor: its first line is the form line, and
// the rest cannot reach the command prompt as commands (Q, then Y).
TEST_F(EditorSessionTest, PasteInTheLineEditorCannotQuitTheEditor) {
  EXPECT_EQ(run(std::string(kOpen) +
                "<Enter>I1<Enter>1<Enter><Paste>Dear Sir<Enter>Quality books since 1952, yes"
                "<Enter></Paste>"),
            RunEnd::WaitingForKey);
  EXPECT_EQ(state->work.form.formLine[1], "Dear Sir");
  EXPECT_EQ(beeps(), 1u);
  EXPECT_EQ(lastRows(1), kPrompt + "\n");
  EXPECT_TRUE(state->editor.editingActive);
}

}  // namespace
}  // namespace tabulon::test
