/*
 * Runs the import with a formula file given by --fields and checks the header, data and index
 * files it writes, or the messages it refuses with. Each test writes in.csv and f.txt into its
 * working directory, calls importing and compares the result byte for byte or by a part of the
 * message. Files stay between the runs of one test, so a later run can meet the set an earlier one
 * made.
 */
#include <gtest/gtest.h>

#include "tests/data_tools.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

using ComputedFieldsTest = ProgramTest;

TEST_F(ComputedFieldsTest, FieldsFollowTheCsvsAndTakeTheirWidths) {
  writeFile("in.csv", "NAME,AMOUNT#,CUSTNO\nAnn,0.1,7\nBo,5,8\nCy,0.2,7\n");
  // The file mixes what the reader must accept: a byte order mark, CRLF line ends, a comment after
  // ";", an empty line, a width after the name and a name in brackets. Customer 7 has 0.1 + 0.2,
  // so both its records get the total 0.3.
  writeFile("f.txt",
            "\xEF\xBB\xBF; totals\r\n\r\nTOTAL# = GROUPSUM(AMOUNT#, CUSTNO)\r\n"
            "LABEL:6 = UPPER(NAME) & \"!\"\r\n  [NO.] = GROUPINDEX(CUSTNO)\r\n");
  ToolRun r = importing({"--fields", "f.txt", "--sort", "total#,NAME", "in.csv", "set"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("SET.HDR"),
            "NAME\r\n3\r\nAMOUNT#\r\n3\r\nCUSTNO\r\n1\r\nTOTAL#\r\n3\r\nLABEL\r\n6\r\nNO.\r\n1\r\n"
            "\x1a");
  // A record is its fields side by side, 3+3+1+3+6+1 characters, and one blank. Cy is the second
  // record of customer 7, so its NO. is 2.
  EXPECT_EQ(readFile("SET.DTA"), "Ann0.170.3ANN!  1 Bo 5  85  BO!   1 Cy 0.270.3CY!   2 ");
  // Sorted by the computed total (0.3 before 5), then by name.
  const std::string blanks(15, ' ');
  EXPECT_EQ(readFile("SET.INX"), blanks + "1" + blanks + "3" + blanks + "2" + "\\" + blanks);
}

TEST_F(ComputedFieldsTest, ProblemsOfTheFileAndTheValuesAllComeAtOnceAndNoSetIsWritten) {
  writeFile("in.csv", "NAME,DUE\nAnn,2027-01-05\nBo,soon\nCy,\n");
  writeFile("f.txt",
            "A = NAME &\n"
            "B = IF(DUE = \"\", \"none\", DUEE)\n"
            "C = D & \"x\"\n"
            "D = 1\n"
            "no formula here\n");
  ToolRun r = importing({"--fields", "f.txt", "in.csv", "set"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tabulon-import: f.txt, line 1, column 11: the formula ends too early\n"
            "tabulon-import:   A = NAME &\n"
            "tabulon-import:             ^\n"
            "tabulon-import: f.txt, line 5, column 16: a computed field is written NAME = "
            "FORMULA\n"
            "tabulon-import:   no formula here\n"
            "tabulon-import:                  ^\n"
            "tabulon-import: f.txt, line 2, column 26: there is no field DUEE (did you mean "
            "DUE?)\n"
            "tabulon-import:   B = IF(DUE = \"\", \"none\", DUEE)\n"
            "tabulon-import:                            ^\n"
            "tabulon-import: f.txt, line 3, column 5: D is computed on a later line; a formula "
            "uses the fields before it\n"
            "tabulon-import:   C = D & \"x\"\n"
            "tabulon-import:       ^\n");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"f.txt", "in.csv"}));

  // The same bad value twice is reported twice.
  writeFile("in.csv", "NAME,DUE\nAnn,2027-01-05\nBo,soon\nCy,\nDi,soon\n");
  writeFile("f.txt", "WHEN = TEXT(DATEVALUE(DUE), \"d. MMMM yyyy\", \"de_DE\")\nN# = NAME\n");
  r = importing({"--fields", "f.txt", "in.csv", "set"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tabulon-import: line 3, field 3 (WHEN): DATEVALUE cannot read the text \"soon\" as "
            "a date of the form yyyy-MM-dd\n"
            "tabulon-import: line 5, field 3 (WHEN): DATEVALUE cannot read the text \"soon\" as "
            "a date of the form yyyy-MM-dd\n"
            "tabulon-import: line 2, field 4 (N#): the field is numeric (#), but the formula "
            "gives the text \"Ann\"\n"
            "tabulon-import: line 3, field 4 (N#): the field is numeric (#), but the formula "
            "gives the text \"Bo\"\n"
            "tabulon-import: line 4, field 4 (N#): the field is numeric (#), but the formula "
            "gives the text \"Cy\"\n"
            "tabulon-import: line 5, field 4 (N#): the field is numeric (#), but the formula "
            "gives the text \"Di\"\n");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"f.txt", "in.csv"}));
}

TEST_F(ComputedFieldsTest, ValuesAreConvertedAndCutAsImportedValuesAre) {
  writeFile("in.csv", "NAME\nAnn\n");
  writeFile("f.txt", "PRICE:7 = TEXT(12.5, \"#,##0.00 ¤\", \"de_DE\")\n");
  ToolRun r = importing({"--fields", "f.txt", "in.csv", "set"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 2, field 2 (PRICE), character 7: the value \"12,50 €\" holds "
                       "€ (U+20AC), which code page 437 has no character for"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("hint: --replace"), std::string::npos) << r.err;
  // Replacing turns the euro sign into EUR, so the 7 characters become 9 and the width of 7 is
  // checked against the converted value. The message still quotes the value as the formula gave
  // it.
  r = importing({"--fields", "f.txt", "--replace", "in.csv", "set"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 2, field 2 (PRICE): the value \"12,50 €\" has 9 characters, "
                       "more than the field's length of 7 (--cut cuts such values)"),
            std::string::npos)
      << r.err;
  r = importing({"--fields", "f.txt", "--replace", "--cut", "in.csv", "set"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("SET.DTA"), "Ann12,50 E ");
  // Status 2 marks a usage error: the date must be written with two-digit month and day, and
  // --today is refused without --fields.
  EXPECT_EQ(importing({"--today", "2027-1-4", "--fields", "f.txt", "in.csv", "set"}).status, 2);
  EXPECT_EQ(importing({"--today", "2027-01-04", "in.csv", "set"}).status, 2);
}

TEST_F(ComputedFieldsTest, ReplacingASetNamesTheComputedFieldsThatChanged) {
  writeFile("in.csv", "NAME\nAnn\n");
  writeFile("f.txt", "TAG = \"ab\"\n");
  ASSERT_EQ(importing({"--fields", "f.txt", "in.csv", "set"}).status, 0);
  writeFile("f.txt", "TAG = \"abcde\"\n");
  // Without --force the changed width is refused and the old set stays, which is why the forced
  // run below still reports the change from 2 to 5.
  EXPECT_EQ(importing({"--fields", "f.txt", "in.csv", "set"}).status, 1);
  ToolRun r = importing({"--force", "--fields", "f.txt", "in.csv", "set"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tabulon-import: SET: field 2 TAG: was 2 wide, now 5\n");
  writeFile("f.txt", "TAG = \"abcdefg\"\n");
  // The kept length is the 5 of the set being replaced, so "abcdefg" is cut to "abcde".
  r = importing({"--force", "--keep-lengths", "--cut", "--fields", "f.txt", "in.csv", "set"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("SET.DTA"), "Annabcde ");
}

}  // namespace
}  // namespace tabulon::test
