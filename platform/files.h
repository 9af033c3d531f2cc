// Files and directories under DOS names. Every failure surfaces as a
// Failure with the program's code and the caller's location number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// Sequential input (read-only).
FileHandle openInput(std::string_view dosName, int location);
// Sequential output. The file is written beside the old one and replaces it
// only when it is closed whole; a byte 0x1A is appended on closing. `bulk`
// files collect their bytes in a large buffer, the others write through.
FileHandle openOutput(std::string_view dosName, int location, bool bulk = false);
// Fixed-length records, read-only.
FileHandle openRandom(std::string_view dosName, long long recordLength, int location);

// Sequential input: replaces `out` with the next bytes of the file; false
// (and `out` empty) at the physical end.
bool readChunk(FileHandle h, std::string& out, int location);
// Sequential output: writes `data` followed by `tail`.
void writeBytes(FileHandle h, std::string_view data, std::string_view tail, int location);
// Sequential output, the bytes made in place: room for the next n bytes in
// the file's buffer, which stays where it is until the next call on the
// file; writeRoom then writes the first n bytes put there, as writeBytes
// would write them.
char* outputRoom(FileHandle h, size_t n, int location);
void writeRoom(FileHandle h, size_t n, int location);
// Sequential output: writes what the file's buffer holds now and the end
// byte after it, so that a disk that cannot take them fails here, as
// writeBytes would, and not at the close.
void flushFile(FileHandle h, int location);
// Record `number` (from 1) into `out` (recordLength bytes); bytes past the
// end of the file read as 0. Number 0 is code 63, a negative one code 5.
void readRecord(FileHandle h, long long number, char* out, int location);
// Reads of a random file from its mapping: after prepareSharedReads (which
// maps the file, or reads it whole where it cannot be mapped),
// readSharedRecord copies a record out as readRecord reads it, with no
// read-ahead window and no call into the system. It changes nothing of the
// file's state. Injected faults are not checked there.
void prepareSharedReads(FileHandle h, int location);
void readSharedRecord(FileHandle h, long long number, char* out, int location);
// `count` records from `first` on of a mapped file, as readSharedRecord
// reads each, in one copy; false where the file is not mapped or no longer
// holds them (the caller reads them one at a time then, which meets any
// failure where it lies).
bool readSharedRecords(FileHandle h, long long first, long long count, char* out);
// The records a random file holds, the last one perhaps in part.
long long recordCount(FileHandle h);
// The processors this process may run on.
int processorsAvailable();

void closeFile(FileHandle h, int location);
// The path an open file was found or is being written under.
const std::string& openedPath(FileHandle h, int location);
// Closes every file and the printer. Every file is closed even when one
// fails; the first failure is reported afterwards.
void closeAllFiles(int location);
int openFileCount();
// Closes every file and the printer without finishing the output files:
// their temporary files are removed and the old files stay as they were.
// For the ways the program ends before its work is done.
void discardAllFiles();
// Puts the files' state back as at start (every file discarded).
void resetFiles();

// The files of the current directory matching "*.EXT", in the 8-plus-3
// listing form ("NAME    .EXT"), sorted. Nothing matching is code 53.
std::vector<std::string> listFiles(std::string_view pattern, int location);

// A DOS name resolved to a path: the directory (the current one or a mapped
// drive's) and the file's name in it. Existing files are found without regard
// to letter case; new names are upper case.
struct DosPath {
  std::string directory;
  std::string fileName;
  bool exists = false;
  std::string path() const { return directory + "/" + fileName; }
};
// Bad names are code 64, an unmapped drive code 71.
DosPath resolveDosName(std::string_view dosName, int location);

// A character a DOS name may hold: letters, digits, !#$%&'()-@^_`{}~ and
// every byte from 128 on.
bool isDosNameChar(unsigned char c);
// The directory a drive letter is mapped to (TABULON_DRIVE_<letter>); false
// when the variable is unset, empty or names no directory.
bool driveDirectory(char drive, std::string& directory);

// The failure code for an errno value of a file step.
enum class FileUse { OpenInput, OpenOutput, Read, Write, Close, List };
int failureCodeForErrno(int err, FileUse use);

}  // namespace tabulon
