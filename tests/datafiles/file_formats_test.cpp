/*
 * Pins the byte formats of data sets and forms: each test writes a small file, runs it through the
 * file classes and compares values, failure codes and locations. The classes build on one another:
 * TextFile splits headers and forms into lines, FieldCatalog turns header lines into lengths, and
 * these decide where DataFile and IndexFile find records and entries. Fields, form lines, records
 * and entries are numbered from 1. Open files are tracked outside these objects, which is what
 * closeAllFiles and openFileCount work on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/index_walk.h"
#include "datafiles/text_file.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "tests/expect_failure.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

using TextFileTest = ProgramTest;

std::vector<std::string> readAllLines(const char* bytes, size_t n) {
  writeFile("T.TXT", std::string(bytes, n));
  TextFile f = TextFile::openForInput("T.TXT", 1);
  std::vector<std::string> lines;
  while (!f.atEnd(1))
    lines.push_back(f.readLine(1));
  f.close(1);
  return lines;
}
// sizeof counts the NULs inside the literal and the closing one, hence the minus 1: "A\0B" gives
// 3, where strlen would give 1.
#define LINES(literal) readAllLines(literal, sizeof(literal) - 1)

// CR ends a line and takes a following LF with it; LF alone is text, and so is a CR straight after
// it. NULs are dropped, and 0x1A ends the file wherever it stands.
TEST_F(TextFileTest, LineEndsAndEndOfFile) {
  using V = std::vector<std::string>;
  EXPECT_EQ(LINES("A\r\nB\r\n"), (V{"A", "B"}));
  EXPECT_EQ(LINES("A\r\nB"), (V{"A", "B"}));
  EXPECT_EQ(LINES("A\rB\r"), (V{"A", "B"}));
  EXPECT_EQ(LINES("A\nB\r\n"), (V{"A\nB"}));
  EXPECT_EQ(LINES("A\n\rB\r\nC"), (V{"A\n\rB", "C"}));
  EXPECT_EQ(LINES("\nX  \r\n"), (V{"\nX  "}));
  // The NUL after the last line end is not yet the end of the file, so one more line is read, and
  // it comes out empty.
  EXPECT_EQ(LINES("A\0B\r\n\0"), (V{"AB", ""}));
  // The literal is split because B is a hex digit and would be taken into the \x1a escape.
  EXPECT_EQ(LINES("A\r\n\x1a"
                  "B\r\n"),
            (V{"A"}));
  EXPECT_EQ(LINES("\x1a"), V{});
  EXPECT_EQ(LINES(""), V{});
  EXPECT_EQ(LINES("\r\n\r\n"), (V{"", ""}));
  EXPECT_EQ(LINES("A\r\r\nB"), (V{"A", "", "B"}));
}

TEST_F(TextFileTest, LongLinesSplitAt255) {
  std::string bytes = std::string(300, 'x') + "\r\n" + std::string(255, 'y') + "\r\nz";
  writeFile("T.TXT", bytes);
  TextFile f = TextFile::openForInput("T.TXT", 1);
  EXPECT_EQ(f.readLine(1), std::string(255, 'x'));
  EXPECT_EQ(f.readLine(1), std::string(45, 'x'));
  EXPECT_EQ(f.readLine(1), std::string(255, 'y'));
  // The CR after exactly 255 characters ends an empty line of its own.
  EXPECT_EQ(f.readLine(1), "");
  EXPECT_EQ(f.readLine(1), "z");
  EXPECT_TRUE(f.atEnd(1));
  EXPECT_FAILURE(f.readLine(77), 62, 77);
}

TEST_F(TextFileTest, WrittenFileEndsWithCrLfAndOne1A) {
  TextFile f = TextFile::openForOutput("OUT.PRF", 1);
  f.writeLine("one", 1);
  f.writeLine("", 1);
  f.close(1);
  EXPECT_EQ(readFile("OUT.PRF"), "one\r\n\r\n\x1a");
}

using CatalogTest = ProgramTest;

FieldCatalog loadHeader(std::string_view bytes, std::string* name = nullptr) {
  writeFile("H.HDR", bytes);
  TextFile f = TextFile::openForInput("H.HDR", 5070);
  FieldCatalog c;
  // The name starts as OLD so that a test can see load replace it with H.
  std::string dataSetName = "OLD";
  c.load(f, "H", dataSetName, kLocHeaderRead);
  if (name) *name = dataSetName;
  f.close(1);
  return c;
}

TEST_F(CatalogTest, LoadsNamesAndLengths) {
  std::string name;
  FieldCatalog c =
      loadHeader("  NAME  \r\n  12 \r\nAMOUNT#  \r\n12.5\r\nX\r\nabc\r\nNEG\r\n-3\r\n\x1a", &name);
  EXPECT_EQ(name, "H");
  EXPECT_EQ(c.fieldCount, 4);
  EXPECT_EQ(c.fieldName[1], "NAME");
  EXPECT_EQ(c.fieldLength[1], 12);
  EXPECT_EQ(c.fieldLength[2], 13);
  EXPECT_EQ(c.fieldLength[3], 0);
  EXPECT_EQ(c.fieldLength[4], -3);
  // 12 + 13 + 0 - 3 = 22: 12.5 rounds up to 13, abc counts as 0, and a negative length is added as
  // it is. The record is one byte longer, 23.
  EXPECT_EQ(c.totalLength, 22);
  EXPECT_EQ(c.recordLength, 23);
  EXPECT_FALSE(c.isNumeric(1));
  EXPECT_TRUE(c.isNumeric(2));
  EXPECT_EQ(c.fieldName[5], "");
}

TEST_F(CatalogTest, EmptyHeaderAndNumericMark) {
  for (std::string_view bytes : {std::string_view(""), std::string_view("\x1a")}) {
    FieldCatalog c = loadHeader(bytes);
    EXPECT_EQ(c.fieldCount, 0);
    EXPECT_EQ(c.totalLength, 0);
    EXPECT_EQ(c.recordLength, 1);
  }
  // The # marks a numeric field only at the end of the name, so a leading one does not count; a
  // name of blanks alone trims to nothing.
  FieldCatalog c = loadHeader("#AMOUNT\r\n5\r\n   \r\n1\r\n");
  EXPECT_FALSE(c.isNumeric(1));
  EXPECT_EQ(c.fieldName[2], "");
}

TEST_F(CatalogTest, DamagedHeadersFailAt2480) {
  struct Case {
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"NAME\r\n12\r\nCITY\r\n", 62},  // odd number of lines
      {"NAME\r\n12\r\n\r\n", 62},      // a trailing empty line
      {"NAME\r\n40000\r\n", 6},        // a length beyond 16 bits
      {"NAME\r\n1E9\r\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_FAILURE(loadHeader(c.bytes), c.code, 2480);
    // The failed load skipped the close in loadHeader, and the next case writes H.HDR again.
    closeAllFiles(0);
  }
}

TEST_F(CatalogTest, MoreThan41FieldsAreRefused) {
  std::string bytes;
  for (int i = 1; i <= 41; ++i)
    bytes += "F" + std::to_string(i) + "\r\n1\r\n";
  EXPECT_EQ(loadHeader(bytes).fieldCount, 41);
  bytes += "F42\r\n1\r\n";
  EXPECT_FAILURE(loadHeader(bytes), 9, 2480);
}

TEST_F(CatalogTest, LongNameLineRunsIntoTheLengthLine) {
  // 255 characters fill a line, so the 7 that follows without a line end is read as the next line,
  // which is the length.
  std::string bytes = std::string(255, 'N') + "7\r\n";
  FieldCatalog c = loadHeader(bytes);
  EXPECT_EQ(c.fieldCount, 1);
  EXPECT_EQ(c.fieldName[1].size(), 255u);
  EXPECT_EQ(c.fieldLength[1], 7);
}

TEST_F(CatalogTest, ANewLoadLeavesNoTraceOfTheOldOne) {
  writeFile("H.HDR", "A\r\n1\r\nB\r\n2\r\nC\r\n3\r\n");
  FieldCatalog c;
  std::string n;
  TextFile f = TextFile::openForInput("H.HDR", 1);
  c.load(f, "H", n, kLocHeaderRead);
  f.close(1);
  writeFile("H.HDR", "Z\r\n9\r\n");
  f = TextFile::openForInput("H.HDR", 1);
  // The same catalog is loaded again: slots 2 and 3 must be emptied, not just left out of the
  // count, and the total starts from 0, giving 9 + 1 = 10.
  c.load(f, "H", n, kLocHeaderRead);
  f.close(1);
  EXPECT_EQ(c.fieldCount, 1);
  EXPECT_EQ(c.fieldName[2], "");
  EXPECT_EQ(c.fieldLength[3], 0);
  EXPECT_EQ(c.recordLength, 10);
}

using FormFileTest = ProgramTest;

TEST_F(FormFileTest, SaveWritesUpToTheMarkerOr66Lines) {
  FormTemplate form;
  form.formLine[1] = "Dear |1\\";
  form.formLine[2] = "";
  form.formLine[3] = "Yours";
  TextFile f = TextFile::openForOutput(formFileName("L"), 4010);
  form.save(f, kLocFormWrite);
  f.close(5460);
  std::string expected = "Dear |1\\\r\n\r\nYours\r\n";
  for (int i = 4; i <= 66; ++i)
    expected += "\r\n";
  EXPECT_EQ(readFile("L.FRM"), expected + "\x1a");

  // A line that begins with a backslash is the marker: it is written whole, and nothing after it.
  form.formLine[4] = "\\ end of letter";
  form.formLine[5] = "never written";
  f = TextFile::openForOutput("L.FRM", 4010);
  form.save(f, kLocFormWrite);
  f.close(5460);
  EXPECT_EQ(readFile("L.FRM"), "Dear |1\\\r\n\r\nYours\r\n\\ end of letter\r\n\x1a");
}

TEST_F(FormFileTest, LoadCutsForEditingOnlyAndEmptiesTheRest) {
  FormTemplate form;
  for (auto& line : form.formLine)
    line = "old";
  writeFile("F.FRM", std::string(80, 'a') + "\r\nb\r\n\x1a");
  TextFile f = TextFile::openForInput("F.FRM", 5160);
  form.load(f, true, kLocFormRead);
  f.close(1);
  EXPECT_EQ(form.formLine[1], std::string(76, 'a'));
  EXPECT_EQ(form.formLine[2], "b");
  for (int i = 3; i <= 66; ++i)
    EXPECT_EQ(form.formLine[i], "") << i;
  f = TextFile::openForInput("F.FRM", 7240);
  form.load(f, false, kLocFormRead);
  f.close(1);
  EXPECT_EQ(form.formLine[1], std::string(80, 'a'));
}

TEST_F(FormFileTest, LoadTakesAtMost66Lines) {
  std::string bytes;
  for (int i = 1; i <= 70; ++i)
    bytes += std::to_string(i) + "\r\n";
  writeFile("F.FRM", bytes);
  FormTemplate form;
  TextFile f = TextFile::openForInput("F.FRM", 1);
  form.load(f, false, kLocFormRead);
  EXPECT_EQ(form.formLine[66], "66");
  f.close(1);
}

TEST_F(FormFileTest, LoadStopsInARunOfNuls) {
  // A few NULs are dropped from the line; a file of 1 GB of zeros (sparse)
  // is not read to its end, where a line stands, but gives 66 empty lines.
  writeFile("N.FRM", "ab" + std::string(1000, '\0') + "c\r\n\\\r\n");
  writeFile("Z.FRM", "");
  std::filesystem::resize_file("Z.FRM", 1ull << 30);
  // Appended past the zeros, this text would turn up in a line if load read through all
  // 1,073,741,824 bytes.
  std::ofstream("Z.FRM", std::ios::binary | std::ios::app) << "late\r\n";
  auto load = [](const char* name) {
    FormTemplate form;
    form.formLine[66] = "old";
    TextFile f = TextFile::openForInput(name, 1);
    form.load(f, false, kLocFormRead, true);
    f.close(1);
    return form;
  };
  const FormTemplate nuls = load("N.FRM");
  EXPECT_EQ(nuls.formLine[1], "abc");
  EXPECT_EQ(nuls.formLine[2], "\\");
  const FormTemplate zeros = load("Z.FRM");
  for (int i = 1; i <= 66; ++i)
    EXPECT_EQ(zeros.formLine[i], "") << i;
}

TEST_F(FormFileTest, RoundTrip) {
  FormTemplate form;
  form.formLine[1] = "  lead and trail  ";
  form.formLine[2] = "|1\\~~~~ |-2\\";
  form.formLine[3] = "\\";
  TextFile f = TextFile::openForOutput("R.FRM", 1);
  form.save(f, kLocFormWrite);
  f.close(1);
  FormTemplate back;
  f = TextFile::openForInput("R.FRM", 1);
  back.load(f, true, kLocFormRead);
  f.close(1);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(back.formLine[i], form.formLine[i]);
  for (int i = 4; i <= 66; ++i)
    EXPECT_EQ(back.formLine[i], "");
}

TEST_F(FormFileTest, FailedSaveLeavesTheOldFormFileWhole) {
  writeFile("KEEP.FRM", "old form\r\n\x1a");
  FormTemplate form;
  for (int i = 1; i <= 66; ++i)
    form.formLine[i] = "new line " + std::to_string(i);
  injectFault(FaultStep::Write, 30, 61);
  TextFile f = TextFile::openForOutput("KEEP.FRM", 5460);
  // The failure must come out of save itself, with the injected code 61, while the new text has
  // not yet taken the old file's place.
  EXPECT_FAILURE(form.save(f, kLocFormWrite), 61, 4010);
  closeAllFiles(5460);
  EXPECT_EQ(readFile("KEEP.FRM"), "old form\r\n\x1a");
  // No stray file beside it.
  int files = 0;
  // KEEP.FRM itself is the 1; a temporary file left behind would make it 2.
  for (auto& e : std::filesystem::directory_iterator(dir()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

using DataFilesTest = ProgramTest;

TEST_F(DataFilesTest, RecordLayoutAndIndexEntries) {
  // Lengths 10, 5 and 2: records of 18 bytes, entries of 10 bytes with the
  // record number in bytes 6 to 9.
  writeFile("D.HDR", "NAME\r\n10\r\nCITY\r\n5\r\nN#\r\n2\r\n");
  std::string data =
      "Alice     Paris12x"
      "Bob       Rome 34x";
  writeFile("D.DTA", data);
  std::string index =
      std::string("A.....") + "0002" + "/....." + "   0" + " .....   1" + "\\....." + "   2";
  writeFile("D.INX", index);
  FieldCatalog c;
  std::string n;
  TextFile h = TextFile::openForInput("D.HDR", 1);
  c.load(h, "D", n, kLocHeaderRead);
  h.close(1);
  DataRecord rec;
  DataFile df;
  df.open(dataFileName("D"), c, rec, kLocRunOpenData, kLocRunDataLayout);
  IndexFile ix;
  // The field count sets the entry length: two bytes a field and four for the number, here 2 * 3 +
  // 4 = 10.
  ix.open(indexFileName("D"), c.fieldCount, kLocRunOpenIndex);
  IndexEntry e = ix.readEntry(1, 7850);
  EXPECT_EQ(e.mark, 'A');
  EXPECT_EQ(e.recordNumber, 2);
  // Record 2 starts at offset (2 - 1) * 18 = 18, at Bob. Values keep their padding, and a field
  // number past the last gives an empty text.
  df.readRecord(e.recordNumber, rec, 7920);
  EXPECT_EQ(rec.value(1), "Bob       ");
  EXPECT_EQ(rec.value(2), "Rome ");
  EXPECT_EQ(rec.value(3), "34");
  EXPECT_EQ(rec.value(4), "");
  EXPECT_EQ(ix.readEntry(2, 8220).mark, '/');
  EXPECT_EQ(ix.readEntry(3, 8220).recordNumber, 1);
  EXPECT_EQ(ix.readEntry(4, 8220).mark, '\\');
  // Past the end: zero bytes, a live mark and record number 0.
  IndexEntry past = ix.readEntry(5, 8220);
  EXPECT_EQ(past.mark, '\0');
  EXPECT_EQ(past.recordNumber, 0);
  df.readRecord(9999, rec, 7920);
  EXPECT_EQ(rec.value(1), std::string(10, '\0'));
  closeAllFiles(0);
}

TEST_F(DataFilesTest, IndexWalkVisitsLiveEntriesUntilTheEnd) {
  // Entries: 3, deleted, 1, "9e99" (no 16-bit number), 2, then the end
  // entry, and one past it that nothing may read.
  writeFile("D.INX", std::string("   3") + "/  1" + "   1" + "9e99" + "   2" + "\\   " + "   5");
  IndexFile ix;
  // With 0 fields an entry is just its 4 number bytes, and the mark is the first of them: the
  // slash in the second entry, the backslash in the sixth.
  ix.open("D.INX", 0, kLocRunOpenIndex);
  auto walk = [&](IndexWalk how, long long stopBefore) {
    std::string seen;
    // The first callback is asked before an entry is taken, and false ends the walk there; the
    // second gets the live entries, and true goes on.
    forEachLiveEntry(
        ix, how, [&](long long n) { return n != stopBefore; },
        [&](const IndexEntry& e, long long n) {
          seen += std::to_string(n) + ":" + std::to_string(e.recordNumber) + " ";
          return true;
        });
    return seen;
  };
  IndexWalk tolerant;
  std::string bad;
  // With badNumber set, entry 4 is reported to it and the walk goes on to entry 5.
  tolerant.badNumber = [&](long long n) { bad += std::to_string(n); };
  EXPECT_EQ(walk(tolerant, 0), "1:3 3:1 5:2 ");
  EXPECT_EQ(bad, "4");
  EXPECT_EQ(walk(tolerant, 3), "1:3 ");
  tolerant.lastEntry = 2;  // an index that ends without its end entry
  EXPECT_EQ(walk(tolerant, 0), "1:3 ");
  IndexWalk strict;
  // Without badNumber the same entry 4 ends the walk with a Failure, which must carry the location
  // set here.
  strict.nextLocation = kLocRunNextEntry;
  try {
    walk(strict, 0);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.location, kLocRunNextEntry);
  }
  closeAllFiles(0);
}

TEST_F(DataFilesTest, RecordNumberTexts) {
  writeFile("D.HDR", "A\r\n1\r\n");
  struct Case {
    const char* text;
    int number;
  };
  // Blanks are skipped even between digits, as is a tab; fractions round to the nearest number,
  // and blanks alone give 0. Each text must be 4 characters long, or the entries after it would
  // shift.
  const Case cases[] = {{"0007", 7},  {"   7", 7},  {"7   ", 7},  {"7.4 ", 7}, {"7.5 ", 8},
                        {" 1 2", 12}, {"  12", 12}, {"-5  ", -5}, {"    ", 0}, {"\t 7 ", 7}};
  std::string index;
  for (const Case& c : cases)
    index += std::string("xx") + c.text;
  writeFile("D.INX", index);
  IndexFile ix;
  ix.open("D.INX", 1, kLocRunOpenIndex);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ix.readEntry(static_cast<long long>(i) + 1, 8220).recordNumber, cases[i].number)
        << cases[i].text;
  }
  closeAllFiles(0);
}

TEST_F(DataFilesTest, RecordNumberZeroAndNegative) {
  writeFile("D.DTA", "abc");
  FieldCatalog c;
  c.fieldCount = 1;
  c.fieldLength[1] = 2;
  c.totalLength = 2;
  c.recordLength = 3;
  DataRecord rec;
  DataFile df;
  df.open("D.DTA", c, rec, kLocRunOpenData, kLocRunDataLayout);
  for (auto [n, code] : {std::pair{0LL, 63}, std::pair{-1LL, 5}}) {
    EXPECT_FAILURE(df.readRecord(n, rec, 7920), code, 7920);
  }
  closeAllFiles(0);
}

TEST_F(DataFilesTest, NegativeFieldLengthIsRefusedAtTheLayout) {
  writeFile("D.DTA", "abc");
  FieldCatalog c;
  c.fieldCount = 2;
  c.fieldLength[1] = 5;
  c.fieldLength[2] = -3;
  // 5 - 3 = 2 and 2 + 1 = 3 agree with the 3 bytes in the file, so the sums raise no doubt and the
  // negative length itself has to be caught.
  c.totalLength = 2;
  c.recordLength = 3;
  DataRecord rec;
  DataFile df;
  EXPECT_FAILURE(df.open("D.DTA", c, rec, kLocRunOpenData, kLocRunDataLayout), 5, 7700);
  EXPECT_EQ(openFileCount(), 0);
}

TEST_F(DataFilesTest, DataSetFilesAreOpenedReadOnly) {
  writeFile("D.DTA", "abc");
  // With read permission only, an open that also asks to write would be refused for an ordinary
  // user.
  std::filesystem::permissions("D.DTA", std::filesystem::perms::owner_read);
  FieldCatalog c;
  c.fieldCount = 1;
  c.fieldLength[1] = 2;
  c.totalLength = 2;
  c.recordLength = 3;
  DataRecord rec;
  DataFile df;
  // The lower-case name must find D.DTA.
  df.open("d.dta", c, rec, kLocRunOpenData, kLocRunDataLayout);
  df.readRecord(1, rec, 7920);
  EXPECT_EQ(rec.value(1), "ab");
  closeAllFiles(0);
}

}  // namespace
}  // namespace tabulon::test
