// tabulon-pdf: renders a printer stream or a print file of tabulon as a PDF,
// on plain pages, a letter to a page, or on a sheet of labels.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "pdf/job_layout.h"
#include "pdf/label_stock.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_job.h"
#include "pdf/pdf_options.h"
#include "pdf/pdf_render.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "platform/write_all.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_messages.h"

namespace {

using namespace tabulon::pdf;
namespace fs = std::filesystem;

// Turns a printer stream or print file into a PDF, or lists label stock. main() prepares the
// process and calls run(), which parses the arguments, checks the terminal and file names, and
// hands over to listLabels() or convert(). convert() resolves the layout first, then opens the
// input, then the output, and lets the PDF library pull bytes from the input and push PDF bytes
// into Output. Failures travel as exceptions up to run(), which turns them into one message and
// the exit status; Output's destructor drops an unfinished file on the way.
constexpr const char* kProgram = "tabulon-pdf";

// The defaults and exit statuses named here are plain text, not taken from the code that applies
// them, so a change there has to be made here as well.
constexpr std::string_view kUsage =
    "Usage: tabulon-pdf [-o OUT.pdf] [options] [FILE|-]\n"
    "       tabulon-pdf --list-labels [WORDS...]\n"
    "Renders a printer stream or a print file of tabulon as a PDF.\n"
    "\n"
    "A page is the continuous paper the forms were made for: 80 columns at 10\n"
    "characters an inch, 66 lines at 6 lines an inch, kept a quarter inch from\n"
    "the paper's edges (scaled down to fit). A form feed starts a new page, CR\n"
    "alone overprints the line, ESC E and ESC F switch bold on and off.\n"
    "Characters are code page 437.\n"
    "\n"
    "Records (letters, labels): each starts a page, or takes a label; without\n"
    "--form or --record-lines, form feeds end the records.\n"
    "  --form NAME            a record has the lines of this form (NAME.FRM)\n"
    "  --record-lines N       a record has N lines (also --label-lines N)\n"
    "  --duplex               a blank page where needed so that each record\n"
    "                         starts on the front of a sheet\n"
    "Labels:\n"
    "  --labels PRODUCT|CxR   a label sheet from the label database, such as\n"
    "                         \"Avery 5160\" (brand and part, any case) or 5160;\n"
    "                         or CxR, C across and R down, measured by hand with\n"
    "                         the four options below\n"
    "  --label-margins T,L    the sheet's margins (default 0.5in,0.1875in)\n"
    "  --label-gaps A,D       the gaps between labels (default 0.125in,0in)\n"
    "  --label-padding P      space kept clear inside a label (default 0.0625in)\n"
    "  --label-width COLS     the columns of a label (default: what fits)\n"
    "  --list-labels [WORDS]  the products whose names hold all the words\n"
    "  --start-label N        the first sheet begins at label N (across, then down)\n"
    "  --alignment-test       draw the sheet's labels (or the page's grid) and\n"
    "                         rulers, to hold against the stock; reads no input\n"
    "Paper:\n"
    "  --paper letter|a4|legal|a5|dl|c5|c6|no10\n"
    "                         the paper (default letter); also the other sizes\n"
    "                         of the label database; add -landscape to turn it\n"
    "  --margins LENGTH       the space kept free at the edges (default 0.25in);\n"
    "                         0: the grid at its exact size\n"
    "  --lines-per-page N     lines a page (default 66, or what the paper holds)\n"
    "  --offset X,Y           move everything by X right and Y down (-1mm: up)\n"
    "  --scale F              scale everything by F about the paper's centre\n"
    "The document:\n"
    "  --header TEXT          a line above each page; %p the page, %P the pages\n"
    "  --footer TEXT          a line below each page, as --header\n"
    "  --title TEXT           the PDF's title (default: the input's name)\n"
    "  -o OUT.pdf             write the PDF here (replaced only when complete);\n"
    "                         otherwise to standard output\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Lengths are a number with in, mm or pt (0.5in, 12.7mm, 36pt). The options\n"
    "paper, margins, offset, scale and duplex may also stand in the settings\n"
    "file $XDG_CONFIG_HOME/tabulon/pdf.conf (~/.config/tabulon/pdf.conf), one\n"
    "\"name = value\" a line; the command line wins. SOURCE_DATE_EPOCH sets the\n"
    "PDF's date. Exit status: 0 done, 1 the input or the output failed or the\n"
    "records do not fit, 2 wrong usage.\n";

// --- the output -------------------------------------------------------------

// A failure of the job that ends the tool with exit status 1: its message
// as shown. (The program's own failures, tabulon::Failure, carry a code.)
struct JobError {
  // Without the program's name or a newline: complain() adds both.
  std::string message;
};

// The error number is a parameter rather than read from errno here, because some callers have it
// as a return value and Output reports one it stored earlier.
std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The PDF's destination: standard output, or the named file, replaced only
// once the PDF is complete (a device or a pipe is written straight to).
class Output {
 public:
  // An empty path stands for standard output and needs no temporary. For a named file the
  // replacement is begun here, so a folder that cannot be written to is reported before any page
  // is drawn.
  explicit Output(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    if (const int err = tabulon::beginReplace(path_, file_); err != 0) {
      throw JobError{systemError("cannot create " + path_, err)};
    }
  }
  // Each way out of convert() after the output is opened passes here, exceptions included. It also
  // runs after a successful commit(), so abandonReplace() has to accept a file that already has
  // its name. Bytes still in the buffer are dropped, not written.
  ~Output() { discard(); }

  // Buffered: cairo hands over its PDF in pieces of a few bytes.
  bool write(const unsigned char* data, size_t size) {
    // After a failed write nothing more is taken: the bytes lost would leave a gap in the PDF. The
    // false return tells the renderer to give up.
    if (writeError_ != 0) return false;
    buffer_.append(reinterpret_cast<const char*>(data), size);
    // True while the buffer is below its limit; at 256 KiB or more the result is that of the
    // flush. A piece larger than the limit is appended whole and goes out in one flush.
    return buffer_.size() < kBuffer || flush();
  }

  int writeError() const { return writeError_; }
  std::string name() const { return path_.empty() ? "standard output" : path_; }

  // Gives the file its name.
  void commit() {
    // The last bytes, usually less than a full buffer, are written only here. A small PDF to
    // standard output therefore appears as a whole at this point, and not at all if the job failed
    // before.
    if (!flush()) throw JobError{systemError("cannot write " + name(), writeError_)};
    if (path_.empty()) return;
    if (const int err = tabulon::commitReplace(file_); err != 0) {
      throw JobError{systemError("cannot write " + path_, err)};
    }
  }

  void discard() { tabulon::abandonReplace(file_); }

 private:
  bool flush() {
    const int fd = path_.empty() ? 1 : file_.fd;
    const bool ok = tabulon::writeAll(fd, buffer_.data(), buffer_.size());
    // Only the first error is kept, as it is the cause that convert() reports. errno has to be
    // read before another call can change it.
    if (!ok && writeError_ == 0) writeError_ = errno;
    buffer_.clear();
    return ok;
  }

  static constexpr size_t kBuffer = 256 * 1024;
  std::string path_;
  tabulon::ReplaceFile file_;
  std::string buffer_;
  int writeError_ = 0;
};

// --- the command line ------------------------------------------------------

struct Usage {
  // Wrong usage, as opposed to JobError: run() shows it with the usage error text and returns 2
  // instead of 1.
  std::string message;
};

struct Arguments {
  std::string output;  // empty: standard output
  std::string input;   // empty: standard input
  PdfSettings pdf;
  bool listLabels = false;
  std::vector<std::string> words;
  // The name as given on the command line, empty for none; readForm() makes the file name from it.
  std::string form;
};

// The tool's own options; the layout options come from the PDF library.
std::vector<tabulon::tools::OptionSpec> optionSpecs() {
  std::vector<tabulon::tools::OptionSpec> known = {
      {.name = "--output", .takesValue = true, .letter = 'o'},
      {.name = "--list-labels"},
      {.name = "--form", .takesValue = true},
      {.name = "--title", .takesValue = true},
  };
  // The library's options are added to the list, so a new layout option is accepted here without a
  // change to this tool. parseArguments() passes the names it does not handle itself to
  // applyPdfOption().
  for (const PdfOptionName& option : pdfOptionNames())
    known.push_back({.name = option.name, .takesValue = option.takesValue});
  return known;
}

// What the settings file and then the command line ask for; --help and
// --version are answered by the caller.
Arguments parseArguments(const tabulon::tools::CommandLine& line) {
  Arguments a;
  // Read before the options are applied, so that each option given on the command line overwrites
  // the value from the file.
  readPdfSettingsFile(a.pdf);
  for (const tabulon::tools::GivenOption& o : line.options) {
    const std::string name(o.name);
    if (name == "--list-labels") {
      a.listLabels = true;
    } else if (name == "--output") {
      // An empty value is refused because an empty output means standard output from here on; only
      // "-" may ask for that.
      if (o.value.empty()) throw Usage{"-o needs a file name"};
      a.output = o.value == "-" ? "" : o.value;
    } else if (name == "--form") {
      a.form = o.value;
      if (a.form.empty()) throw Usage{"--form needs a form's name"};
    } else if (name == "--title") {
      a.pdf.info.title = o.value;
    } else {
      applyPdfOption(a.pdf, name, [&] { return o.value; });
    }
  }
  // With --list-labels the operands are search words, so this return comes before the check for a
  // single input file: "--list-labels avery 5160" has two operands and is right.
  if (a.listLabels) {
    a.words = line.operands;
    return a;
  }
  if (line.operands.size() > 1) throw Usage{"only one input file, please"};
  if (!line.operands.empty()) a.input = line.operands[0] == "-" ? "" : line.operands[0];
  // Both options set the number of lines in a record, and readForm() would overwrite the number
  // given by hand.
  if (a.pdf.recordLinesGiven && !a.form.empty()) {
    throw Usage{"--form and --record-lines: one of them"};
  }
  return a;
}

// --- paper and label stock -------------------------------------------------

int listLabels(const std::vector<std::string>& words) {
  const LabelDatabase db = loadLabelDatabase(labelDatabaseFolder());
  const std::vector<const LabelStock*> found = matchLabelStock(db, words);
  std::string out;
  for (const LabelStock* s : found) {
    out += s->name() + "  " + s->description + "  " + describeStock(*s);
    // Stock of another shape is still listed, so that a search for it finds an answer, but marked
    // as not printable.
    if (s->shape != "rectangle") out += " (not printable: " + s->shape + ")";
    if (!s->equivalents.empty()) {
      out += "  (also";
      for (const std::string& e : s->equivalents)
        out += " " + e;
      out += ")";
    }
    out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // No match gives status 1, so that a script can tell an empty list from a found product.
  if (found.empty()) {
    std::fprintf(stderr, "%s: no label stock matches\n", kProgram);
    return 1;
  }
  return 0;
}

// The lines of a form (up to its end marker) and its widest line, read
// as the program reads a form.
void readForm(const std::string& name, LayoutOptions& layout) {
  const std::string file = tabulon::formFileName(name);
  tabulon::FormTemplate form;
  try {
    tabulon::TextFile f = tabulon::TextFile::openForInput(file, tabulon::kLocOutOpenForm);
    form.load(f, false, tabulon::kLocFormRead, true);
    f.close(tabulon::kLocFormRead);
  } catch (const tabulon::Failure& failure) {
    const std::string_view words = tabulon::failureWords(failure.code);
    // A code without words of its own is shown as "Error", with the number after it in either
    // case.
    throw JobError{"cannot read the form " + file + ": " +
                   std::string(words.empty() ? "Error" : words) + " (error " +
                   std::to_string(failure.code) + ")"};
  }
  const int lines = tabulon::formExtent(form);
  if (lines < 1) throw JobError{"the form " + file + " has no lines"};
  int columns = 1;
  // The form's lines count from 1.
  for (int i = 1; i <= lines; ++i) {
    const std::string& line = form.formLine[static_cast<size_t>(i)];
    // Trailing blanks do not widen the record: "AB  C  " has its last character at index 4 and so
    // counts 5 columns. A line of blanks adds nothing, and a form of blank lines only keeps the
    // width of 1.
    const size_t end = line.find_last_not_of(' ');
    if (end != std::string::npos) columns = std::max(columns, static_cast<int>(end + 1));
  }
  // Set in the layout before convert() resolves it, as if the size of a record had been given by
  // hand.
  layout.recordLines = lines;
  layout.recordColumns = columns;
  layout.formName = file;
}

// --- the conversion --------------------------------------------------------

// "pages done" on a terminal while a conversion lasts longer than a second.
class Progress {
 public:
  Progress() : shown_(::isatty(2) == 1), start_(Clock::now()) {}
  void update(int pages) {
    if (!shown_) return;
    const auto now = Clock::now();
    // Nothing in the first second, then at most five updates a second. With calls at 1.1, 1.2 and
    // 1.3 seconds, the first and the third are shown; the second comes only 0.1 seconds after the
    // first.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
      return;
    }
    last_ = now;
    written_ = true;
    std::fprintf(stderr, "\r%s: %d pages done", kProgram, pages);
    std::fflush(stderr);
  }
  void clear() {
    // The carriage return and the erase sequence remove the progress line, so that a message after
    // it starts on an empty line. Without a line written, nothing is sent to standard error.
    if (written_) std::fputs("\r\033[K", stderr);
    written_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  bool written_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

// Case matters: "%p of %P" needs the total, "%p" alone does not. The total is known only after all
// the input has been read, hence a second pass.
bool countsPages(const std::string& pattern) {
  return pattern.find("%P") != std::string::npos;
}

// A copy of standard input that can be read twice (for %P).
int spool(int in) {
  FILE* copy = std::tmpfile();
  if (copy == nullptr) throw JobError{systemError("cannot make a temporary file", errno)};
  // The temporary file has no lasting name and lives as long as a descriptor is open on it. The
  // duplicate keeps it alive past fclose(), and the caller then owns a plain descriptor.
  const int fd = ::dup(::fileno(copy));
  std::fclose(copy);
  if (fd < 0) throw JobError{systemError("cannot make a temporary file", errno)};
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw JobError{systemError("cannot read standard input", errno)};
    if (n == 0) break;
    // A write may take only part of the block; the loop goes on from the first byte not yet
    // written. For 65536 bytes read and 40000 written, the next write has 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw JobError{systemError("cannot write a temporary file", errno)};
      done += w;
    }
  }
  // The writes left the position at the end of the copy; the reader expects its beginning.
  if (::lseek(fd, 0, SEEK_SET) != 0)
    throw JobError{systemError("cannot read a temporary file", errno)};
  return fd;
}

int convert(Arguments& a) {
  const std::string inputName = a.input.empty() ? "standard input" : a.input;
  PdfSettings& pdf = a.pdf;
  // Before resolvePdfLayout(), which needs the form's lines and columns in the layout.
  if (!a.form.empty()) readForm(a.form, pdf.layout);
  pdf.info.creator = kProgram;
  if (pdf.info.title.empty()) {
    // The input "out/letters.prn" gives the title "letters.prn"; standard input with the form
    // LETTER gives "LETTER (standard input)". A title from --title is kept.
    pdf.info.title = !a.input.empty()  ? fs::path(a.input).filename().string()
                     : !a.form.empty() ? a.form + " (standard input)"
                                       : "standard input";
  }

  Fonts fonts;
  std::optional<LabelDatabase> db;
  PdfJob job;
  try {
    // The library's two kinds of refusal are sorted here: a wrong option ends with status 2, a
    // layout that cannot be done with status 1.
    job.geometry = resolvePdfLayout(pdf, fonts.metrics(), db);
  } catch (const PdfUsage& e) {
    throw Usage{e.what()};
  } catch (const PdfRefusal& e) {
    throw JobError{e.what()};
  }
  job.info = pdf.info;
  job.header = pdf.header;
  job.footer = pdf.footer;

  int in = 0;
  if (!a.pdf.alignmentTest && !a.input.empty()) {
    in = ::open(a.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw JobError{systemError("cannot open " + a.input, errno)};
    struct stat st;
    // Opening a directory for reading succeeds, and only the first read would fail; checked here,
    // it gets a plainer message. CloseInput does not exist yet, so the descriptor is closed by
    // hand.
    if (::fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(in);
      throw JobError{a.input + " is a directory"};
    }
  }
  struct CloseInput {
    int fd;
    ~CloseInput() {
      // Descriptor 0 is standard input, which was not opened here and stays open.
      if (fd > 0) ::close(fd);
    }
  } closeInput{in};
  // The seek by 0 bytes moves nothing and only asks whether the input can be rewound. A pipe
  // cannot, so it is copied to a temporary file; without %P one pass is enough and a pipe is read
  // directly.
  if (!a.pdf.alignmentTest && (countsPages(pdf.header) || countsPages(pdf.footer)) &&
      ::lseek(in, 0, SEEK_CUR) < 0) {
    closeInput.fd = in = spool(in);
  }

  // Opened after the layout and the input are known to be good, so that a failure there creates no
  // temporary beside the target.
  Output output(a.output);
  const WriteBytes write = [&output](const unsigned char* data, size_t size) {
    return output.write(data, size);
  };
  Progress progress;
  PdfResult result;
  try {
    if (a.pdf.alignmentTest) {
      writeAlignmentTest(fonts, job, write);
      result.pages = 1;
    } else {
      bool rewind = false;
      const StreamSource source = [&](const std::function<void(std::string_view)>& sink) {
        // The first call does not seek, so that a pipe can be read; a later call, for the second
        // pass, starts again at byte 0.
        if (rewind && ::lseek(in, 0, SEEK_SET) < 0) {
          throw JobError{systemError("cannot read " + inputName + " again", errno)};
        }
        rewind = true;
        std::vector<char> buffer(1 << 16);
        bool first = true;
        for (;;) {
          const ssize_t n = ::read(in, buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) throw JobError{systemError("cannot read " + inputName, errno)};
          if (n == 0) break;
          std::string_view bytes(buffer.data(), static_cast<size_t>(n));
          // Looked for only at the start of the first block of a pass; the same bytes later in the
          // stream are ordinary text.
          if (first && bytes.substr(0, 5) == "%PDF-") {
            throw JobError{inputName + " is a PDF already, not a printer stream or a print file"};
          }
          first = false;
          sink(bytes);
        }
      };
      result = writePdf(fonts, job, source, write, [&](int pages) { progress.update(pages); });
      // Thrown before commit(), so a file already under the output's name stays as it is.
      if (result.pages == 0)
        throw JobError{"nothing to print in " + inputName + ": no PDF written"};
    }
  } catch (const RenderError& e) {
    progress.clear();
    // When write() has returned false, the renderer's error is only the consequence; the stored
    // system error, such as a full disk, is what the user needs to see.
    if (output.writeError() != 0) {
      throw JobError{systemError("cannot write " + output.name(), output.writeError())};
    }
    throw JobError{e.what()};
  } catch (...) {
    // For the failures thrown from the source or the check above, which go on to run() unchanged
    // once the progress line is gone.
    progress.clear();
    throw;
  }
  progress.clear();
  output.commit();
  // Both notices below come after commit(): the PDF is complete and in place, and the status stays
  // 0.
  if (result.cutCharacters > 0) {
    std::fprintf(stderr,
                 "%s: %lld characters past the %d lines of %d characters of a label were cut%s\n",
                 kProgram, result.cutCharacters, job.geometry.cellLines, job.geometry.cellColumns,
                 pdf.layout.recordLines > 0 ? "" : " (give --form or --record-lines)");
  }
  if (result.missingGlyphs > 0) {
    std::fprintf(stderr, "%s: the font %s has no glyph for %d of the characters\n", kProgram,
                 fonts.name().c_str(), result.missingGlyphs);
  }
  return 0;
}

// A message for the terminal: control characters of the arguments quoted.
void complain(const std::string& message, bool usage) {
  // Made safe here, at the one place where messages are shown, so that the code that throws can
  // put file names and options into them as they are.
  const std::string safe = tabulon::tools::terminalSafe(message);
  const std::string text = usage ? tabulon::tools::usageErrorText(kProgram, safe)
                                 : std::string(kProgram) + ": " + safe + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

int run(int argc, char** argv) {
  try {
    tabulon::tools::CommandLine line;
    try {
      line = tabulon::tools::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                              optionSpecs());
    } catch (const tabulon::tools::UsageError& e) {
      throw Usage{e.what()};
    }
    // Answered before parseArguments(), so that a faulty settings file cannot keep the help from
    // being shown.
    if (line.help || line.version) {
      const std::string text = tabulon::tools::helpOrVersionText(line, kProgram, kUsage);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    Arguments a = parseArguments(line);
    if (a.listLabels) return listLabels(a.words);
    // Without this check the tool would seem to hang, waiting for typed input. The alignment test
    // reads nothing and may run from a terminal.
    if (!a.pdf.alignmentTest && a.input.empty() && ::isatty(0) == 1) {
      throw Usage{"standard input is a terminal: name a FILE or send the stream through a pipe"};
    }
    if (a.output.empty() && ::isatty(1) == 1) {
      throw Usage{"standard output is a terminal: give -o OUT.pdf or send it through a pipe"};
    }
    // Compared before convert() opens anything, since the finished PDF would take the place of the
    // stream it was made from.
    if (!a.output.empty() && !a.input.empty() && tabulon::namesOneOf(a.output, {a.input})) {
      throw JobError{"-o " + a.output + " names the input file; it is not overwritten"};
    }
    return convert(a);
  } catch (const Usage& u) {
    complain(u.message, true);
    return 2;
  } catch (const PdfUsage& u) {
    complain(u.what(), true);
    return 2;
  } catch (const JobError& e) {
    complain(e.message, false);
    return 1;
  } catch (const StockError& e) {
    complain(e.what(), false);
    return 1;
  } catch (const RenderError& e) {
    complain(e.what(), false);
    return 1;
  } catch (const std::bad_alloc&) {
    // The output's temporary is gone with the stack.
    complain("out of memory", false);
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each page's drawing is allocated and freed again: keep the memory
  // rather than hand it back to the system and ask for it once a page.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  // The heap grows by 1 MiB more than asked for, so that the next pages find memory without
  // another system call.
  mallopt(M_TOP_PAD, 1 << 20);
  // Before run(), which may create the temporary file that a terminating signal should not leave
  // behind.
  tabulon::cleanUpOnTerminatingSignals();
  const int status = run(argc, argv);
  // After run() has returned, when the fonts and the job that use the libraries have been
  // destroyed.
  releaseLibraries();
  return status;
}
