// Where the bytes of a tabulon-print job go: a file written whole or not at
// all, standard output, or the printer.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/block_writer.h"
#include "platform/files.h"
#include "platform/replace_file.h"

namespace tabulon::print {

// Output is written in blocks of this size.
inline constexpr size_t kBlock = 512 * 1024;
// A file's blocks are taken up to this many bytes ahead (mayTakeBlocksTo):
// fewer calls than one for each block written.
inline constexpr off_t kTakeAhead = 2 * 1024 * 1024;

// Text in the folder's code page as the program's screen shows it, in UTF-8: a line end
// stays one, every other control byte and every byte past ASCII is its
// symbol, so no escape or C1 sequence from the data reaches a terminal.
void screenText(std::string_view bytes, std::string& out);

// None: --split alone, no combined output.
enum class Target { StandardOutput, File, Printer, None };

// A stop asked for while the output does not take its bytes (a pipe whose
// reader waits): the run ends where it is.
struct OutputStopped {};

// The output of the job. A file is written beside the old one and takes its
// name only when the job has ended well; the printer takes each step as the
// program sends it, the others take blocks.
class Output {
 public:
  // `codePageText` tells that the bytes are text in the folder's code page
  // (the print file or the printer stream), shown on a terminal as the
  // program's screen shows them.
  Output(Target target, std::string path, int outFd, bool codePageText)
      : target_(target), path_(std::move(path)), fd_(outFd), codePageText_(codePageText) {}
  ~Output() { abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void open();

  // Appends to the output; the printer is sent the step at once.
  void step(std::string_view bytes, int location) {
    if (target_ == Target::None) return;
    if (target_ == Target::Printer) {
      sendToPrinter(bytes, location);
      return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= block_) flush();
  }
  std::string& buffer() { return buffer_; }
  bool toTerminal() const { return toTerminal_; }
  void flushIfFull() {
    if (buffer_.size() >= block_) flush();
  }
  // Whether the output is a file on disk, whose writes always end.
  bool writesFile() const { return regularFile_ || writer_ != nullptr; }
  // Writes the bytes at once on this thread, after those appended before.
  void writeNow(std::string_view bytes);
  // From now on a file's blocks are taken before each write: writes into
  // blocks taken cost less than writes whose blocks wait to be taken, and a
  // file with no blocks waiting is renamed over an old one without the
  // system writing it out first.
  void takeBlocksAsWritten();
  // The file is expected to reach `end`: blocks are taken ahead up to there,
  // kTakeAhead at a time, those left past its end given back when it is
  // finished.
  void mayTakeBlocksTo(off_t end);
  // The buffer is written out each time it holds `bytes` (kBlock unless
  // set): a smaller block touches fewer fresh pages of the buffer.
  void flushEvery(size_t bytes) { block_ = bytes; }

  // All written: a file takes its name.
  void finish();

  // The job did not end well: an old file stays as it was.
  void abandon() noexcept;

 private:
  [[noreturn]] void fail(FileUse use, int err = errno);
  void openFile();
  void flush();
  // A printer that does not answer is tried again for a while; one that is
  // off line or out of paper has no one here to put it right.
  void sendToPrinter(std::string_view bytes, int location);
  void writeOut(const char* p, size_t n);

  Target target_;
  std::string path_;
  std::string name_;
  ReplaceFile file_;  // a File target
  int fd_;
  bool codePageText_;
  bool toTerminal_ = false;
  bool regularFile_ = false;  // a file on disk, its block writer not yet started
  bool takeBlocks_ = false;   // blocks taken for each write before it
  off_t takenTo_ = 0;         // the blocks taken reach this far
  off_t aheadTo_ = 0;         // and may be taken as far as this
  bool printerEnded_ = false;
  size_t block_ = kBlock;  // flushEvery
  std::string buffer_;
  std::string shown_;
  std::unique_ptr<BlockWriter> writer_;
};

}  // namespace tabulon::print
