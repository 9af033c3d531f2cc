#include "tools/print/print_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/code_page.h"
#include "platform/faults.h"
#include "platform/printer.h"
#include "platform/write_all.h"
#include "tools/print/job_errors.h"
#include "tools/print/stop_signal.h"

namespace tabulon::print {

namespace {

// How long a printer that does not answer is tried again.
constexpr int kPrinterPatienceSeconds = 60;

// writeAll for a write that a stop signal interrupts: it ends the run.
bool writeStoppable(int fd, const char* p, size_t n) {
  if (writeAll(fd, p, n, &stopSignal)) return true;
  if (stopSignal != 0) throw OutputStopped{};
  return false;
}

}  // namespace

void screenText(std::string_view bytes, std::string& out) {
  out.clear();
  const CodePage& page = activeCodePage();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b >= 32 && b < 127) {
      out += static_cast<char>(b);
    } else if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      out += page.utf8(b);
    }
  }
}

void Output::open() {
  if (target_ == Target::None) return;
  if (target_ == Target::StandardOutput) {
    name_ = "standard output";
  } else if (target_ == Target::Printer) {
    name_ = "printer " + printerName();
    // A printer or printer command that stops reading is a device fault,
    // reported as such, not a silent end by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
  } else {
    name_ = path_;
    openFile();
  }
  if (target_ != Target::Printer) {
    // Data on a terminal never reaches it as control bytes.
    toTerminal_ = codePageText_ && ::isatty(fd_) == 1;
    buffer_.reserve(kBlock + 64 * 1024);
    struct stat st;
    regularFile_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
}

void Output::finish() {
  if (target_ == Target::None) return;
  if (target_ == Target::Printer) {
    if (printerEnded_) return;
    printerEnded_ = true;
    // A printer command gets the end of its input and is waited for; one
    // still running after the wait is ended, a failure as one that fails.
    const PrinterEnd end = printerEnd(false);
    if (end.code != 0) throw FileError{name_, end.code, lastLines(end.errorTail, 1)};
    if (end.failed || end.running) {
      throw CommandFailed{name_ + ": the printer command failed (" + end.status +
                              (end.running ? "; ended" : "") + ")" +
                              (end.errorTail.empty() ? "" : "; its last words:"),
                          end.errorTail};
    }
    return;
  }
  flush();
  if (writer_) {
    if (const int err = writer_->drain(); err != 0) fail(FileUse::Write, err);
    writer_.reset();
  }
  if (target_ == Target::File) {
    // Blocks taken past the end are given back (a truncation to the file's
    // own size).
    if (const off_t end = ::lseek(fd_, 0, SEEK_END); takenTo_ > end && end >= 0) {
      if (::ftruncate(fd_, end) != 0) fail(FileUse::Write);
    }
    fd_ = -1;
    if (const int err = commitReplace(file_); err != 0) fail(FileUse::Close, err);
  }
  fd_ = -1;
}

void Output::takeBlocksAsWritten() {
  takeBlocks_ = target_ == Target::File;
}

void Output::mayTakeBlocksTo(off_t end) {
  aheadTo_ = end;
}

// Writes the bytes on this thread: with takeBlocks_ their blocks are taken
// first, ahead up to aheadTo_ (kTakeAhead at most) where that is further
// (only a hint: where the disk cannot take them, the write finds out).
void Output::writeOut(const char* p, size_t n) {
  if (takeBlocks_ && n > 0) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    const off_t need = at + static_cast<off_t>(n);
    if (at >= 0 && need > takenTo_) {
      const off_t to = std::max(need, std::min(aheadTo_, at + kTakeAhead));
      if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, to - at) == 0) takenTo_ = to;
    }
  }
  if (!writeStoppable(fd_, p, n)) fail(FileUse::Write);
}

void Output::abandon() noexcept {
  writer_.reset();
  if (target_ == Target::Printer) {
    if (!printerEnded_) printerCancel();
  } else if (target_ == Target::File) {
    abandonReplace(file_);
  }
  fd_ = -1;
}

void Output::fail(FileUse use, int err) {
  throw FileError{name_, failureCodeForErrno(err, use), std::strerror(err)};
}

void Output::openFile() {
  struct stat old;
  if (::stat(path_.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
    throw FileError{name_, kErrPathAccess, "it is a directory"};
  }
  if (const int err = beginReplace(path_, file_); err != 0) fail(FileUse::OpenOutput, err);
  fd_ = file_.fd;
}

void Output::flush() {
  if (buffer_.empty()) return;
  if (toTerminal_) {
    screenText(buffer_, shown_);
    buffer_.swap(shown_);
  }
  if (!writer_ && regularFile_) {
    // A file on disk takes its blocks on a thread of their own, started
    // with the first block.
    regularFile_ = false;
    try {
      writer_ = std::make_unique<BlockWriter>(fd_, kBlock + 64 * 1024);
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the blocks are written here.
    }
  }
  if (!writer_) {
    writeOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return;
  }
  if (const int err = writer_->hand(buffer_, buffer_.size()); err != 0) fail(FileUse::Write, err);
  buffer_.clear();
}

void Output::writeNow(std::string_view bytes) {
  regularFile_ = false;  // this thread writes
  flush();
  if (writer_) {
    // The blocks handed over go first; from now on this thread writes.
    if (const int err = writer_->drain(); err != 0) fail(FileUse::Write, err);
    writer_.reset();
  }
  writeOut(bytes.data(), bytes.size());
}

void Output::sendToPrinter(std::string_view bytes, int location) {
  checkFault(FaultStep::Printer, location);
  for (int tries = 0;; ++tries) {
    const PrinterSend sent = printerSend(bytes);
    bytes.remove_prefix(sent.taken);
    if (sent.code == 0) return;
    if (sent.code != kErrDeviceTimeout || tries >= kPrinterPatienceSeconds * 10) {
      throw FileError{
          name_, sent.code,
          sent.code == kErrDeviceUnavailable ? lastLines(printerLastErrors(), 1) : std::string()};
    }
    if (sent.taken > 0) {
      tries = 0;  // patience is for a printer that takes nothing
      continue;
    }
    ::usleep(100000);
  }
}

}  // namespace tabulon::print
