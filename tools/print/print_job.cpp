#include "tools/print/print_job.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/locations.h"
#include "common/text.h"
#include "datafiles/data_files.h"
#include "datafiles/form_template.h"
#include "datafiles/index_walk.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "output/form_fit.h"
#include "output/merge_plan.h"
#include "output/record_output.h"
#include "platform/block_writer.h"
#include "platform/cp437.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/replace_file.h"
#include "platform/write_all.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_messages.h"
#ifdef TABULON_WITH_PDF
#include "pdf/pdf_job.h"
#include "pdf/pdf_options.h"
#endif
#include "tools/print/per_record.h"

namespace tabulon::print {

namespace {

constexpr const char* kProgram = "tabulon-print";

constexpr const char* kUsage =
    "Usage: tabulon-print [options] DATASET FORM [OUTPUT|-]\n"
    "Writes what an output run of tabulon writes for DATASET merged with FORM:\n"
    "the print file, or with --printer the printer stream. OUTPUT is a file,\n"
    "- (or nothing) for standard output, or @printer for the printer that\n"
    "TABULON_PRINTER names.\n"
    "\n"
    "  --where FIELD=VALUE  only records whose FIELD equals VALUE; also\n"
    "                       FIELD<>VALUE, FIELD<VALUE, FIELD>VALUE. FIELD is a\n"
    "                       field's name or number; one condition per field,\n"
    "                       and all must hold\n"
    "  --printer            the printer stream instead of the print file\n"
    "  --emphasized         emphasized print (with --printer)\n"
    "  --form-feed          a form feed after each record (with --printer)\n"
    "  --utf8               the print file's lines in UTF-8, ended by LF\n"
#ifdef TABULON_WITH_PDF
    "  --pdf                OUTPUT is a PDF of the run, drawn as tabulon-pdf draws\n"
    "                       it: a record to a page, or to a label with --labels;\n"
    "                       with it the layout options of tabulon-pdf (see its\n"
    "                       --help) and its settings file:\n"
    "  --paper NAME         the paper (default letter)\n"
    "  --margins LENGTH     the space kept free at the edges (default 0.25in)\n"
    "  --lines-per-page N   lines a page\n"
    "  --labels PRODUCT     a label sheet, such as \"Avery 5160\", or CxR measured\n"
    "  --label-margins T,L  a measured sheet's margins\n"
    "  --label-gaps A,D     a measured sheet's gaps\n"
    "  --label-padding P    a measured sheet's padding\n"
    "  --label-width COLS   a measured label's columns\n"
    "  --start-label N      the first sheet begins at label N\n"
    "  --offset X,Y         move everything by X right and Y down\n"
    "  --scale F            scale everything by F\n"
    "  --duplex             each record starts on the front of a sheet\n"
    "  --header TEXT        a line above each page (%p page, %P pages)\n"
    "  --footer TEXT        a line below each page\n"
#endif
    "  --split PATTERN      also a file per record: {FIELD} its value, {#} its\n"
    "                       place in the run ({#:4} four digits); the combined\n"
    "                       output only when OUTPUT is given\n"
    "  --each COMMAND       /bin/sh -c COMMAND per record, its output on standard\n"
    "                       input, TABULON_RECORD and TABULON_FIELD_<NAME> set;\n"
    "                       a failing command stops the job\n"
    "  --keep-going         with --each: go on after a failure, list them at the end\n"
    "  --dry-run            check and tell what the run would do; write nothing\n"
    "  --limit N            only the first N selected records\n"
    "  --from-record K      begin at the K-th index entry\n"
    "  --check              print nothing; list on standard error the form's\n"
    "                       references that do not fit the data set (a field\n"
    "                       wider than the room the form leaves, or narrower\n"
    "                       than its ~ fill) and those printed as typed; exit 1\n"
    "                       when there are any\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, a command\n"
    "failed, the run was stopped (or, with --check, the form does not fit),\n"
    "2 wrong usage.\n";

// How long a printer that does not answer is tried again.
constexpr int kPrinterPatienceSeconds = 60;
// Output is written in blocks of this size.
constexpr size_t kBlock = 512 * 1024;

volatile std::sig_atomic_t stopSignal = 0;

// A second stop signal ends the program by that signal, its temporary file
// removed first.
void onStopSignal(int sig) {
  if (stopSignal) {
    removeTemporaryFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  stopSignal = 1;
}

using tools::UsageError;

// A file that could not be read or written: which, the program's code, and
// for a file of the host system the system's own reason.
struct FileError {
  std::string file;
  int code;
  std::string reason;
};

// Runs one step on a file; a failure is reported with the file's name.
template <class Step>
auto onFile(const std::string& file, Step&& step) {
  try {
    return step();
  } catch (const Failure& failure) {
    throw FileError{file, failure.code, {}};
  }
}

// A printer command that took the job and then failed: the message, with
// the end of what the command wrote to its standard error.
struct CommandFailed {
  std::string message;
  std::string errorTail;
};

// A failure's message, then the lines a command wrote, indented.
void reportFailure(std::ostream& err, const std::string& message, std::string_view tail) {
  err << kProgram << ": " << tools::terminalSafe(message) << "\n";
  while (!tail.empty()) {
    const size_t nl = tail.find('\n');
    err << "  " << tools::terminalSafe(tail.substr(0, nl)) << "\n";
    tail.remove_prefix(nl == std::string_view::npos ? tail.size() : nl + 1);
  }
}

std::string describe(const FileError& e) {
  std::string text = e.file + ": ";
  const std::string_view words = failureWords(e.code);
  text += words.empty() ? std::string_view("Error") : words;
  text += " (error " + std::to_string(e.code);
  if (!e.reason.empty()) text += ": " + e.reason;
  return text + ")";
}

// --- where the bytes go ---------------------------------------------------

// Code page 437 text as the program's screen shows it, in UTF-8: a line end
// stays one, every other control byte and every byte past ASCII is its
// symbol, so no escape or C1 sequence from the data reaches a terminal.
void screenText(std::string_view bytes, std::string& out) {
  out.clear();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b >= 32 && b < 127) {
      out += static_cast<char>(b);
    } else if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else {
      out += cp437Utf8(b);
    }
  }
}

// None: --split alone, no combined output.
enum class Target { StandardOutput, File, Printer, None };

// A stop asked for while the output does not take its bytes (a pipe whose
// reader waits): the run ends where it is.
struct OutputStopped {};

// writeAll for a write that a stop signal interrupts: it ends the run.
bool writeStoppable(int fd, const char* p, size_t n) {
  if (writeAll(fd, p, n, &stopSignal)) return true;
  if (stopSignal != 0) throw OutputStopped{};
  return false;
}

// The output of the job. A file is written beside the old one and takes its
// name only when the job has ended well; the printer takes each step as the
// program sends it, the others take blocks.
class Output {
 public:
  // `cp437` tells that the bytes are code page 437 text (the print file or
  // the printer stream), shown on a terminal as the program's screen shows
  // them.
  Output(Target target, std::string path, int outFd, bool cp437)
      : target_(target), path_(std::move(path)), fd_(outFd), cp437_(cp437) {}
  ~Output() { abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void open() {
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
      toTerminal_ = cp437_ && ::isatty(fd_) == 1;
      buffer_.reserve(kBlock + 64 * 1024);
      struct stat st;
      if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        try {
          writer_ = std::make_unique<BlockWriter>(fd_, kBlock + 64 * 1024);
        } catch (const std::system_error&) {
          // No thread to be had (a process limit): the blocks are written here.
        }
      }
    }
  }

  // Appends to the output; the printer is sent the step at once.
  void step(std::string_view bytes, int location) {
    if (target_ == Target::None) return;
    if (target_ == Target::Printer) {
      sendToPrinter(bytes, location);
      return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= kBlock) flush();
  }
  std::string& buffer() { return buffer_; }
  bool toTerminal() const { return toTerminal_; }
  void flushIfFull() {
    if (buffer_.size() >= kBlock) flush();
  }

  // All written: a file takes its name.
  void finish() {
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
      fd_ = -1;
      if (const int err = commitReplace(file_); err != 0) fail(FileUse::Close, err);
    }
    fd_ = -1;
  }

  // The job did not end well: an old file stays as it was.
  void abandon() noexcept {
    writer_.reset();
    if (target_ == Target::Printer) {
      if (!printerEnded_) printerCancel();
    } else if (target_ == Target::File) {
      abandonReplace(file_);
    }
    fd_ = -1;
  }

 private:
  [[noreturn]] void fail(FileUse use, int err = errno) {
    throw FileError{name_, failureCodeForErrno(err, use), std::strerror(err)};
  }

  void openFile() {
    struct stat old;
    if (::stat(path_.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) {
      throw FileError{name_, kErrPathAccess, "it is a directory"};
    }
    if (const int err = beginReplace(path_, file_); err != 0) fail(FileUse::OpenOutput, err);
    fd_ = file_.fd;
  }

  void flush() {
    if (buffer_.empty()) return;
    if (toTerminal_) {
      screenText(buffer_, shown_);
      buffer_.swap(shown_);
    }
    if (!writer_) {
      if (!writeStoppable(fd_, buffer_.data(), buffer_.size())) fail(FileUse::Write);
      buffer_.clear();
      return;
    }
    if (const int err = writer_->hand(buffer_, buffer_.size()); err != 0) fail(FileUse::Write, err);
    buffer_.clear();
  }

  // A printer that does not answer is tried again for a while; one that is
  // off line or out of paper has no one here to put it right.
  void sendToPrinter(std::string_view bytes, int location) {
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

  Target target_;
  std::string path_;
  std::string name_;
  ReplaceFile file_;  // a File target
  int fd_;
  bool cp437_;
  bool toTerminal_ = false;
  bool printerEnded_ = false;
  std::string buffer_;
  std::string shown_;
  std::unique_ptr<BlockWriter> writer_;
};

// --- the command line -------------------------------------------------------

struct PrintOptions {
  std::string dataSet;
  std::string form;
  Target target = Target::StandardOutput;
  std::string outputPath;
  bool printer = false;
  bool emphasized = false;
  bool formFeed = false;
  bool utf8 = false;
  bool check = false;
  std::vector<std::string> where;
  bool pdf = false;
#ifdef TABULON_WITH_PDF
  pdf::PdfSettings pdfSettings;
  bool pdfOptionGiven = false;
#endif
  std::string split;  // --split PATTERN
  std::string each;   // --each COMMAND
  bool keepGoing = false;
  bool dryRun = false;
  long long limit = -1;      // --limit N, or -1 for all
  long long fromRecord = 1;  // --from-record K: the index entry to begin at
};

// A count of 1 and more given to an option.
long long countArgument(std::string_view option, const std::string& text) {
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoll(text) < 1) {
    throw UsageError(std::string(option) + " needs a number of 1 or more, not " + text);
  }
  return std::stoll(text);
}

constexpr tools::OptionSpec kOptions[] = {
    {.name = "--where",
     .takesValue = true,
     .needsValue = "--where needs a condition such as CITY=Paris"},
    {.name = "--printer"},
    {.name = "--emphasized"},
    {.name = "--form-feed"},
    {.name = "--utf8"},
    {.name = "--pdf"},
    {.name = "--split",
     .takesValue = true,
     .needsValue = "--split needs a pattern such as 'out/{LAST}.txt'"},
    {.name = "--each", .takesValue = true, .needsValue = "--each needs a command"},
    {.name = "--keep-going"},
    {.name = "--dry-run"},
    {.name = "--limit", .takesValue = true},
    {.name = "--from-record", .takesValue = true},
    {.name = "--check"},
};

std::vector<tools::OptionSpec> optionSpecs() {
  std::vector<tools::OptionSpec> specs(std::begin(kOptions), std::end(kOptions));
#ifdef TABULON_WITH_PDF
  for (const tools::OptionSpec& spec : pdf::pdfOptionSpecs())
    specs.push_back(spec);
#endif
  return specs;
}

#ifdef TABULON_WITH_PDF
bool applyLayoutOption(PrintOptions& options, const tools::GivenOption& o) {
  try {
    return pdf::applyPdfOption(options.pdfSettings, std::string(o.name), [&] { return o.value; });
  } catch (const pdf::PdfUsage& e) {
    throw UsageError(e.what());
  }
}
#endif

// What the command line asks for; --help and --version are answered by the
// caller.
PrintOptions parseArguments(const tools::CommandLine& line) {
  PrintOptions options;
#ifdef TABULON_WITH_PDF
  // The settings file first: the command line wins over it.
  try {
    if (line.has("--pdf")) pdf::readPdfSettingsFile(options.pdfSettings);
  } catch (const pdf::PdfUsage& e) {
    throw UsageError(e.what());
  }
#endif
  for (const tools::GivenOption& o : line.options) {
    if (o.name == "--where") {
      options.where.push_back(o.value);
    } else if (o.name == "--split") {
      if (o.value.empty()) throw UsageError("--split needs a pattern such as 'out/{LAST}.txt'");
      options.split = o.value;
    } else if (o.name == "--each") {
      if (o.value.empty()) throw UsageError("--each needs a command");
      options.each = o.value;
    } else if (o.name == "--limit") {
      options.limit = countArgument(o.name, o.value);
    } else if (o.name == "--from-record") {
      options.fromRecord = countArgument(o.name, o.value);
#ifdef TABULON_WITH_PDF
    } else if (o.name != "--pdf" && applyLayoutOption(options, o)) {
      options.pdfOptionGiven = true;
#endif
    } else {
      options.pdf |= o.name == "--pdf";
      options.printer |= o.name == "--printer";
      options.emphasized |= o.name == "--emphasized";
      options.formFeed |= o.name == "--form-feed";
      options.utf8 |= o.name == "--utf8";
      options.keepGoing |= o.name == "--keep-going";
      options.dryRun |= o.name == "--dry-run";
      options.check |= o.name == "--check";
    }
  }
  const std::vector<std::string>& names = line.operands;
  if (names.size() < 2 || names.size() > 3) {
    throw UsageError("needs a data set, a form and at most one OUTPUT");
  }
  options.dataSet = names[0];
  options.form = names[1];
  // As the program takes a typed name: cut before its first ".".
  stripExtension(options.dataSet);
  stripExtension(options.form);
  if (options.dataSet.empty()) throw UsageError("the data set has no name");
  if (options.form.empty()) throw UsageError("the form has no name");
  if (options.check && names.size() == 3) throw UsageError("--check writes no OUTPUT");
  if (names.size() == 3 && names[2] != "-") {
    options.outputPath = names[2];
    options.target = names[2] == "@printer" ? Target::Printer : Target::File;
  } else if (names.size() == 2 && (!options.split.empty() || !options.each.empty())) {
    // The documents of the records, and no combined output unless named.
    options.target = Target::None;
  }
  if (options.keepGoing && options.each.empty()) throw UsageError("--keep-going needs --each");
  if (options.target == Target::Printer && !options.printer) {
    throw UsageError("@printer takes the printer stream: add --printer");
  }
  if (options.emphasized && !options.printer) throw UsageError("--emphasized needs --printer");
  if (options.formFeed && !options.printer) throw UsageError("--form-feed needs --printer");
  if (options.utf8 && options.printer)
    throw UsageError("--utf8 is for the print file, not --printer");
#ifdef TABULON_WITH_PDF
  if (options.pdfOptionGiven && !options.pdf) throw UsageError("the layout options need --pdf");
  if (options.pdf) {
    if (options.target == Target::Printer) throw UsageError("--pdf writes a file, not @printer");
    if (!options.split.empty() || !options.each.empty() || options.dryRun) {
      throw UsageError("--pdf does not go with --split, --each or --dry-run");
    }
    if (options.utf8) throw UsageError("--utf8 does not go with --pdf");
    if (options.formFeed) throw UsageError("--form-feed does not go with --pdf");
    if (options.pdfSettings.alignmentTest) {
      throw UsageError("--alignment-test is tabulon-pdf's (it prints no records)");
    }
    if (options.pdfSettings.recordLinesGiven) {
      throw UsageError("--record-lines does not go with --pdf: the form gives the lines");
    }
  }
#else
  if (options.pdf) throw UsageError("--pdf: this tabulon-print was built without PDF output");
#endif
  return options;
}

// --- the job ----------------------------------------------------------------

// The data set and the form, read as the program's output flow reads them.
struct JobFiles {
  FieldCatalog catalog;
  FormTemplate form;
  std::vector<std::string> paths;  // the input files, to keep OUTPUT off them
};

JobFiles loadJob(const PrintOptions& options) {
  JobFiles job;
  const std::string& name = options.dataSet;
  const std::string header = headerFileName(name);
  const std::string index = indexFileName(name);
  const std::string data = dataFileName(name);
  const std::string form = formFileName(options.form);
  TextFile headerFile =
      onFile(header, [&] { return TextFile::openForInput(header, kLocOutOpenHeader); });
  onFile(index, [&] { return openInput(index, kLocOutOpenIndexData); });
  onFile(data, [&] { return openInput(data, kLocOutOpenIndexData); });
  std::string loadedName;
  onFile(header, [&] {
    job.catalog.load(headerFile, name, loadedName, kLocHeaderRead);
    return 0;
  });
  closeAllFiles(kLocOutListForms);
  TextFile formFile = onFile(form, [&] { return TextFile::openForInput(form, kLocOutOpenForm); });
  onFile(form, [&] {
    job.form.load(formFile, false, kLocFormRead, true);
    return 0;
  });
  closeAllFiles(kLocOutOpenForm);
  for (const std::string* file : {&header, &index, &data, &form})
    job.paths.push_back(resolveDosName(*file, kLocOutOpenForm).path());
  return job;
}

// UTF-8 text as the comparison question takes it from the keyboard, in code
// page 437: printable ASCII and the letters code page 437 has. False when it
// holds anything else.
bool typedText(std::string_view utf8, std::string& out) {
  out.clear();
  for (size_t at = 0; at < utf8.size();) {
    const Utf8Char ch = decodeUtf8(utf8, at);
    if (ch.size == 0) return false;
    at += ch.size;
    if (ch.codePoint >= 32 && ch.codePoint <= 126) {
      out += static_cast<char>(ch.codePoint);
      continue;
    }
    const int byte = cp437FromUnicode(ch.codePoint);
    if (byte < 128 || !cp437IsLetter(static_cast<uint8_t>(byte))) return false;
    out += static_cast<char>(byte);
  }
  return true;
}

// The --where conditions into the selection, as the comparison questions
// would have set them.
void applyWhere(const PrintOptions& options, const FieldCatalog& catalog, ReferenceList& references,
                SelectionCriteria& selection) {
  prepareSelection(catalog, !options.where.empty(), references, selection);
  std::vector<bool> taken(kMaxFields + 1, false);
  for (const std::string& text : options.where) {
    WhereCondition where;
    if (!parseWhere(text, where)) {
      throw UsageError("--where " + text + ": needs FIELD=VALUE, FIELD<>VALUE, FIELD<VALUE or " +
                       "FIELD>VALUE");
    }
    std::string field;
    std::string value;
    const int f = typedText(where.field, field) ? findField(catalog, field) : 0;
    if (f == 0) {
      throw UsageError("--where " + text + ": the data set " + options.dataSet + " has no field " +
                       where.field);
    }
    if (taken[f]) {
      throw UsageError("--where " + text + ": one condition per field, and " +
                       utf8FromCp437(catalog.fieldName[f]) + " has one already");
    }
    taken[f] = true;
    if (!typedText(where.value, value)) {
      throw UsageError("--where " + text +
                       ": the value holds a character the comparison question does not take "
                       "(letters, digits, blanks and punctuation only)");
    }
    if (value.size() > static_cast<size_t>(std::max(catalog.fieldLength[f], 0))) {
      throw UsageError("--where " + text + ": the value is longer than the field " +
                       utf8FromCp437(catalog.fieldName[f]) + " (" +
                       std::to_string(catalog.fieldLength[f]) + " characters)");
    }
    setCondition(selection, f, where.op, value);
  }
}

// Neither OUTPUT nor a printer file may be a file of the job, under any
// spelling the lookup would take for it.
void refuseInputAsOutput(const PrintOptions& options, const JobFiles& job) {
  if (options.target == Target::File && namesOneOf(options.outputPath, job.paths)) {
    throw UsageError(options.outputPath + " is one of the job's input files; not overwritten");
  }
  const std::string printer = printerName();
  if (options.target == Target::Printer && printer.rfind('|', 0) != 0 &&
      namesOneOf(printer, job.paths)) {
    throw UsageError("the printer " + printer + " is one of the job's input files; not written");
  }
}

// A merged record as the print file takes it, or in UTF-8 lines.
void appendMerged(const MergedRecord& merged, bool utf8, std::string& out) {
  if (!utf8) {
    out.append(merged.text());
    return;
  }
  for (int i = 1; i <= merged.count; ++i) {
    appendUtf8FromCp437(out, merged.line(i));  // as tabulon-export writes values
    out += '\n';
  }
}

// A record whose --each command failed: its position, key values and the
// command's status.
struct EachFailure {
  long long position;
  std::string keys;
  std::string status;
};

struct RunCounts {
  long long read = 0;
  long long printed = 0;
  bool stopped = false;
  // The index entry in hand while the run is under way, else 0: the
  // --from-record that goes on after a failure.
  long long entry = 0;
  long long files = 0;    // split files written (or named, in a dry run)
  long long renamed = 0;  // of them, names given before that got "-2"...
  std::vector<EachFailure> failures;
  // A dry run: the first record's output and the first split names.
  std::string firstOutput;
  std::vector<std::string> firstNames;
};

// The --each command failed and the job stops.
struct EachStopped {
  EachFailure failure;
};

// How many split names a dry run shows.
constexpr size_t kDryRunNames = 5;

// A record's key values for a message: the fields of the split pattern, or
// else the first two fields.
std::string keyValues(const FieldCatalog& catalog, const SplitPattern& pattern,
                      const DataRecord& record) {
  std::vector<int> fields = pattern.fields;
  for (int f = 1; pattern.fields.empty() && f <= std::min(2, catalog.fieldCount); ++f)
    fields.push_back(f);
  std::string keys;
  for (int f : fields) {
    if (!keys.empty()) keys += ", ";
    keys += utf8FromCp437(catalog.fieldName[f]) + "=" + fieldText(record, f);
  }
  return keys;
}

// The run: the live index entries in order from --from-record, read,
// selected, merged and written, as the program's output run does it; with
// --split and --each also each record's own document.
void runJob(const PrintOptions& options, JobFiles& job, const ReferenceList& references,
            const SelectionCriteria& selection, DirectoryLock& setLock, Output& out,
            RunCounts& counts) {
  const std::string dataName = dataFileName(options.dataSet);
  const std::string indexName = indexFileName(options.dataSet);
  DataFile data;
  DataRecord record;
  onFile(dataName, [&] {
    data.open(dataName, job.catalog, record, kLocRunOpenData, kLocRunDataLayout);
    return 0;
  });
  IndexFile index;
  onFile(indexName, [&] {
    index.open(indexName, job.catalog.fieldCount, kLocRunOpenIndex);
    return 0;
  });
  setLock.release();  // the set's files are open: a re-import no longer matters
  SplitPattern pattern;
  if (!options.split.empty()) {
    if (const std::string problem = parseSplitPattern(options.split, job.catalog, pattern);
        !problem.empty()) {
      throw UsageError("--split " + options.split + ": " + problem);
    }
  }
  const bool combined = options.target != Target::None && !options.dryRun;
  const bool perRecord = !options.split.empty() || !options.each.empty() || options.dryRun;
  if (!options.each.empty() && !options.dryRun) ::signal(SIGPIPE, SIG_IGN);

  int column = 0;
  std::string step;
  auto sendStep = [&](std::string_view text, bool lineEnd, int location) {
    layPrinterStep(text, lineEnd, column, step);
    out.step(step, location);
  };
  if (combined && options.printer && options.emphasized)
    sendStep(kEmphasizedOn, false, kLocRunEmphasisOn);

  // A record's own document: a whole printer stream or print file.
  std::string document;
  std::string documentStep;
  auto makeDocument = [&](const MergedRecord& merged) {
    document.clear();
    if (!options.printer) {
      appendMerged(merged, options.utf8, document);
      if (!options.utf8) document += '\x1a';
      return;
    }
    int col = 0;
    auto add = [&](std::string_view text, bool lineEnd) {
      layPrinterStep(text, lineEnd, col, documentStep);
      document += documentStep;
    };
    if (options.emphasized) add(kEmphasizedOn, false);
    for (int i = 1; i <= merged.count; ++i)
      add(merged.line(i), true);
    if (options.formFeed) add(kFormFeed, false);
    if (options.emphasized) add(kEmphasizedOff, false);
  };

  SplitNames names;
  SplitFiles splitFiles;
  JobMerge merge = startJobMerge(job.form, references, job.catalog.fieldCount, selection);
  MergedRecord merged;
  IndexWalk walk;
  walk.firstLocation = kLocRunFirstEntry;
  walk.nextLocation = kLocRunNextEntry;
  long long entries = 0;
  auto goOn = [&](long long n) {
    entries = n;
    if (counts.printed == options.limit) return false;
    counts.entry = n;
    if (stopSignal == 0) return true;
    stopSignal = 0;
    counts.stopped = true;
    return false;
  };
  auto print = [&](const IndexEntry& entry, long long n) {
    // Entries before --from-record are passed over unread.
    if (n < options.fromRecord) return true;
    onFile(dataName, [&] {
      data.readRecord(entry.recordNumber, record, kLocRunReadRecord);
      return 0;
    });
    ++counts.read;
    if (selection.selectionActive && !recordMatches(selection, record, job.catalog)) return true;
    mergeJobRecord(merge, record, merged);
    if (combined && options.printer) {
      for (int i = 1; i <= merged.count; ++i)
        sendStep(merged.line(i), true, kLocRunPrintLine);
      if (options.formFeed) sendStep(kFormFeed, false, kLocRunFormFeed);
    } else if (combined) {
      appendMerged(merged, options.utf8, out.buffer());
      out.flushIfFull();
    }
    if (perRecord) {
      makeDocument(merged);
      std::string file;
      if (!options.split.empty()) {
        file = names.take(splitName(pattern, record, counts.printed + 1));
        if (namesOneOf(file, job.paths)) {
          throw UsageError("--split " + options.split + ": " + file +
                           " is one of the job's input files; not overwritten");
        }
        if (options.dryRun) {
          if (counts.firstNames.size() < kDryRunNames) counts.firstNames.push_back(file);
        } else if (const int e = splitFiles.write(file, document); e != 0) {
          throw FileError{splitFiles.failedPath, failureCodeForErrno(e, FileUse::Write),
                          std::strerror(e)};
        }
        ++counts.files;
      }
      if (options.dryRun && counts.printed == 0) counts.firstOutput = document;
      if (!options.each.empty() && !options.dryRun) {
        const int status =
            runEach(options.each, document, eachEnvironment(job.catalog, record, n, file));
        if (status != 0) {
          EachFailure failure{
              n, keyValues(job.catalog, pattern, record),
              status < 0 ? std::string("could not be started") : commandStatusText(status)};
          if (!options.keepGoing) throw EachStopped{failure};
          counts.failures.push_back(failure);
        }
      }
    }
    ++counts.printed;
    return true;
  };
  // The split files written whole take their names however the run ends.
  auto commitSplitFiles = [&] {
    if (const int e = splitFiles.commit(); e != 0) {
      throw FileError{splitFiles.failedPath, failureCodeForErrno(e, FileUse::Close),
                      std::strerror(e)};
    }
  };
  try {
    forEachLiveEntry(index, walk, goOn, print);
  } catch (const Failure& failure) {
    commitSplitFiles();
    // A failure to read the index is the index file's; any other goes on.
    if (failure.location != kLocRunFirstEntry && failure.location != kLocRunNextEntry) throw;
    throw FileError{indexName, failure.code, {}};
  } catch (...) {
    commitSplitFiles();
    throw;
  }
  commitSplitFiles();
  if (options.fromRecord > 1 && entries < options.fromRecord && !counts.stopped) {
    throw UsageError("--from-record " + std::to_string(options.fromRecord) + ": the index of " +
                     options.dataSet + " has " + std::to_string(entries) + " entries");
  }
  counts.renamed = names.renamed;
  if (!counts.stopped) counts.entry = 0;
  if (combined && options.printer && options.emphasized)
    sendStep(kEmphasizedOff, false, kLocRunEmphasisOff);
  // The print file's end, as closing it writes.
  if (combined && !options.printer && !options.utf8 && !out.toTerminal())
    out.step("\x1a", kLocRunClose);
  // A printer command is waited for before the files close, which would
  // close the printer without a wait.
  if (combined && options.target == Target::Printer) out.finish();
  closeAllFiles(kLocRunClose);
}

#ifdef TABULON_WITH_PDF
// The run's stream, kept in `spool`, drawn as a PDF into `out`: a record to
// a page or a label, the form giving the record's lines.
void writeJobPdf(PrintOptions& options, const JobFiles& job, int spool, Output& out) {
  // What cairo and fontconfig keep is freed once the fonts are gone.
  struct ReleaseLibraries {
    ~ReleaseLibraries() { pdf::releaseLibraries(); }
  } release;
  // Each page's drawing is allocated and freed again: keep the memory
  // rather than hand it back to the system and ask for it once a page.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  pdf::PdfSettings& s = options.pdfSettings;
  s.layout.recordLines = formExtent(job.form);
  s.layout.recordColumns = 1;
  for (int i = 1; i <= s.layout.recordLines; ++i) {
    const std::string& line = job.form.formLine[static_cast<size_t>(i)];
    const size_t end = line.find_last_not_of(' ');
    if (end != std::string::npos)
      s.layout.recordColumns = std::max(s.layout.recordColumns, static_cast<int>(end + 1));
  }
  s.layout.formName = formFileName(options.form);
  s.info.creator = kProgram;
  s.info.title = options.dataSet + " with " + options.form;
  const pdf::Fonts fonts;
  std::optional<pdf::LabelDatabase> db;
  pdf::PdfJob pdfJob;
  try {
    pdfJob.geometry = pdf::resolvePdfLayout(s, fonts.metrics(), db);
  } catch (const pdf::PdfUsage& e) {
    throw UsageError(e.what());
  }
  pdfJob.info = s.info;
  pdfJob.header = s.header;
  pdfJob.footer = s.footer;
  const pdf::StreamSource source = [&](const std::function<void(std::string_view)>& sink) {
    if (::lseek(spool, 0, SEEK_SET) != 0) throw FileError{"the run's stream", kErrDeviceIo, {}};
    std::string buffer(1 << 16, '\0');
    for (;;) {
      const ssize_t n = ::read(spool, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileError{"the run's stream", failureCodeForErrno(errno, FileUse::Read), {}};
      if (n == 0) break;
      sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
  };
  out.open();
  const pdf::WriteBytes write = [&out](const unsigned char* data, size_t size) {
    out.step(std::string_view(reinterpret_cast<const char*>(data), size), kLocRunPrintLine);
    return true;
  };
  pdf::writePdf(fonts, pdfJob, source, write);
}
#endif

void summarize(const RunCounts& counts, std::ostream& err) {
  err << "Printed " << counts.printed << " of " << counts.read << " records"
      << (counts.stopped ? " before stopped." : ".") << "\n";
  if (counts.files > 0) {
    err << "Split into " << counts.files << " files";
    if (counts.renamed > 0) {
      err << "; " << counts.renamed << (counts.renamed == 1 ? " name was" : " names were")
          << " taken already and got -2, -3 and so on";
    }
    err << ".\n";
  }
}

// Where a run that stopped goes on.
void resumeHint(const RunCounts& counts, std::ostream& err) {
  if (counts.entry > 0 && counts.printed > 0) {
    err << kProgram << ": --from-record " << counts.entry << " goes on from the record in hand\n";
  }
}

void reportEachFailure(const EachFailure& f, std::ostream& err) {
  err << "  record " << f.position;
  if (!f.keys.empty()) err << " (" << tools::terminalSafe(f.keys) << ")";
  err << ": " << f.status << "\n";
}

// What a dry run found: the counts, the split names, the first record.
void reportDryRun(const PrintOptions& options, const RunCounts& counts, std::ostream& err) {
  err << "Dry run, nothing written: " << counts.printed << " of " << counts.read
      << " records would be printed";
  if (options.fromRecord > 1) err << " from record " << options.fromRecord;
  err << ".\n";
  if (!counts.firstNames.empty()) {
    err << "Split into " << counts.files << " files";
    if (counts.renamed > 0) {
      err << " (" << counts.renamed
          << (counts.renamed == 1 ? " name is taken already and gets"
                                  : " names are taken already and get")
          << " -2, -3 and so on)";
    }
    err << ", the first:\n";
    for (const std::string& name : counts.firstNames)
      err << "  " << tools::terminalSafe(name) << "\n";
  }
  if (!options.each.empty()) err << "Each record to: " << tools::terminalSafe(options.each) << "\n";
  if (counts.printed > 0) {
    // As the screen shows it: no control byte of the data reaches a terminal.
    std::string shown;
    if (options.utf8) {
      shown = counts.firstOutput;
    } else {
      std::string_view bytes = counts.firstOutput;
      if (!options.printer) bytes.remove_suffix(1);  // the print file's end byte
      screenText(bytes, shown);
    }
    err << "The first record's output:\n" << shown;
    if (!shown.empty() && shown.back() != '\n') err << "\n";
  }
}

void closeQuietly() {
  try {
    closeAllFiles(kLocRunClose);
  } catch (const Failure&) {
  }
}

}  // namespace

bool parseWhere(std::string_view text, WhereCondition& out) {
  const size_t at = text.find_first_of("=<>");
  if (at == std::string_view::npos || at == 0) return false;
  size_t length = 1;
  switch (text[at]) {
    case '=':
      out.op = ConditionOp::Equal;
      break;
    case '>':
      out.op = ConditionOp::Greater;
      break;
    default:
      if (at + 1 < text.size() && text[at + 1] == '>') {
        out.op = ConditionOp::NotEqual;
        length = 2;
      } else {
        out.op = ConditionOp::Less;
      }
  }
  out.field = std::string(trimmedView(text.substr(0, at)));
  out.value = std::string(text.substr(at + length));
  return !out.field.empty();
}

int findField(const FieldCatalog& catalog, std::string_view field) {
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    if (catalog.fieldName[f] == field) return f;
  }
  if (!field.empty() && field.size() <= 9 &&
      field.find_first_not_of("0123456789") == std::string_view::npos) {
    const int number = std::atoi(std::string(field).c_str());
    return number >= 1 && number <= catalog.fieldCount ? number : 0;
  }
  int found = 0;
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    if (equalsNoCase(catalog.fieldName[f], field)) {
      if (found != 0) return 0;
      found = f;
    }
  }
  return found;
}

int printMain(const std::vector<std::string>& args, int outFd, std::ostream& err) {
  auto usageError = [&](const UsageError& e) {
    err << tools::usageErrorText(kProgram, tools::terminalSafe(e.what()));
    return 2;
  };
  PrintOptions options;
  try {
    const tools::CommandLine line = tools::parseCommandLine(args, optionSpecs());
    if (line.help || line.version) {
      const std::string text = line.help ? std::string(kUsage) : tools::versionText(kProgram);
      return writeAll(outFd, text.data(), text.size()) ? 0 : 1;
    }
    options = parseArguments(line);
  } catch (const UsageError& e) {
    return usageError(e);
  }

  Output out(options.target, options.outputPath, outFd, !options.utf8 && !options.pdf);
  RunCounts counts;
  try {
    // From the header's first open to the index's last, no re-import swaps
    // the data set's files, so the job reads one generation of them.
    std::string setDirectory = ".";
    try {
      setDirectory = resolveDosName(headerFileName(options.dataSet), kLocOutOpenHeader).directory;
    } catch (const Failure&) {
      // The name is refused by the open that follows.
    }
    DirectoryLock setLock(setDirectory, false);
    JobFiles job = loadJob(options);
    // --check lists the form's misfits and ends; a dry run lists them too.
    if (options.check || options.dryRun) {
      const std::vector<FormMisfit> misfits = formMisfits(job.form, job.catalog);
      const std::string form = formFileName(options.form);
      for (const FormMisfit& m : misfits) {
        err << tools::terminalSafe(form) << " line " << m.reference.line << ": "
            << tools::terminalSafe(describeMisfit(m, job.catalog, options.dataSet, false)) << "\n";
      }
      if (options.check) return misfits.empty() ? 0 : 1;
    }
    ReferenceList references = collectReferences(job.form, job.catalog.fieldCount);
    SelectionCriteria selection;
    applyWhere(options, job.catalog, references, selection);
    if (!options.dryRun) refuseInputAsOutput(options, job);
#ifdef TABULON_WITH_PDF
    if (options.pdf) {
      // The run goes to a spool first; the PDF is made of it once it is whole.
      struct Spool {
        int fd = -1;
        ~Spool() {
          if (fd >= 0) ::close(fd);
        }
      } spool;
      if (FILE* f = std::tmpfile()) {
        spool.fd = ::dup(::fileno(f));
        std::fclose(f);
      }
      if (spool.fd < 0) throw FileError{"a temporary file", kErrDiskFull, std::strerror(errno)};
      Output run(Target::StandardOutput, {}, spool.fd, false);
      run.open();
      runJob(options, job, references, selection, setLock, run, counts);
      run.finish();
      if (counts.stopped) {
        summarize(counts, err);
        return 1;
      }
      writeJobPdf(options, job, spool.fd, out);
      out.finish();
      summarize(counts, err);
      return 0;
    }
#endif
    if (!options.dryRun) out.open();
    runJob(options, job, references, selection, setLock, out, counts);
    if (options.dryRun) {
      reportDryRun(options, counts, err);
      return 0;
    }
    if (counts.stopped && options.target == Target::File) {
      out.abandon();
    } else {
      out.finish();
    }
    summarize(counts, err);
    resumeHint(counts, err);
    if (!counts.failures.empty()) {
      err << kProgram << ": the command of --each failed for " << counts.failures.size()
          << (counts.failures.size() == 1 ? " record:\n" : " records:\n");
      for (const EachFailure& f : counts.failures)
        reportEachFailure(f, err);
    }
    return counts.stopped || !counts.failures.empty() ? 1 : 0;
  } catch (const OutputStopped&) {
    stopSignal = 0;
    closeQuietly();
    out.abandon();
    counts.stopped = true;
    summarize(counts, err);
    resumeHint(counts, err);
    return 1;
  } catch (const EachStopped& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": the command of --each failed, the job stopped:\n";
    reportEachFailure(e.failure, err);
    resumeHint(counts, err);
    return 1;
  } catch (const UsageError& e) {
    closeQuietly();
    return usageError(e);
  } catch (const CommandFailed& e) {
    closeQuietly();
    out.abandon();
    reportFailure(err, e.message, e.errorTail);
    resumeHint(counts, err);
    return 1;
  } catch (const FileError& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << tools::terminalSafe(describe(e)) << "\n";
    resumeHint(counts, err);
    return 1;
  } catch (const std::bad_alloc&) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": not enough memory for the job\n";
    return 1;
  } catch (const std::exception& e) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << tools::terminalSafe(e.what()) << "\n";
    return 1;
  } catch (const Failure& f) {
    closeQuietly();
    out.abandon();
    err << kProgram << ": " << describe(FileError{"closing the files", f.code, {}}) << "\n";
    return 1;
  }
}

void stopOnSignal() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // Writes are not restarted, so that a stop ends a write that waits; a
  // second signal ends the program at once, its temporary file removed.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    ::sigaction(sig, &action, nullptr);
  // A file-size limit is a write failing with EFBIG, reported as such.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tabulon::print
