// Failures travel as exceptions from the step that failed to the trampoline,
// which hands them to the error recovery.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

// A failed step: the failure code and the fixed location number of the step.
struct Failure {
  int code;
  int location;
};

// The break key at a question (or during a reading pause): the program ends.
struct BreakExit {};

// Tests only: a blocking wait found the key script empty.
struct ScriptExhausted {};

// Failure codes the platform and the program raise.
enum FailureCode : int {
  kErrIllegalCall = 5,
  kErrOverflow = 6,
  kErrSubscript = 9,
  kErrDeviceTimeout = 24,
  kErrDeviceFault = 25,
  kErrOutOfPaper = 27,
  kErrFieldOverflow = 50,
  kErrBadFileNumber = 52,
  kErrFileNotFound = 53,
  kErrBadFileMode = 54,
  kErrFileAlreadyOpen = 55,
  kErrDeviceIo = 57,
  kErrDiskFull = 61,
  kErrInputPastEnd = 62,
  kErrBadRecordNumber = 63,
  kErrBadFileName = 64,
  kErrTooManyFiles = 67,
  kErrDeviceUnavailable = 68,
  kErrWriteProtected = 70,
  kErrDiskNotReady = 71,
  kErrDiskMedia = 72,
  kErrPathAccess = 75,
};

// The message the program shows for a failure: "...File not found", or the
// generic "...Error 62 encountered on line 2480".
std::string failureMessage(int code, int location);

// A failure code in words ("File not found", "File ends too early"), for
// messages outside the program's screens, which name the code beside them.
// Empty for a code the program never raises.
std::string_view failureWords(int code);

}  // namespace tabulon
