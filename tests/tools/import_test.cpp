/*
 * Checks the CSV import layer by layer: the parser, the conversion to a code page, the
 * decimal-comma reader, then the whole command with its files, messages and exit status. The
 * command tests write a CSV into the test's folder, run the importer and compare the bytes of the
 * .HDR, .DTA and .INX files, or read the set back through the program's own readers. Messages are
 * mostly compared word for word, so a changed wording has to be changed here too. The last part
 * works on copies of the bundled examples and merges their forms through the program itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "platform/files.h"
#include "tests/data_tools.h"
#include "tests/harness.h"
#include "tools/import/code_page_conversion.h"
#include "tools/import/csv_parser.h"
#include "tools/import/decimal_comma.h"
#include "tools/import/import_command.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;
using namespace tabulon::import;
using Rows = std::vector<std::vector<std::string>>;

// Keeps the values alone, so that a whole table can be compared at once; line numbers and cut
// marks have tests of their own.
Rows rowsOf(const CsvText& csv) {
  Rows rows;
  for (const CsvRow& r : csv.rows)
    rows.push_back(r.values);
  return rows;
}

// Turns a refusal into its message. The fixed text for accepted input makes a comparison fail
// readably when the parser lets broken text through.
std::string refusalOf(std::string_view csv) {
  try {
    parseCsv(csv);
  } catch (const ImportError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(CsvParse, QuotingSeparatorsAndLineEnds) {
  struct Case {
    const char* text;
    // The separator the parser has to find by itself. Text without a candidate, even an empty
    // text, counts as comma-separated.
    char separator;
    Rows rows;
  } cases[] = {
      {"A,B\r\n1,2\r\n", ',', {{"A", "B"}, {"1", "2"}}},
      {"A,B\n1,2", ',', {{"A", "B"}, {"1", "2"}}},
      {"A,B\r1,2\r", ',', {{"A", "B"}, {"1", "2"}}},
      {"\xEF\xBB\xBF"
       "A;B\r\n1;2\r\n",
       ';',
       {{"A", "B"}, {"1", "2"}}},
      {"A\tB\tC;D\n1\t2;3\n", '\t', {{"A", "B", "C;D"}, {"1", "2;3"}}},
      // Separators inside quotes do not count for the detection.
      {"\"A,B,C\";D\n1;2\n", ';', {{"A,B,C", "D"}, {"1", "2"}}},
      {"A,B\n\"x, y\",\"say \"\"hi\"\"\"\n", ',', {{"A", "B"}, {"x, y", "say \"hi\""}}},
      {"A,B\n\"\",\n,\n", ',', {{"A", "B"}, {"", ""}, {"", ""}}},
      // Fewer values than fields; an unquoted quote is a character.
      {"A,B,C\n5\" disk\n", ',', {{"A", "B", "C"}, {"5\" disk"}}},
      // Empty lines are no rows; a line break inside quotes stays in the value.
      {"A\n\n\r\nx\n\"two\r\nlines\"\n\n", ',', {{"A"}, {"x"}, {"two\r\nlines"}}},
      {"ONLY\n", ',', {{"ONLY"}}},
      {"", ',', {}},
  };
  for (const Case& c : cases) {
    CsvText csv = parseCsv(c.text);
    EXPECT_EQ(csv.separator, c.separator) << c.text;
    EXPECT_EQ(rowsOf(csv), c.rows) << c.text;
  }
}

TEST(CsvParse, RowsKnowTheLineTheyStartOn) {
  CsvText csv = parseCsv("A,B\r\n\r\n1,\"x\ny\"\r\n2,z\r\n");
  ASSERT_EQ(csv.rows.size(), 3u);
  EXPECT_EQ(csv.rows[0].line, 1);
  EXPECT_EQ(csv.rows[1].line, 3);
  EXPECT_EQ(csv.rows[2].line, 5);
}

TEST(CsvParse, AValueIsKeptUpToItsLimitAndMarkedWhereCut) {
  struct Case {
    const char* text;
    std::string value;
    bool cut;
  } cases[] = {
      {"abc,x\n", "abc", false},
      {"abcd,x\n", "abc", true},
      {"\"abcd\",x\n", "abc", true},
      {"\"ab\"\"\",x\n", "ab\"", false},
      // A doubled quote past the limit is cut like any other character.
      {"\"abc\"\"\",x\n", "abc", true},
  };
  for (const Case& c : cases) {
    ProblemList problems;
    std::vector<CsvRow> rows;
    // The parser hands over each row by reference through this callback, so the test copies it.
    CsvParser parser([&](CsvRow& row) { rows.push_back(row); }, problems);
    // The limit has to be set before the first feed. It counts the value without its quoting:
    // "ab""" in the file is ab" with 3 bytes and just fits.
    parser.maxValueBytes = 3;
    parser.feed(c.text);
    parser.finish();
    ASSERT_EQ(rows.size(), 1u) << c.text;
    EXPECT_EQ(rows[0].values, (std::vector<std::string>{c.value, "x"})) << c.text;
    // The flag belongs to one value, so the x after a cut value stays unmarked. Cutting is not
    // reported as a problem by the parser; the flag leaves that decision to the caller.
    EXPECT_EQ(rows[0].overlong, (std::vector<bool>{c.cut, false})) << c.text;
    EXPECT_EQ(problems.total, 0) << c.text;
  }
}

TEST(CsvParse, RefusesBrokenQuotingAndZeroBytes) {
  // An open quote swallows the rest of the file, so the message names the place where the value
  // began, which is where a user has to look.
  EXPECT_EQ(refusalOf("A,B\n1,\"open\n"),
            "line 2, field 2: the quoted value is not closed before the end of the file");
  EXPECT_EQ(refusalOf("A,B\n\"x\"y,2\n"),
            "line 2, field 1: text after the closing quote (write a quote inside a quoted value "
            "as \"\")");
  EXPECT_EQ(refusalOf(std::string_view("A,B\n\"x\"\r\nA\0,\0", 12)),
            "line 3: the file holds a 0 byte, so it is no text file (UTF-16 text needs a byte "
            "order mark, or --from UTF-16LE or UTF-16BE)");
}

TEST(CodePageConversion, ConvertsWhatThePageHasAndNamesTheRest) {
  struct Case {
    std::string utf8;
    std::string bytes;     // when converted
    std::string problem;   // when refused
    // Counted from 1 in characters, not bytes, and 0 when the text was converted. In invalid UTF-8
    // the position is that of the first byte of the broken sequence: in caf\xe9 it is 4.
    size_t character = 0;  // where
    // Most cases use 437; the others name their page, because the same character can have another
    // byte or none there. The euro sign is 0xD5 in 858 and missing in 850.
    int page = 437;
  } cases[] = {
      {"Plain ~ASCII| \\ 0-9", "Plain ~ASCII| \\ 0-9", ""},
      {"Muñoz é ü ß £ ½ ░ α", "Mu\xa4oz \x82 \x81 \xe1 \x9c \xab \xb0 \xe0", ""},
      {"", "", ""},
      {"a\tb", "", "holds a control character (U+0009)", 2},
      {"a\rb", "", "holds a line break", 2},
      {"a\nb", "", "holds a line break", 2},
      {"a\x7f", "", "holds a control character (U+007F)", 2},
      {"\xc2\x85", "", "holds a line break", 1},
      {"\xc2\x9b", "", "holds a control character (U+009B)", 1},
      {std::string("a\0b", 3), "", "holds a control character (U+0000)", 2},
      {"5 \xe2\x82\xac", "",
       "holds \xe2\x82\xac (U+20AC), which code page 437 has no character for", 3},
      {"\xe2\x98\xba", "", "holds \xe2\x98\xba (U+263A), which code page 437 has no character for",
       1},
      // A character that reorders text is named, never written.
      {"ab\xe2\x80\xae", "", "holds U+202E, which code page 437 has no character for", 3},
      {"caf\xe9", "", "is not valid UTF-8 (byte 0xE9)", 4},           // Latin-1
      {"\xc3", "", "is not valid UTF-8 (byte 0xC3)", 1},              // cut short
      {"\xc0\xa9", "", "is not valid UTF-8 (byte 0xC0)", 1},          // over-long form
      {"\xed\xa0\x80", "", "is not valid UTF-8 (byte 0xED)", 1},      // surrogate
      {"\xf4\x90\x80\x80", "", "is not valid UTF-8 (byte 0xF4)", 1},  // past U+10FFFF
      {"\xe2\x82x", "", "is not valid UTF-8 (byte 0xE2)", 1},
      // The other pages: their own letters, and 437's where they differ.
      {"S\xc3\xb8ren \xc3\x98stergaard", "S\x9bren \x9dstergaard", "", 0, 865},
      {"\xc5\x81\xc3\xb3"
       "d\xc5\xba Wroc\xc5\x82"
       "aw",
       "\x9d\xa2"
       "d\xab Wroc\x88"
       "aw",
       "", 0, 852},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\x8f\xe0\xa8", "", 0, 866},
      {"5 \xe2\x82\xac", "5 \xd5", "", 0, 858},
      {"5 \xe2\x82\xac", "",
       "holds \xe2\x82\xac (U+20AC), which code page 850 has no character for", 3, 850},
      {"\xc2\xa5", "", "holds \xc2\xa5 (U+00A5), which code page 852 has no character for", 1, 852},
  };
  for (const Case& c : cases) {
    CodePageText t = toCodePage(*findCodePage(c.page), c.utf8);
    EXPECT_EQ(t.problem, c.problem) << c.utf8;
    EXPECT_EQ(t.character, c.character) << c.utf8;
    // The bytes are compared only for text that converts; for a refused one the problem and its
    // position are what counts.
    if (c.problem.empty()) {
      EXPECT_EQ(t.bytes, c.bytes) << c.utf8;
    }
  }
}

using ImportTest = ProgramTest;

TEST_F(ImportTest, WritesTheThreeFilesByteForByte) {
  writeFile("in.csv", "NAME,QTY#\r\nAnn,7\r\n\"Bo, B\",12\r\n");
  ToolRun r = importing({"in.csv", "set"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tabulon-import: SET: 2 records, 2 fields, record length 8\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile("SET.HDR"), "NAME\r\n5\r\nQTY#\r\n2\r\n\x1a");
  EXPECT_EQ(readFile("SET.DTA"), "Ann  7  Bo, B12 ");
  EXPECT_EQ(readFile("SET.INX"), std::string("       1") + "       2" + "\\       ");
  // The complete list of files also shows that the name "set" was raised to capitals and that no
  // temporary file or settings file is left in the folder.
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"SET.DTA", "SET.HDR", "SET.INX", "in.csv"}));
}

// A folder takes one code page: recorded by the first --codepage, kept by
// the imports after it, and refused to a second one while it holds data.
TEST_F(ImportTest, TheFolderKeepsOneCodePage) {
  writeFile("dk.csv", "NAME\nS\u00f8ren \u00d8stergaard\n");
  writeFile("pl.csv", "NAME\n\u0141\u00f3d\u017a\n");
  // 437 is the folder without a settings file, as always.
  EXPECT_EQ(importing({"--codepage", "437", "dk.csv", "A"}).status, 1);
  // --replace writes ø and Ø as o and O, the nearest letters 437 has. The stored record is the 16
  // characters and the closing blank.
  EXPECT_EQ(importing({"--codepage", "437", "--replace", "dk.csv", "A"}).status, 0);
  EXPECT_EQ(readFile("A.DTA"), "Soren Ostergaard ");
  // Page 437 is what a folder without settings means, so nothing is recorded for it.
  EXPECT_FALSE(std::filesystem::exists("TABULON.CFG"));

  // Set A already holds bytes of page 437. Recording 865 now would make the program read them as
  // other characters, so the import is refused, with the set that stands in the way named.
  ToolRun r = importing({"--codepage", "865", "dk.csv", "B"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tabulon-import: --codepage 865: the folder \".\" holds data sets or forms of code "
            "page 437 (A), and a folder has one code page: import into another folder\n");
  // The set being replaced does not hold the folder to its page.
  r = importing({"--codepage", "865", "--force", "dk.csv", "A"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("A.DTA"), "S\x9bren \x9dstergaard ");
  EXPECT_EQ(readFile("TABULON.CFG"),
            "# Tabulon: the code page of this folder's data sets and forms\ncodepage = 865\n");
  // Without --codepage the folder's recorded page applies, so B gets the same bytes as A.
  ASSERT_EQ(importing({"dk.csv", "B"}).status, 0);  // the folder's page
  EXPECT_EQ(readFile("B.DTA"), readFile("A.DTA"));
  r = importing({"--codepage", "852", "pl.csv", "C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds data sets or forms of code page 865 (A, B)"), std::string::npos);
  // Without the option the Polish text meets the folder's page 865, which has no Ł. The refusal is
  // now about a character and no longer about the folder.
  r = importing({"pl.csv", "C"});
  EXPECT_NE(r.err.find("which code page 865 has no character for"), std::string::npos) << r.err;

  r = exporting({"A"});
  EXPECT_EQ(r.out, "NAME\r\nS\u00f8ren \u00d8stergaard\r\n");
  ::setenv("TABULON_CODEPAGE", "437", 1);  // for a run, over the folder's
  // The stored bytes stay the same and are only read differently: 0x9B and 0x9D are ø and Ø in 865
  // but ¢ and ¥ in 437.
  r = exporting({"A"});
  EXPECT_EQ(r.out, "NAME\r\nS\u00a2ren \u00a5stergaard\r\n");
  ::setenv("TABULON_CODEPAGE", "999", 1);
  r = exporting({"A"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("TABULON_CODEPAGE=999 is none of the code pages"), std::string::npos);
  ::unsetenv("TABULON_CODEPAGE");

  // An unknown page on the command line is a usage error with status 2, whereas the same mistake
  // in the environment variable above gives status 1.
  r = importing({"--codepage", "851", "pl.csv", "C"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--codepage: 851 is none of the code pages 437, 850, 852, 857, 858, 865, "
                       "866"),
            std::string::npos);
}

// A field without any value still gets length 1, as 0 is not a valid length. The data file exists
// but is empty, and the index consists of its end entry alone.
TEST_F(ImportTest, ALoneHeaderRowMakesAnEmptySet) {
  writeFile("in.csv", "A,B\n");
  EXPECT_EQ(importing({"in.csv", "E"}).status, 0);
  EXPECT_EQ(readFile("E.HDR"), "A\r\n1\r\nB\r\n1\r\n\x1a");
  EXPECT_EQ(readFile("E.DTA"), "");
  EXPECT_EQ(readFile("E.INX"), "\\       ");
}

// Reads a data set back with the program's own readers: per record, the
// values as the data file holds them.
Rows readBack(const std::string& name, FieldCatalog& catalog) {
  TextFile header = TextFile::openForInput(name + ".HDR", 1);
  std::string dataSetName;
  // The header has to be loaded first, because opening the data and index files takes the field
  // layout from the catalog.
  catalog.load(header, name, dataSetName, kLocHeaderRead);
  header.close(1);
  DataFile data;
  DataRecord record;
  data.open(name + ".DTA", catalog, record, kLocRunOpenData, kLocRunDataLayout);
  IndexFile index;
  index.open(name + ".INX", catalog.fieldCount, kLocRunOpenIndex);
  Rows rows;
  for (long long e = 1;; ++e) {
    IndexEntry entry = index.readEntry(e, 1);
    if (entry.mark == '\\') break;
    EXPECT_EQ(entry.mark, ' ');
    // The importer numbers the index in the order of the file, so entry e must point to record e.
    EXPECT_EQ(entry.recordNumber, e);
    data.readRecord(entry.recordNumber, record, 1);
    // The same record object is filled again in the next round, so its values are kept as strings
    // of their own.
    std::vector<std::string> values;
    for (int f = 1; f <= catalog.fieldCount; ++f)
      values.emplace_back(record.value(f));
    rows.push_back(values);
  }
  // The data and index files are still open here. Closing them lets the calling test import over
  // the same set afterwards.
  closeAllFiles(1);
  return rows;
}

// Removes the blanks that pad a value to its field's length. Blanks that ended the original value
// go with them, so expected values must not end in one.
std::string trimmedRight(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

TEST_F(ImportTest, TheProgramReadsBackWhatTheCsvHeld) {
  // The text combines what can go wrong on the way: a byte order mark, semicolons, blanks around
  // field names, a separator and doubled quotes inside values, and a row with fewer values than
  // fields. Names lose their outer blanks, while values keep theirs, as "   Ann" shows.
  writeFile("in.csv",
            "\xEF\xBB\xBF"
            "Name ; Ort;BETRAG# \r\n"
            "\"Muñoz; José\";Köln;12.50\r\n"
            ";\"Zürich \"\"Alt\"\"\"\r\n"
            "   Ann;;-3\r\n");
  // The directory part of the name must exist even though "sub/.." leads back to the same folder.
  // Once sub is there, the set lands in the current folder as RT.
  ASSERT_EQ(importing({"in.csv", "sub/../rt"}).status, 1);  // no such directory
  fs::create_directories("sub");
  ToolRun r = importing({"in.csv", "sub/../rt"});
  ASSERT_EQ(r.status, 0) << r.err;
  FieldCatalog catalog;
  Rows rows = readBack("RT", catalog);
  ASSERT_EQ(catalog.fieldCount, 3);
  EXPECT_EQ(catalog.fieldName[1], "Name");
  EXPECT_EQ(catalog.fieldName[2], "Ort");
  EXPECT_EQ(catalog.fieldName[3], "BETRAG#");
  EXPECT_TRUE(catalog.isNumeric(3));
  // Lengths count the stored bytes of the code page, one for each character: "Muñoz; José" is 11,
  // although it has 13 bytes in UTF-8. The record length 29 is 11 + 12 + 5 and one blank.
  EXPECT_EQ(catalog.fieldLength[1], 11);
  EXPECT_EQ(catalog.fieldLength[2], 12);
  EXPECT_EQ(catalog.fieldLength[3], 5);
  EXPECT_EQ(catalog.recordLength, 29);
  Rows want = {{"Mu\xa4oz; Jos\x82", "K\x94ln", "12.50"},
               {"", "Z\x81rich \"Alt\"", ""},
               {"   Ann", "", "-3"}};
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t f = 0; f < 3; ++f) {
      // Each value comes back at the full width of its field. The catalog counts fields from 1 and
      // the row from 0, hence f + 1.
      EXPECT_EQ(rows[i][f].size(), static_cast<size_t>(catalog.fieldLength[f + 1]));
      EXPECT_EQ(trimmedRight(rows[i][f]), want[i][f]) << i << "," << f;
    }
  }
}

TEST_F(ImportTest, RefusalsNameTheLineAndTheFieldAndLeaveNoFile) {
  std::string manyFields, manyValues;
  // One field more than the 41 a data set can have.
  for (int i = 1; i <= 42; ++i)
    manyFields += (i > 1 ? "," : "") + std::string("F") + std::to_string(i);
  std::string tooManyRecords = "N\n";
  for (int i = 0; i < 10000; ++i)
    tooManyRecords += "x\n";
  struct Case {
    std::string csv;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"NAME,CITY\nAnn,Leeds\nBob,Huddersfield\n",
       {"--lengths", "5,10"},
       "line 3, field 2 (CITY): the value has 12 characters, more than the field's length of 10 "
       "(--cut cuts such values)"},
      {"A,B\n1,2,3\n", {}, "line 2: 3 values, but the header row names 2 fields"},
      {manyFields + "\n", {}, "line 1: 42 fields; a data set has at most 41"},
      {tooManyRecords, {}, "line 10001: more than 9999 records; an index can number at most 9999"},
      {"A, ,C\n", {}, "line 1, field 2: the field has no name"},
      // A trailing unnamed field is refused once a row has a value there.
      {"A,\n1,x\n",
       {},
       "line 1, field 2: the field has no name\ntabulon-import: hint: the header row ends in a "
       "separator, but line 2, field 2 has a value: name that field in the header row, or "
       "remove its values"},
      {"N;BETRAG#\na;-5\nb;1.234,56\nc;12,50\n",
       {},
       "field 2 (BETRAG#): the values are written with a decimal comma (such as \"1.234,56\" at "
       "line 3), which a numeric field reads wrongly\ntabulon-import: hint: --decimal-comma "
       "stores such values with a point (1.234,56 as 1234.56); a field name without # keeps "
       "them as text"},
      {"N;BETRAG#\na;12,50\nb;3.75\nc;x\xe9\n",
       {"--decimal-comma"},
       "line 3, field 2 (BETRAG#), character 2: the value is no number written with a decimal "
       "comma (such as 1.234,56 or -5,00)\ntabulon-import: line 4, field 2 (BETRAG#), character "
       "2: the value is not valid UTF-8 (byte 0xE9)\ntabulon-import: hint: the file may not be "
       "UTF-8; --from names its encoding (such as --from WINDOWS-1252)"},
      {"A,B\xe2\x82\xac\n",
       {},
       "line 1, field 2, character 2: the field name holds \xe2\x82\xac (U+20AC), which code page "
       "437 has no character for\ntabulon-import: hint: --replace writes such characters as the "
       "nearest ones code page 437 has"},
      {std::string(256, 'N') + "\n",
       {},
       "line 1, field 1: the field name is longer than 255 characters"},
      {"A,B\n1,\"a\nb\"\n",
       {},
       "line 2, field 2 (B), character 2: the value holds a line break\ntabulon-import: hint: "
       "--join-lines makes a line break inside a value one blank"},
      {"A,B\n1,caf\xe9\n",
       {},
       "line 2, field 2 (B), character 4: the value is not valid UTF-8 (byte "
       "0xE9)\ntabulon-import: "
       "hint: the file may not be UTF-8; --from names its encoding (such as --from WINDOWS-1252)"},
      // Both problems in one run; the character that would reorder the line
      // is named, also in the name as written.
      {"N\xe2\x80\xaeX\n\x01\n",
       {},
       "line 1, field 1, character 2: the field name holds U+202E, which code page 437 has no "
       "character for\ntabulon-import: line 2, field 1 (NU+202EX), character 1: the value holds a "
       "control character (U+0001)\ntabulon-import: hint: --replace writes such characters as the "
       "nearest ones code page 437 has"},
      {"A,B\n1,2\n",
       {"--lengths", "3"},
       "--lengths gives 1 lengths, but the header row names 2 fields"},
      {"A,B\n1,2\n", {"--lengths", "3,0"}, "--lengths: \"0\" is no length from 1 to 32766"},
      {"A,B\n1,2\n", {"--lengths", "3,x"}, "--lengths: \"x\" is no length from 1 to 32766"},
      {"A,B\n1,2\n", {"--lengths", "3,32767"}, "--lengths: \"32767\" is no length from 1 to 32766"},
      {"A,B\n1,2\n",
       {"--lengths", "16383,16384"},
       "the field lengths add up to 32767; a record holds at most 32766 characters (its length, "
       "the "
       "sum + 1, is a 16-bit number)"},
      {"", {}, "the file has no header row"},
  };
  // The cases run in one folder, each overwriting in.csv. A file left behind by one refusal would
  // therefore show up in the list of files at once.
  for (const Case& c : cases) {
    writeFile("in.csv", c.csv);
    std::vector<std::string> args = c.options;
    args.push_back("in.csv");
    args.push_back("SET");
    ToolRun r = importing(args);
    EXPECT_EQ(r.status, 1) << c.message;
    // The whole error text is compared, so a case also fixes that several problems are told in one
    // run, in which order, and that the hint comes once at the end.
    EXPECT_EQ(r.err, "tabulon-import: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesHere(), std::vector<std::string>{"in.csv"}) << c.message;
  }
}

// The refused names are, in order: nine characters, an extension, a blank, an empty name, a
// directory without a name, a character outside the list, a letter that page 437 does not have,
// and invalid UTF-8.
TEST_F(ImportTest, DataSetNamesMustBeDosNames) {
  writeFile("in.csv", "A\n1\n");
  for (const char* bad :
       {"NINECHARS", "a.dta", "sp ace", "", "dir/", "ab*", "a\xe2\x82\xac", "caf\xe9"}) {
    ToolRun r = importing({"in.csv", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("is no data set name: 1 to 8 letters, digits or !#$%&'()-@^_`{}~, "
                         "without extension"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(filesHere(), std::vector<std::string>{"in.csv"});
  fs::create_directory("drive");
  // The variable stands for drive Q: of the program, so that the name "q:ON" has a folder to go
  // to. It is removed again below, because the environment outlives the test.
  setenv("TABULON_DRIVE_Q", (dir() / "drive").c_str(), 1);
  for (const char* good : {"EIGHTCHR", "a-b_c!~", "{x}",
                           "\xc3\xbc"
                           "ber",
                           "q:ON"}) {
    EXPECT_EQ(importing({"in.csv", good}).status, 0) << good;
  }
  unsetenv("TABULON_DRIVE_Q");
  // ASCII letters are raised to capitals, the others are not: ü stays 0x81 in the name checked
  // below, while "ber" becomes BER.
  EXPECT_TRUE(fs::exists("A-B_C!~.DTA"));
  EXPECT_TRUE(fs::exists("{X}.INX"));
  // Letters beyond ASCII are the code page 437 bytes the program's typed
  // names are made of.
  EXPECT_TRUE(
      fs::exists("\x81"
                 "BER.HDR"));
  EXPECT_TRUE(fs::exists("drive/ON.DTA"));
}

TEST(DecimalComma, ReadsGroupedNumbersAndNamesTheFirstCharacterThatDoesNotFit) {
  struct Case {
    std::string written;
    // Only the grouping marks go and the comma becomes a point; a sign and outer blanks stay, so "
    // 1 234,5 " gives " 1234.5 ".
    std::string withPoint;  // empty: no number
    // The first character that does not fit, counted from 1, or 0 for a number. In "3.75" it is
    // the point at 2, since fewer than three digits follow it; in "1.2345" it is the fourth digit
    // of the group at 6. For "12," it is the comma itself, as no fraction follows.
    size_t character;
  } cases[] = {
      {"1.234,56", "1234.56", 0},
      {"-5,00", "-5.00", 0},
      {"+7", "+7", 0},
      {"1.234.567", "1234567", 0},
      {" 1 234,5 ", " 1234.5 ", 0},
      {"1\u00a0234,5", "1234.5", 0},
      {"12\u202f345", "12345", 0},
      {"3.75", "", 2},       // a point number: the group is short
      {"1234.567", "", 5},   // a group after more than three digits
      {"1.2345", "", 6},     // a group of four
      {"1.234 567", "", 6},  // two kinds of grouping
      {"12,", "", 3},        // a comma without fraction
      {",5", "", 1},
      {"1,2,3", "", 4},
      {"12 EUR", "", 4},
      {"1e3", "", 2},
  };
  for (const Case& c : cases) {
    DecimalCommaNumber n = import::readDecimalComma(c.written);
    EXPECT_EQ(n.number, !c.withPoint.empty()) << c.written;
    EXPECT_EQ(n.withPoint, c.withPoint) << c.written;
    EXPECT_EQ(n.character, c.character) << c.written;
  }
}

TEST_F(ImportTest, DecimalCommaValuesAreStoredWithAPointInNumericFieldsOnly) {
  writeFile("in.csv", "NAME;BETRAG#;NOTE\nAnn;-5,00;1,5\nBob;1.234,56;\nCy;;x\nDee;999,99\n");
  ToolRun r = importing({"--decimal-comma", "in.csv", "PAY"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  FieldCatalog catalog;
  Rows rows = readBack("PAY", catalog);
  // The length is taken from the converted value: without its grouping point "1.234,56" needs 7
  // characters and not 8.
  EXPECT_EQ(catalog.fieldLength[2], 7);  // "1234.56", not "1.234,56"
  ASSERT_EQ(rows.size(), 4u);
  const char* want[] = {"-5.00", "1234.56", "", "999.99"};
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(trimmedRight(rows[i][1]), want[i]);
  // NOTE has no # at its end and is no numeric field, so its comma stays even with the option.
  EXPECT_EQ(trimmedRight(rows[0][2]), "1,5");

  // Only a column that is wholly decimal-comma numbers is refused without
  // the option; anything else is stored as today.
  struct Case {
    const char* values;
    bool refused;
  } cases[] = {
      {"a;12,50\nb;-1\n", true},
      {"a;12,50\nb;n/a\n", false},
      {"a;1.5\nb;2\n", false},
      {"a;1.234\nb;5\n", false},  // no comma: nothing says which reading is meant
  };
  for (const Case& c : cases) {
    writeFile("in.csv", std::string("K;N#\n") + c.values);
    // --force is needed because an accepted case leaves the set CASE behind for the next one.
    ToolRun plain = importing({"--force", "in.csv", "CASE"});
    EXPECT_EQ(plain.status, c.refused ? 1 : 0) << c.values << plain.err;
  }
}

TEST_F(ImportTest, AnEmptyTrailingUnnamedFieldIsLeftOutWithANote) {
  struct Case {
    std::string csv;
    std::vector<std::string> options;
    // The number of fields that remain in the data set, without the unnamed ones at the end.
    int fields;
    std::string note;
  } cases[] = {
      {"A,\n", {}, 1, "field 2 is"},
      {"A;B;;\r\n1;2;;\r\n3\r\n", {}, 2, "fields 3 to 4 are"},
      // --lengths may leave the unnamed fields out or name them.
      {"A,B,\n1,2,\n", {"--lengths", "3,4"}, 2, "field 3 is"},
      {"A,B,\n1,2,\n", {"--lengths", "3,4,9"}, 2, "field 3 is"},
  };
  for (const Case& c : cases) {
    writeFile("in.csv", c.csv);
    std::vector<std::string> args = c.options;
    args.push_back("in.csv");
    // The position of the case in the table makes the name, T0 to T3, so the cases do not replace
    // each other's sets. It is a difference of addresses, which works only while c is a reference
    // into the array.
    args.push_back("T" + std::to_string(&c - cases));
    ToolRun r = importing(args);
    ASSERT_EQ(r.status, 0) << c.csv << r.err;
    EXPECT_EQ(r.err,
              "tabulon-import: note: the header row ends in a separator; the empty unnamed " +
                  c.note + " left out\n");
    FieldCatalog catalog;
    Rows rows = readBack("T" + std::to_string(&c - cases), catalog);
    EXPECT_EQ(catalog.fieldCount, c.fields) << c.csv;
    for (const auto& row : rows)
      EXPECT_EQ(row.size(), static_cast<size_t>(catalog.fieldCount));
  }
  // T3 is the case with --lengths 3,4,9. The 4 stays with field B, although its value needs one
  // character, and the 9 goes with the field that is left out.
  FieldCatalog catalog;
  readBack("T3", catalog);
  EXPECT_EQ(catalog.fieldLength[2], 4);
}

// With the lengths 4 and 2 Annabel, Christopher and 333 are cut, which makes the three values of
// the warning; Bo and 22 fit. The message names only the first place. Each record is 4 + 2 + 1 = 7
// bytes.
TEST_F(ImportTest, CutShortensOverLongValuesWithAWarning) {
  writeFile("in.csv", "NAME,N#\nAnnabel,1\nBo,22\nChristopher,333\n");
  ToolRun r = importing({"--cut", "--lengths=4,2", "in.csv", "C"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "tabulon-import: warning: 3 values cut to the field's length (the first at line 2, "
            "field 1 (NAME))\n");
  EXPECT_EQ(readFile("C.DTA"), "Anna1  Bo  22 Chri33 ");
}

TEST_F(ImportTest, AnExistingSetIsReplacedOnlyWithForce) {
  writeFile("in.csv", "A\nnew\n");
  // A single one of the three files is enough for the set to count as existing, so a leftover
  // index is not overwritten by accident.
  writeFile("c.inx", "old index");  // found without regard to letter case
  ToolRun r = importing({"in.csv", "C"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tabulon-import: the data set C exists (c.inx); --force replaces it\n");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"c.inx", "in.csv"}));
  EXPECT_EQ(readFile("c.inx"), "old index");

  // A refused import with --force leaves the old set as it was.
  writeFile("bad.csv", "A\n\"open\n");
  EXPECT_EQ(importing({"--force", "bad.csv", "C"}).status, 1);
  // The old file is still there after the failed run, which means that the input has to be read
  // and accepted before anything is replaced.
  EXPECT_EQ(readFile("c.inx"), "old index");

  r = importing({"--force", "in.csv", "C"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The old c.inx is gone and not left beside C.INX. Two files that differ only in letter case
  // would both answer to the set's name.
  EXPECT_EQ(filesHere(),
            (std::vector<std::string>{"C.DTA", "C.HDR", "C.INX", "bad.csv", "in.csv"}));
  EXPECT_EQ(readFile("C.DTA"), "new ");
}

TEST_F(ImportTest, ForceNamesTheChangedFieldsAndTheFormsThatNoLongerFit) {
  writeFile("old.csv", "NAME,CITY,NOTE\nAnn,Paris,x\n");
  ASSERT_EQ(importing({"--lengths=24,10,5", "old.csv", "ADDR"}).status, 0);
  // Made for the old layout; "wide.frm" was too short for NAME already.
  writeFile("letter.frm", "Dear |1\\" + std::string(21, '~') + ", hello\r\n\r\n" +
                              "|2\\~~~~~~~ |3\\~~ |-1\\\r\n\\\r\n\x1a");
  // Four places for a field of 24 were too few before the import as well, so the new width is no
  // news for this form and no message may name it.
  writeFile("WIDE.FRM", "|1\\~ x\r\n\\\r\n\x1a");
  writeFile("OTHER.TXT", "|1\\ x\r\n");
  writeFile("new.csv", "NAME,TOWN\nMaximiliane Schwarzenberger-Lindqvist,Rome\n");
  ToolRun r = importing({"--force", "new.csv", "ADDR"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "tabulon-import: ADDR: field 1 NAME: was 24 wide, now 37\n"
            "tabulon-import: ADDR: field 2: was CITY (10 wide), now TOWN (4 wide)\n"
            "tabulon-import: ADDR: field 3: was NOTE (5 wide), now none\n"
            "tabulon-import: letter.frm line 1: NAME is now 37 wide, the form leaves room for 24: "
            "the text after it is overwritten\n"
            "tabulon-import: letter.frm line 3: |2\\ was CITY, now TOWN\n"
            "tabulon-import: letter.frm line 3: |3\\ was NOTE, now ADDR has no field 3: it is "
            "printed as typed\n");

  // The same layout again: nothing to say.
  r = importing({"--force", "new.csv", "ADDR"});
  // The notices compare the old set with the new one. The form still refers to a field 3 that is
  // not there, but this import changed nothing about it.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Lengths are kept by field name and not by position: NAME moves from field 1 to field 3 and still
// has its 8. The report of changes goes by position, because that is what the references in forms
// use.
TEST_F(ImportTest, KeepLengthsTakesTheLayoutOfTheSetItReplaces) {
  writeFile("old.csv", "NAME,CITY\nAnn,Paris\n");
  ASSERT_EQ(importing({"--lengths=8,10", "old.csv", "ADDR"}).status, 0);
  // CITY keeps 10, the new ZIP is as long as its longest value.
  writeFile("new.csv", "ZIP,CITY,NAME\n12345,Rome,Bob\n");
  ToolRun r = importing({"--force", "--keep-lengths", "new.csv", "ADDR"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile("ADDR.HDR"), "ZIP\r\n5\r\nCITY\r\n10\r\nNAME\r\n8\r\n\x1a");
  EXPECT_NE(r.err.find("field 1: was NAME (8 wide), now ZIP (5 wide)"), std::string::npos);

  // A value longer than its kept length is refused, or cut with --cut.
  writeFile("long.csv", "ZIP,CITY,NAME\n1,Rome,Maximiliane\n");
  // A kept length is a limit just like one given with --lengths: Maximiliane has 11 characters and
  // NAME only 8.
  r = importing({"--force", "--keep-lengths", "long.csv", "ADDR"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 2, field 3 (NAME): the value has 11 characters, more than the "
                       "field's length of 8 (--cut cuts such values)"),
            std::string::npos)
      << r.err;
  r = importing({"--force", "--keep-lengths", "--cut", "long.csv", "ADDR"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The record is 5 + 10 + 8 characters and the closing blank; only the name had to be cut.
  EXPECT_EQ(readFile("ADDR.DTA"), "1    Rome      Maximili ");

  // --keep-lengths makes sense only for a set that is replaced, so it needs --force, and it cannot
  // be combined with --lengths. Both are usage errors with status 2. A set that does not exist is
  // found out later and gives status 1.
  EXPECT_EQ(importing({"--keep-lengths", "long.csv", "ADDR"}).status, 2);
  EXPECT_EQ(importing({"--force", "--keep-lengths", "--lengths=1,4,8", "long.csv", "ADDR"}).status,
            2);
  r = importing({"--force", "--keep-lengths", "long.csv", "NEW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tabulon-import: --keep-lengths: there is no data set NEW whose lengths could be "
            "kept\n");
}

TEST_F(ImportTest, UsageAndHelp) {
  ToolRun help = importing({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 looks at the start of the text alone, so the result 0 means that the
  // help begins with this line.
  EXPECT_EQ(help.out.rfind("Usage: tabulon-import [OPTION]... CSVFILE DATASET\n", 0), 0u);
  // In order: no arguments, one too few, one too many, an unknown option, and an option without
  // its value.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{},
                                             {"only.csv"},
                                             {"a.csv", "B", "C"},
                                             {"--bogus", "a.csv", "B"},
                                             {"a.csv", "B", "--lengths"}}) {
    ToolRun r = importing(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tabulon-import: ", 0), 0u);
    EXPECT_NE(r.err.find("Try 'tabulon-import --help'."), std::string::npos);
  }
  // The command line is correct here and only the file is missing, so the status is 1 and no usage
  // hint follows.
  ToolRun missing = importing({"nothere.csv", "B"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "tabulon-import: cannot read \"nothere.csv\": No such file or directory\n");
}

// --- the bundled examples ---------------------------------------------------

void copyExamples() {
  // Copies the examples into the test's own folder, so that running the program on them cannot
  // change the originals.
  for (const auto& e : fs::directory_iterator(TABULON_EXAMPLES_DIR)) {
    fs::copy(e.path(), e.path().filename());
  }
}

// Loads the header anew on each call, which is slow but leaves no file open. Fields count from 1.
int fieldLengthOf(const std::string& dataSet, int field) {
  FieldCatalog catalog;
  TextFile header = TextFile::openForInput(dataSet + ".HDR", 1);
  std::string name;
  catalog.load(header, dataSet, name, kLocHeaderRead);
  header.close(1);
  return catalog.fieldLength[field];
}

using ExamplesTest = ProgramTest;

const struct {
  const char* dataSet;
  const char* form;
} kExampleForms[] = {{"ADDR", "LETTER"},    {"ADDR", "LABELS"},    {"ADDR", "EMPTYLN"},
                     {"ORDERS", "INVOICE"}, {"ORDERS", "ORDLIST"}, {"REMIND", "REMINDER"}};

// Each form is as the editor stores it: CR LF lines of at most 76
// characters ending in a marker line, then 0x1A; every reference is filled
// with "~" to its field's width and fits where the editor would accept it.
TEST_F(ExamplesTest, FormsAreAsTheEditorStoresThem) {
  copyExamples();
  for (const auto& example : kExampleForms) {
    std::string bytes = readFile(std::string(example.form) + ".FRM");
    // The check comes first because the substr below starts 3 bytes before the end, which has to
    // lie inside the text.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\r\n\x1a") << example.form;
    std::vector<std::string> lines;
    // Stops before the last byte, the 0x1A. Each line up to there must have its CR LF, which the
    // step of 2 skips.
    for (size_t at = 0; at < bytes.size() - 1;) {
      size_t end = bytes.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      lines.push_back(bytes.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_LE(lines.size(), static_cast<size_t>(kFormLines));
    EXPECT_TRUE(isEndMarker(lines.back())) << example.form;
    int references = 0;
    // The last line is the end marker checked above and is left out. No other line may be one,
    // since the form would end there.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      EXPECT_LE(line.size(), static_cast<size_t>(kLineWidth)) << example.form << " " << line;
      EXPECT_FALSE(isEndMarker(line));
      for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', bar + 1)) {
        // find counts from 0, the parser's columns from 1. A bar that starts no valid reference
        // fails the test, so the example forms must not use "|" as plain text.
        ParsedReference ref = parseReference(line, static_cast<int>(bar) + 1, kMaxFields);
        ASSERT_TRUE(ref.valid) << example.form << " " << line;
        ++references;
        // The number is negative for a form such as |-1\, which means the same field.
        int width = fieldLengthOf(example.dataSet, std::abs(ref.number));
        std::string span = line.substr(bar, static_cast<size_t>(std::max(width, ref.length())));
        std::string filled = "|" + std::string(ref.text) + "\\";
        filled.append(static_cast<size_t>(std::max(0, width - ref.length())), '~');
        EXPECT_EQ(span, filled) << example.form << " " << line;
        // One column stricter than merely fitting: a field of 10 starting in column 67 would end
        // in column 76, but 66 + 1 + 10 is 77 and is refused.
        EXPECT_LE(static_cast<int>(bar) + 1 + width, kLineWidth) << example.form << " " << line;
      }
    }
    // Without this a form with no references would pass, as the loop above would have checked
    // nothing.
    EXPECT_GT(references, 0) << example.form;
  }
}

// Adds CR LF to each line but no 0x1A, so the result can be compared with the beginning of a
// longer output.
std::string crlfLines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines)
    (out += l) += "\r\n";
  return out;
}

// The program's output of each example form to a print file: its first
// records, and every record as long as the form.
TEST_F(ExamplesTest, FormsMergeIntoTidyOutput) {
  copyExamples();
  const std::string shop = std::string(45, ' ');
  struct Case {
    const char* dataSet;
    const char* form;
    // The lines one record takes in the output. It is the same for all records of a form, also
    // where empty lines are left out, because blank ones are added at the end: Alice Hartley's
    // label has three lines of text and three empty ones.
    size_t linesPerRecord;
    size_t records;
    std::string start;
  } cases[] = {
      {"ADDR", "LABELS", 6, 25,
       crlfLines({"Alice Hartley", "14 Mill Lane", "Portwick PW1 2AB", "", "", "",
                  "Jos\x82 Mu\xa4oz", "Mu\xa4oz Imports", "Unit 4", "Dockside Trading Estate",
                  "Portwick PW2 9XD", "", "Brenda Okafor", "Okafor & Daughters",
                  "The Old Forge, Church Row", "Kelbrook KB4 1LT", "", ""})},
      {"ADDR", "LETTER", 32, 25,
       crlfLines({shop + "HARBOUR LANE BOOKS", shop + "12 Quay Street", shop + "Portwick PW3 7QL",
                  shop + "Telephone 01632 960000", "", "Alice Hartley", "14 Mill Lane",
                  "Portwick PW1 2AB", "", shop + "26 March 1990", "", "Dear Alice,", ""})},
      {"ADDR", "EMPTYLN", 9, 25,
       crlfLines({"Record: Alice Hartley",
                  "The next two lines hold only a reference. Each one is left out when its",
                  "value is empty, and an empty line is added below the last line instead:",
                  "A caption in front keeps the line, with blanks in place of the value:",
                  "Company: " + std::string(28, ' '), "Street2: " + std::string(28, ' '),
                  "--------------------------------------------------- end of the record ---", "",
                  "", "Record: Jos\x82 Mu\xa4oz",
                  "The next two lines hold only a reference. Each one is left out when its",
                  "value is empty, and an empty line is added below the last line instead:",
                  "Mu\xa4oz Imports", "Dockside Trading Estate     ",
                  "A caption in front keeps the line, with blanks in place of the value:",
                  "Company: Mu\xa4oz Imports               ",
                  "Street2: Dockside Trading Estate     ",
                  "--------------------------------------------------- end of the record ---"})},
      {"ORDERS", "INVOICE", 21, 18,
       crlfLines({shop + "HARBOUR LANE BOOKS", shop + "12 Quay Street", shop + "Portwick PW3 7QL",
                  "", "Mu\xa4oz Imports", "Unit 4, Dockside Trading Est.", "PW2 9XD Portwick", "",
                  "INVOICE                                      Invoice no. 10231",
                  "                                             Date        05/03/1990", "",
                  " Qty Item                              Price    Amount",
                  "---- ------------------------------ -------- ---------",
                  "  12 Ledger book, A4, 200 pages         8.95    107.40",
                  "                                             ---------",
                  "                                   Total due    107.40",
                  "                                             ========="})},
      // The paragraph of four lines for a balance, the line of thanks without.
      {"REMIND", "REMINDER", 30, 6,
       crlfLines({shop + "HAFENBUCHHANDLUNG LANG",
                  shop + "Kaistra\xe1"
                         "e 12",
                  shop + "20457 Hamburg",
                  "",
                  "Anna M\x81ller",
                  "Lindenallee 4",
                  "20259 Hamburg",
                  "",
                  shop + "Hamburg, 15. Januar 2027",
                  "",
                  "Ihr Kundenkonto 10017",
                  "",
                  "Sehr geehrte Frau M\x81ller,",
                  "",
                  "wir danken Ihnen f\x81r Ihr Vertrauen und Ihre Bestellungen im vergangenen",
                  "Jahr. Auch 2027 finden Sie bei uns B\x81"
                  "cher, Karten und Schreibwaren f\x81r",
                  "jeden Anlass, und wir beraten Sie gern.",
                  "",
                  "Nach unseren Unterlagen ist auf Ihrem Kundenkonto noch ein Betrag von",
                  "1.234,56 EUR offen, der am 15. Dezember 2026 f\x84llig war. Bitte",
                  "\x81"
                  "berweisen Sie ihn in den n\x84"
                  "chsten Tagen. Hat sich Ihre Zahlung mit",
                  "diesem Brief gekreuzt, betrachten Sie ihn bitte als gegenstandslos.",
                  "",
                  "Mit freundlichen Gr\x81\xe1"
                  "en",
                  "",
                  "",
                  "Margarete Lang",
                  "Hafenbuchhandlung Lang",
                  "",
                  "",
                  shop + "HAFENBUCHHANDLUNG LANG"})},
      {"ORDERS", "ORDLIST", 1, 18,
       crlfLines({"10231  05/03/1990 Ledger book, A4, 200 pages       12     8.95    107.40",
                  "10232  05/03/1990 Atlas of the Northern Coast       1    24.50     24.50",
                  "10233  06/03/1990 Fountain pen, black               3    17.25     51.75"})},
  };
  for (const Case& c : cases) {
    // Removes the output of the case before, so that what is read below was written by this run.
    fs::remove("OUT.PRF");
    // The keys choose the data set and the form, then direct the output to OUT, which becomes
    // OUT.PRF.
    EXPECT_EQ(run(std::string("2") + c.dataSet + "<Enter>" + c.form + "<Enter>DOUT<Enter>A"),
              RunEnd::WaitingForKey);
    std::string n = std::to_string(c.records);
    std::string summary = "*** Printed " + n + "  of  " + n + "  records.";
    EXPECT_NE(screenGrid().find(summary + "|"), std::string::npos) << c.form << "\n"
                                                                   << screenGrid();
    std::string printed = readFile("OUT.PRF");
    // Only the first records are written out in the table. The count of lines below covers the
    // rest: 25 labels of 6 lines must give 150, so a record that is too long or too short shows
    // up.
    EXPECT_EQ(printed.substr(0, c.start.size()), c.start) << c.form;
    size_t lines = static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n'));
    EXPECT_EQ(lines, c.linesPerRecord * c.records) << c.form;
    // The output file ends like the program's other text files, in a line end and 0x1A.
    EXPECT_EQ(printed.substr(printed.size() - 3), "\r\n\x1a") << c.form;
  }
}

// The committed data sets hold exactly the values of their CSV files.
TEST_F(ExamplesTest, DataSetsHoldTheirCsvValues) {
  copyExamples();
  for (const char* name : {"ADDR", "ORDERS"}) {
    // The CSV files have names in small letters. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    std::string lower = name;
    for (char& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    CsvText csv = parseCsv(readFile(lower + ".csv"));
    FieldCatalog catalog;
    Rows rows = readBack(name, catalog);
    // The CSV has one row more than the set, its header row.
    ASSERT_EQ(rows.size() + 1, csv.rows.size()) << name;
    ASSERT_EQ(static_cast<size_t>(catalog.fieldCount), csv.rows[0].values.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t f = 0; f < rows[r].size(); ++f) {
        // A row may have fewer values than there are fields; the missing ones are stored as blanks
        // and compare as empty.
        std::string want = f < csv.rows[r + 1].values.size() ? csv.rows[r + 1].values[f] : "";
        // The CSV is UTF-8 and the set holds bytes of page 437, so the expected value is converted
        // before it is compared.
        EXPECT_EQ(trimmedRight(rows[r][f]), toCodePage(codePage437(), want).bytes)
            << name << " " << r << "," << f;
      }
    }
  }
}

}  // namespace
}  // namespace tabulon::test
