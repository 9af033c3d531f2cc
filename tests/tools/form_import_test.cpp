// Forms kept as text: tabulon-import --form and tabulon-export --form.
#include "tools/import/form_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/data_tools.h"
#include "tests/harness.h"
#include "tools/export/form_export.h"

namespace tabulon::test {
namespace {

using FormTextTest = ProgramTest;

// A UTF-8 text with LF line ends, in a folder of code page 865: the form
// file is the program's, the program stores it unchanged, and the export
// gives the text back.
TEST_F(FormTextTest, TextBecomesTheProgramsFormAndComesBack) {
  // The lengths of the set decide the fill below. NAVN's longest value, the name, has 16
  // characters and BY's has 5, counted in characters and not in UTF-8 bytes.
  writeFile("k.csv", "NAVN,BY\nS\u00f8ren \u00d8stergaard,\u00c5rhus\n");
  // This import records 865 as the folder's page, so the form import that follows needs no
  // --codepage to write æ as 0x91 and ø as 0x9B.
  ASSERT_EQ(importing({"--codepage", "865", "k.csv", "KUNDER"}).status, 0);
  writeFile("brev.txt", "K\u00e6re |1\\\nBy: |-2\\ \u00f8st\n\n");
  ToolRun r = importing({"--form", "brev.txt", "--data-set", "KUNDER", "--fill", "BREV"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tabulon-import: BREV.FRM: 3 lines and the end line, its references checked against "
            "KUNDER\n");
  const std::string form = "K\x91re |1\\~~~~~~~~~~~~~\r\nBy: |-2\\~ \x9bst\r\n\r\n\\\r\n\x1a";
  EXPECT_EQ(readFile("BREV.FRM"), form);

  setActiveCodePage(*findCodePage(865));
  state->editor.instructionsShown = true;
  EXPECT_EQ(run("1KUNDER<Enter>BREV<Enter>SBREV<Enter>"), RunEnd::WaitingForKey);
  EXPECT_EQ(readFile("BREV.FRM"), form);

  // The exported text counts 4 lines because the end line is written out too.
  r = exporting({"--form", "BREV", "back.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tabulon-export: BREV.FRM: 4 lines\n");
  EXPECT_EQ(readFile("back.txt"), "K\u00e6re |1\\~~~~~~~~~~~~~\nBy: |-2\\~ \u00f8st\n\n\\\n");
  // Without --force an existing form is refused, so it has to go first. No --fill is given this
  // time: the exported text already carries its "~", and the bytes must come out the same.
  std::filesystem::remove("BREV.FRM");
  ASSERT_EQ(importing({"--form", "back.txt", "BREV"}).status, 0);
  EXPECT_EQ(readFile("BREV.FRM"), form);
  EXPECT_EQ(exporting({"--form", "BREV"}).out, readFile("back.txt"));
}

TEST_F(FormTextTest, WhatAFormCannotHoldIsToldByLineAndColumn) {
  writeDataSet("SET", "NAME\r\n10\r\nCITY\r\n8\r\n", "", "\\" + std::string(9, ' '));
  std::string sixtySix;
  for (int i = 0; i < 66; ++i)
    sixtySix += "line\n";
  struct Case {
    std::string text;
    std::vector<std::string> options;
    std::string message;  // "": taken
  } cases[] = {
      {std::string(76, 'x') + "\n" + std::string(77, 'y') + "\n",
       {},
       "tabulon-import: line 2, column 77: the line has 77 characters; a form line holds at most "
       "76\n"},
      {"ok\r\n5 \u20ac\r\n",
       {},
       "tabulon-import: line 2, column 3: the line holds \u20ac (U+20AC), which code page 437 has "
       "no character for\n"},
      {"ok\r\n5 \u20ac\r\n", {"--replace"}, ""},
      {"a\tb\n",
       {},
       "tabulon-import: line 1, column 2: the line holds a control character "
       "(U+0009)\n"},
      {sixtySix + "more\n", {}, "tabulon-import: line 67: a form has at most 66 lines\n"},
      {sixtySix + "\\\n", {}, ""},
      {"Dear |3\\ and |-1\\\n",
       {"--data-set", "SET"},
       "tabulon-import: line 1, column 6: |3\\ names no field of SET (2 fields): it is printed as "
       "typed\n"},
      {"K\x84re |1\\\n", {"--data-set", "SET"}, ""},  // code page 437's own bytes
  };
  for (const Case& c : cases) {
    writeFile("in.txt", c.text);
    // The cases share the form name F, and those that are taken leave F.FRM behind. Without
    // --force the next case would be refused for that reason and not for its text.
    std::vector<std::string> args = {"--form", "in.txt", "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("F");
    const ToolRun r = importing(args);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.text << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << c.text;
      // Only the start of the error text is compared, so further lines such as hints may follow
      // the message.
      EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << c.text;
    }
  }
  // The last taken: its bytes as they were, and a warning for the field
  // that overwrites the text after it.
  EXPECT_EQ(readFile("F.FRM"), "K\x84re |1\\\r\n\\\r\n\x1a");
  // The text has 67 lines, but the last is an end line and does not count towards the 66. The file
  // then holds 66 times "line" with CR LF, 396 bytes, and the 0x1A.
  writeFile("in.txt", sixtySix + "\\\n");
  ASSERT_EQ(importing({"--form", "in.txt", "--force", "F"}).status, 0);
  EXPECT_EQ(readFile("F.FRM").size(), 66 * 6 + 1u);  // no end line after 66 lines
  // One character may become several: the euro sign turns into the three letters EUR.
  writeFile("in.txt", "\u20ac\n");
  ASSERT_EQ(importing({"--form", "in.txt", "--replace", "--force", "F"}).status, 0);
  EXPECT_EQ(readFile("F.FRM"), "EUR\r\n\\\r\n\x1a");

  writeFile("in.txt", "a\n\\end\nafter\n");
  ToolRun r = importing({"--form", "in.txt", "F"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tabulon-import: the form F.FRM exists (--force replaces it)\n");
  r = importing({"--form", "in.txt", "--force", "F"});
  EXPECT_EQ(readFile("F.FRM"), "a\r\n\\end\r\n\x1a");
  EXPECT_EQ(r.err,
            "tabulon-import: note: the 1 line after the end line are left out, as the program "
            "leaves them out\n");
  // Status 2 marks options that do not go together, status 1 a refused import: --fill needs
  // --data-set, --sort does not go with a form, and --data-set needs --form.
  EXPECT_EQ(importing({"--form", "in.txt", "--fill", "F"}).status, 2);
  EXPECT_EQ(importing({"--form", "in.txt", "--sort", "A", "F"}).status, 2);
  EXPECT_EQ(importing({"--data-set", "SET", "in.csv", "X"}).status, 2);
}

TEST(FormFill, TheFillTakesTheBlanksButKeepsTheTextAfterIt) {
  FieldCatalog catalog;
  catalog.fieldCount = 3;
  // Field numbers count from 1, as in the references, so element 0 stays unused.
  catalog.fieldLength[1] = 10;
  catalog.fieldLength[2] = 3;
  catalog.fieldLength[3] = 70;
  struct Case {
    std::string line, filled;
  } cases[] = {
      {"Dear |1\\, thanks", "Dear |1\\~~~~~~~, thanks"},
      {"|1\\ from", "|1\\~~~~~~~ from"},
      {"|-1\\~~          |2\\", "|-1\\~~~~~~      |2\\"},  // the blanks take it: |2\ stays
      {"|1\\  |2\\", "|1\\~~~~~~~ |2\\"},
      {"|2\\~~~~~ |4\\ |1-\\", "|2\\~~~~~ |4\\ |1-\\~~~~~~"},  // no field 4; long fill kept
      {"\\ the end |1\\", "\\ the end |1\\"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {c.line};
    tools::ProblemList problems;
    import::fillReferences(lines, catalog, problems);
    EXPECT_EQ(lines[0], c.filled) << c.line;
    EXPECT_EQ(problems.total, 0) << c.line;
  }
  // The reference starts in column 12, so 11 characters stand before it, and 11 + 70 makes 81.
  std::vector<std::string> lines = {"1234567890 |3\\"};
  tools::ProblemList problems;
  import::fillReferences(lines, catalog, problems);
  ASSERT_EQ(problems.shown.size(), 1u);
  EXPECT_EQ(problems.shown[0],
            "line 1, column 12: |3\\ filled to the 70 characters of its field makes the line 81 "
            "characters long; a form line holds at most 76");
}

}  // namespace
}  // namespace tabulon::test
