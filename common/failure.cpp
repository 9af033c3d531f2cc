/*
 * Turns failure codes into text in two forms that draw on one shared table. The on-screen message
 * uses that table alone and otherwise falls back to the code and location numbers, while the plain
 * wording tries the table first and then a wider list. An empty view means a code has no words,
 * and both callers test for it. The views point at string literals, so they stay valid after the
 * call.
 */
#include "common/failure.h"

namespace tabulon {

namespace {

// The codes the program's own messages name in words.
std::string_view shownWords(int code) {
  switch (code) {
    case kErrFileNotFound:
      return "File not found";
    case kErrDiskFull:
      return "Disk full";
    case kErrBadFileName:
    case kErrBadFileNumber:
      return "Bad file name";
    case kErrTooManyFiles:
      return "Too many files";
    case kErrWriteProtected:
      return "Disk write protected";
    case kErrDiskNotReady:
      return "Disk not ready";
    default:
      return {};
  }
}

}  // namespace

std::string failureMessage(int code, int location) {
  const std::string_view words = shownWords(code);
  // The location is dropped here: code 61 gives "...Disk full" wherever it arose. The copy is
  // needed because a literal and a string_view can't be joined with +.
  if (!words.empty()) return "..." + std::string(words);
  return "...Error " + std::to_string(code) + " encountered on line " + std::to_string(location);
}

std::string_view failureWords(int code) {
  const std::string_view words = shownWords(code);
  if (!words.empty()) return words;
  switch (code) {
    case kErrIllegalCall:
      return "Value not allowed here";
    case kErrOverflow:
      return "Number too large";
    case kErrSubscript:
      return "More entries than there is room for";
    case kErrDeviceTimeout:
      return "Printer not answering";
    case kErrDeviceFault:
      return "Printer fault";
    case kErrOutOfPaper:
      return "Printer out of paper";
    case kErrFieldOverflow:
      return "Field overflow";
    case kErrBadFileMode:
      return "Wrong file mode";
    case kErrFileAlreadyOpen:
      return "File already open";
    case kErrDeviceIo:
      return "Input/output error";
    case kErrInputPastEnd:
      return "File ends too early";
    case kErrBadRecordNumber:
      return "Bad record number";
    case kErrDeviceUnavailable:
      return "Printer unavailable";
    case kErrDiskMedia:
      return "Disk media error";
    case kErrPathAccess:
      return "Access denied";
    default:
      return {};
  }
}

}  // namespace tabulon
