/*
 * Exercises the file layer on real files in the test directory: which names are accepted, how they
 * are matched to what is on disk, how drive letters map to directories, and which code each error
 * gives. Tests typically create files with writeFile, go through openInput, openOutput or
 * listFiles, and then look at the code or at what is left on disk. Errors that are hard to provoke
 * are set up with injectFault, which has to come before the step it is meant to hit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/failure.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;
using FilesTest = ProgramTest;

// Gives the code of the Failure that step throws, or 0 when it returns normally; other exceptions
// pass through.
int failureCodeOf(auto&& step) {
  try {
    step();
  } catch (const Failure& f) {
    return f.code;
  }
  return 0;
}

TEST_F(FilesTest, BadNamesAreCode64AndNeverLeaveTheDirectory) {
  fs::create_directory(dir() / "sub");
  // This file does exist, so code 64 for "sub/X.FRM" comes from the name and not from a missing
  // file, and an open for output that followed the path would show in its contents.
  writeFile(dir() / "sub" / "X.FRM", "x");
  for (const char* name : {".FRM", "A/B.FRM", "../X.FRM", "sub/X.FRM", "A*.FRM", "A?.FRM",
                           "A B.FRM", "A\\B.FRM", "A:B:C.FRM", "AB:C.FRM", "A|B.FRM", "A\"B.FRM",
                           "A<B.FRM", "A;B.FRM", "B:.FRM", "A.B.FRM", "\x01.FRM"}) {
    EXPECT_EQ(failureCodeOf([&] { openInput(name, 1); }), 64) << name;
    EXPECT_EQ(failureCodeOf([&] { openOutput(name, 1); }), 64) << name;
  }
  EXPECT_EQ(readFile(dir() / "sub" / "X.FRM"), "x");
}

TEST_F(FilesTest, ExistingFilesAreFoundWithoutRegardToCaseNewOnesAreUpperCase) {
  writeFile(dir() / "sales.hdr", "lower");
  FileHandle h = openInput("SALES.HDR", 1);
  std::string chunk;
  EXPECT_TRUE(readChunk(h, chunk, 1));
  EXPECT_EQ(chunk, "lower");
  closeFile(h, 1);
  h = openOutput("letter.frm", 1);
  closeFile(h, 1);
  EXPECT_TRUE(fs::exists(dir() / "LETTER.FRM"));
  // Replacing keeps the existing file's spelling.
  h = openOutput("Sales.HDR", 1);
  writeBytes(h, "new", "", 1);
  closeFile(h, 1);
  // Only "new" was written; the output path itself ends the file with 0x1a.
  EXPECT_EQ(readFile(dir() / "sales.hdr"), "new\x1a");
  // Where the file system ignores case both spellings exist but are one file, so only a second,
  // separate file is an error.
  EXPECT_FALSE(fs::exists(dir() / "SALES.HDR") &&
               !fs::equivalent(dir() / "SALES.HDR", dir() / "sales.hdr"));
}

TEST_F(FilesTest, LongNamePartsAreCutAsTheDiskStoresThem) {
  writeFile(dir() / "ABCDEFGH.FRM", "x");
  // The ten-letter name is cut to eight before the search.
  FileHandle h = openInput("ABCDEFGHIJ.FRM", 1);
  closeFile(h, 1);
}

TEST_F(FilesTest, DriveLettersMapThroughTheEnvironment) {
  fs::create_directory(dir() / "floppy");
  writeFile(dir() / "floppy" / "EX.FRM", "on b");
  ::unsetenv("TABULON_DRIVE_Q");
  EXPECT_EQ(failureCodeOf([] { openInput("Q:EX.FRM", 1); }), 71);
  EXPECT_EQ(failureCodeOf([] { openOutput("q:EX.FRM", 1); }), 71);
  ::setenv("TABULON_DRIVE_Q", (dir() / "missing").c_str(), 1);
  // A drive set to a missing directory gives the same code as one that is not set, not the 53 of a
  // missing file.
  EXPECT_EQ(failureCodeOf([] { openInput("Q:EX.FRM", 1); }), 71);
  ::setenv("TABULON_DRIVE_Q", (dir() / "floppy").c_str(), 1);
  FileHandle h = openInput("q:ex.frm", 1);
  closeFile(h, 1);
  h = openOutput("Q:NEW.FRM", 1);
  closeFile(h, 1);
  EXPECT_TRUE(fs::exists(dir() / "floppy" / "NEW.FRM"));
  ::unsetenv("TABULON_DRIVE_Q");
}

TEST_F(FilesTest, MissingFileWriteProtectionAndAFileThatIsOpen) {
  EXPECT_EQ(failureCodeOf([] { openInput("NONE.HDR", 1); }), 53);
  writeFile(dir() / "RO.FRM", "keep");
  fs::permissions(dir() / "RO.FRM", fs::perms::owner_read);
  // Root may write despite the permission bits, so the refusal can't be tested there.
  if (::geteuid() != 0) {
    EXPECT_EQ(failureCodeOf([] { openOutput("RO.FRM", 1); }), 70);
  }
  FileHandle h = openOutput("TWICE.PRF", 1);
  EXPECT_EQ(failureCodeOf([] { openOutput("TWICE.PRF", 1); }), 55);
  closeFile(h, 1);
  EXPECT_EQ(readFile(dir() / "RO.FRM"), "keep");
}

TEST_F(FilesTest, CloseAllClosesEveryFileAndReportsTheFirstFailure) {
  writeFile(dir() / "A.HDR", "a");
  openInput("A.HDR", 1);
  openOutput("B.PRF", 1);
  openOutput("C.PRF", 1);
  // Files close in the order they were opened, so the second close is that of B.PRF; C.PRF must
  // still be closed before the failure is thrown.
  injectFault(FaultStep::Close, 2, 61);
  EXPECT_EQ(failureCodeOf([] { closeAllFiles(8260); }), 61);
  EXPECT_EQ(openFileCount(), 0);
  // The file whose close failed is discarded; the other is whole.
  EXPECT_FALSE(fs::exists(dir() / "B.PRF"));
  EXPECT_EQ(readFile(dir() / "C.PRF"), "\x1a");
}

TEST_F(FilesTest, ListingAndItsFailures) {
  EXPECT_EQ(failureCodeOf([] { listFiles("*.DTA", 7080); }), 53);
  // Only b.Dta qualifies: this name has nine letters, the next has a four-letter extension, and
  // DIR.DTA is a directory.
  writeFile(dir() / "LONGNAME9.DTA", "");
  writeFile(dir() / "A.DTAX", "");
  writeFile(dir() / "b.Dta", "");
  fs::create_directory(dir() / "DIR.DTA");
  auto names = listFiles("*.DTA", 7080);
  ASSERT_EQ(names.size(), 1u);
  // Listed names are upper case, with the first part padded to eight columns.
  EXPECT_EQ(names[0], "B       .DTA");
  injectFault(FaultStep::List, 1, 57);
  EXPECT_EQ(failureCodeOf([] { listFiles("*.DTA", 7080); }), 57);
}

TEST(ErrnoTable, MapsToTheProgramsCodes) {
  // Different causes may share a code: an exceeded quota counts as a full disk, and a read-only
  // file system as a refused permission.
  EXPECT_EQ(failureCodeForErrno(ENOENT, FileUse::OpenInput), 53);
  EXPECT_EQ(failureCodeForErrno(ENOSPC, FileUse::Write), 61);
  EXPECT_EQ(failureCodeForErrno(EDQUOT, FileUse::Close), 61);
  EXPECT_EQ(failureCodeForErrno(EROFS, FileUse::OpenOutput), 70);
  EXPECT_EQ(failureCodeForErrno(EACCES, FileUse::OpenOutput), 70);
  EXPECT_EQ(failureCodeForErrno(EMFILE, FileUse::OpenInput), 67);
  EXPECT_EQ(failureCodeForErrno(EIO, FileUse::Read), 57);
  EXPECT_EQ(failureCodeForErrno(ENAMETOOLONG, FileUse::OpenInput), 64);
}

}  // namespace
}  // namespace tabulon::test
