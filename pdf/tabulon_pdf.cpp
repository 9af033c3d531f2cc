// tabulon-pdf: renders a printer stream or a print file of tabulon as a PDF,
// on the continuous paper the forms were made for or on a sheet of labels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/page_layout.h"
#include "pdf/pdf_render.h"
#include "platform/replace_file.h"
#include "platform/write_all.h"
#include "tools/common/command_line.h"

namespace {

using namespace tabulon::pdf;
namespace fs = std::filesystem;

constexpr const char* kProgram = "tabulon-pdf";

// The defaults quoted here are text only: parseArguments leaves an option that is not given as
// LayoutOptions set it, so a changed default has to be changed here too.
constexpr std::string_view kUsage =
    "Usage: tabulon-pdf [-o OUT.pdf] [--paper letter|a4] [--lines-per-page N] [FILE|-]\n"
    "       tabulon-pdf [-o OUT.pdf] [--paper letter|a4] --labels COLUMNSxROWS\n"
    "                   --label-lines N [--label-width COLS] [label options] [FILE|-]\n"
    "Renders a printer stream or a print file of tabulon as a PDF.\n"
    "\n"
    "The page is continuous paper: 80 columns at 10 characters an inch, 66 lines\n"
    "at 6 lines an inch; on A4 the same grid, centred. A form feed starts a new\n"
    "page, CR alone overprints the line, ESC E and ESC F switch bold on and off,\n"
    "0x1A ends a print file. Characters are code page 437.\n"
    "\n"
    "  -o OUT.pdf             write the PDF here (replaced only when complete);\n"
    "                         otherwise to standard output\n"
    "  --paper letter|a4      the paper (default letter)\n"
    "  --lines-per-page N     lines a page (default 66; at most 66 on letter, 70 on A4)\n"
    "  --labels CxR           a sheet of C labels across and R down, filled left to\n"
    "                         right, top to bottom, each with the next N lines\n"
    "  --label-lines N        the lines of one label (the lines of the form)\n"
    "  --label-width COLS     the columns of a label (default: what fits at 10 an inch)\n"
    "  --label-margins T,L    sheet margins top (and bottom), left (and right);\n"
    "                         default 0.5in,0.1875in\n"
    "  --label-gaps A,D       gaps between labels across and down; default 0.125in,0in\n"
    "  --label-padding P      space kept clear inside a label's edge; default 0.0625in\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Lengths are a number with in, mm or pt (0.5in, 12.7mm, 36pt). Without FILE,\n"
    "or with -, the stream is read from standard input. Exit status: 0 done,\n"
    "1 the input or the output failed, 2 wrong usage.\n";

// --- the output -------------------------------------------------------------

struct Failure {
  // run() prints it after the program's name and ends with status 1.
  std::string message;
};

std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The PDF's destination: standard output, or the named file, replaced only
// once the PDF is complete (a device or a pipe is written straight to).
class Output {
 public:
  // With an empty path file_ stays as constructed, and the bytes go to descriptor 1 instead.
  explicit Output(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    if (const int err = tabulon::beginReplace(path_, file_); err != 0) {
      throw Failure{systemError("cannot create " + path_, err)};
    }
  }
  // Runs on every way out, after commit() and for standard output too, so abandonReplace has to
  // accept a file already committed or never begun.
  ~Output() { discard(); }

  // PdfDocument calls this through the callback made in convert(). The false it returns carries no
  // reason, so the errno is kept here for convert() to report.
  bool write(const unsigned char* data, size_t size) {
    const int fd = path_.empty() ? 1 : file_.fd;
    if (tabulon::writeAll(fd, reinterpret_cast<const char*>(data), size)) return true;
    // The first error is the cause; a later failed write must not replace it.
    if (writeError_ == 0) writeError_ = errno;
    return false;
  }

  int writeError() const { return writeError_; }
  std::string name() const { return path_.empty() ? "standard output" : path_; }

  // Gives the file its name.
  void commit() {
    // Standard output has no name to give: its bytes are already out.
    if (path_.empty()) return;
    if (const int err = tabulon::commitReplace(file_); err != 0) {
      throw Failure{systemError("cannot write " + path_, err)};
    }
  }

  void discard() { tabulon::abandonReplace(file_); }

 private:
  std::string path_;
  tabulon::ReplaceFile file_;
  int writeError_ = 0;
};

// --- the command line ------------------------------------------------------

struct Usage {
  // run() passes it through usageErrorText and ends with status 2.
  std::string message;
};

struct Arguments {
  std::string output;  // empty: standard output
  std::string input;   // empty: standard input
  LayoutOptions layout;
};

// Returns a number from 1 to `most`, so the cast to int loses nothing. Refused are an empty text,
// anything left after the digits ("12x" stops at the x) and a number too large for long, which
// strtol reports through errno; that is why errno is cleared first.
int parseCount(const std::string& option, const std::string& text, int most) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > most) {
    throw Usage{option + " needs a whole number from 1 to " + std::to_string(most) + ", not '" +
                text + "'"};
  }
  return static_cast<int>(n);
}

// Returns points. What strtod leaves over must be exactly the unit, so "0.5 in" fails on its
// space. 12.7mm gives 12.7 / 25.4 = 0.5 times kPointsPerInch, the same as 0.5in.
double parseLength(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  const std::string unit = end;
  double factor = 0;
  if (unit == "in") factor = kPointsPerInch;
  if (unit == "mm") factor = kPointsPerInch / 25.4;
  if (unit == "pt") factor = 1;
  // Written as !(n >= 0) so that NaN, which strtod also reads, is refused along with negative
  // numbers; infinity falls to the upper bound. The 1000 applies to the number as typed, before
  // the unit.
  if (end == text.c_str() || factor == 0 || !(n >= 0) || n > 1000) {
    throw Usage{option + " needs lengths such as 0.5in, 12.7mm or 36pt, not '" + text + "'"};
  }
  return n * factor;
}

// Splits at the first comma. A further one stays in the second part, where parseLength refuses it:
// "1in,2in,3in" leaves "2in,3in", whose unit is "in,3in".
void parsePair(const std::string& option, const std::string& text, double& first, double& second) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) throw Usage{option + " needs two lengths, such as 0.5in,0.25in"};
  first = parseLength(option, text.substr(0, comma));
  second = parseLength(option, text.substr(comma + 1));
}

// Each name here needs its branch in parseArguments, which compares the long name and passes over
// one it does not know without a word.
constexpr tabulon::tools::OptionSpec kOptions[] = {
    {.name = "--output", .takesValue = true, .letter = 'o'},
    {.name = "--paper", .takesValue = true},
    {.name = "--lines-per-page", .takesValue = true},
    {.name = "--labels", .takesValue = true},
    {.name = "--label-lines", .takesValue = true},
    {.name = "--label-width", .takesValue = true},
    {.name = "--label-margins", .takesValue = true},
    {.name = "--label-gaps", .takesValue = true},
    {.name = "--label-padding", .takesValue = true},
};

// What the command line asks for; --help and --version are answered by the
// caller.
Arguments parseArguments(const tabulon::tools::CommandLine& line) {
  Arguments a;
  // What was given is noted here and checked after the loop, so that the options may come in any
  // order.
  bool labelsGiven = false, linesGiven = false, labelOption = false;
  // An option given twice simply assigns again: the last one counts.
  for (const tabulon::tools::GivenOption& o : line.options) {
    const std::string arg(o.name);
    const std::string& value = o.value;
    if (arg == "--output") {
      if (value.empty()) throw Usage{"-o needs a file name"};
      a.output = value == "-" ? "" : value;
    } else if (arg == "--paper") {
      if (value == "letter") {
        a.layout.paper = Paper::Letter;
      } else if (value == "a4" || value == "A4") {
        a.layout.paper = Paper::A4;
      } else {
        throw Usage{"--paper is letter or a4, not '" + value + "'"};
      }
    } else if (arg == "--lines-per-page") {
      // The 999 only bounds the number. The paper is not settled yet at this point, as --paper may
      // still follow.
      a.layout.linesPerPage = parseCount(arg, value, 999);
      linesGiven = true;
    } else if (arg == "--labels") {
      // "3x10" splits at index 1 into 3 columns and 10 rows. "3x" leaves an empty row count and
      // "3x10x2" leaves "10x2"; parseCount refuses both.
      const size_t x = value.find_first_of("xX");
      if (x == std::string::npos) throw Usage{"--labels needs COLUMNSxROWS, such as 3x10"};
      a.layout.labelColumns = parseCount(arg, value.substr(0, x), 99);
      a.layout.labelRows = parseCount(arg, value.substr(x + 1), 99);
      labelsGiven = true;
    } else if (arg == "--label-lines") {
      a.layout.labelLines = parseCount(arg, value, 999);
      labelOption = true;
    } else if (arg == "--label-width") {
      a.layout.labelWidth = parseCount(arg, value, 999);
      labelOption = true;
    } else if (arg == "--label-margins") {
      // The order of the pair differs between options: margins are top then left, gaps are across
      // then down.
      parsePair(arg, value, a.layout.marginTop, a.layout.marginLeft);
      labelOption = true;
    } else if (arg == "--label-gaps") {
      parsePair(arg, value, a.layout.gapAcross, a.layout.gapDown);
      labelOption = true;
    } else if (arg == "--label-padding") {
      a.layout.padding = parseLength(arg, value);
      labelOption = true;
    }
  }
  if (line.operands.size() > 1) throw Usage{"only one input file, please"};
  if (!line.operands.empty()) a.input = line.operands[0] == "-" ? "" : line.operands[0];
  // Zero can stand for "not given" because parseCount accepts nothing below 1.
  if (labelsGiven && a.layout.labelLines == 0) {
    throw Usage{"--labels needs --label-lines (the lines of one label)"};
  }
  if (!labelsGiven && labelOption) throw Usage{"the --label-... options need --labels"};
  if (labelsGiven && linesGiven) throw Usage{"--lines-per-page does not go with --labels"};
  return a;
}

// --- the conversion --------------------------------------------------------

// "pages done" on a terminal while a conversion lasts longer than a second.
class Progress {
 public:
  Progress() : shown_(::isatty(2) == 1), start_(Clock::now()) {}
  void update(int pages) {
    if (!shown_) return;
    const auto now = Clock::now();
    // Silent for the first second, then at most one update every 200 ms, however fast the pages
    // come.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
      return;
    }
    last_ = now;
    written_ = true;
    // The carriage return without a line feed makes each count overwrite the one before.
    std::fprintf(stderr, "\r%s: %d pages done", kProgram, pages);
    std::fflush(stderr);
  }
  void clear() {
    // Goes back to the start of the line and erases it, so that a message printed next does not
    // run into the count. Nothing is sent if no count was shown.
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

// Input, fonts and geometry are settled before the output is begun, so a mistake in any of them
// leaves the output untouched. Then each block read is fed to the layout, which hands finished
// pages to the document, whose bytes go to the output.
int convert(const Arguments& a) {
  const std::string inputName = a.input.empty() ? "standard input" : a.input;
  int in = 0;
  if (!a.input.empty()) {
    in = ::open(a.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw Failure{systemError("cannot open " + a.input, errno)};
    struct stat st;
    // Opening a directory for reading succeeds and only read() would fail, so it is caught here.
    // The descriptor is closed by hand because closeInput does not exist yet.
    if (::fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(in);
      throw Failure{a.input + " is a directory"};
    }
  }
  struct CloseInput {
    int fd;
    ~CloseInput() {
      // Descriptor 0 is standard input, which was not opened here and stays open.
      if (fd > 0) ::close(fd);
    }
  } closeInput{in};

  Fonts fonts;
  std::string error;
  const Geometry geometry = resolveGeometry(a.layout, fonts.metrics(), error);
  if (!error.empty()) throw Usage{error};

  Output output(a.output);
  // Declared after fonts and output, so it is destroyed before them: its write callback holds a
  // reference to output.
  std::unique_ptr<PdfDocument> document;
  Progress progress;
  // The document is begun with its first page, so that input with nothing
  // to print writes nothing at all, not even to standard output.
  StreamLayout layout(geometry, [&](const Page& page) {
    // The lambda refers to layout inside layout's own initializer, so it must not be called before
    // that constructor has returned.
    if (!document) {
      document = std::make_unique<PdfDocument>(
          fonts, geometry,
          [&output](const unsigned char* data, size_t size) { return output.write(data, size); },
          a.input.empty() ? std::string() : fs::path(a.input).filename().string());
    }
    document->addPage(page);
    progress.update(layout.pages() + 1);
  });

  try {
    std::vector<char> buffer(1 << 16);
    bool first = true;
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure{systemError("cannot read " + inputName, errno)};
      if (n == 0) break;
      std::string_view bytes(buffer.data(), static_cast<size_t>(n));
      // Looked at in the first block only. A block shorter than five bytes just does not match.
      if (first && bytes.substr(0, 5) == "%PDF-") {
        throw Failure{inputName + " is a PDF already, not a printer stream or a print file"};
      }
      first = false;
      if (!layout.feed(bytes)) break;
    }
    // Has to come before the test for a document and before the document's end, since a page
    // handed over here must still be added.
    layout.finish();
    if (!document) throw Failure{"nothing to print in " + inputName + ": no PDF written"};
    document->finish();
  } catch (const RenderError& e) {
    progress.clear();
    // A failed write reaches this point as a RenderError from cairo; the errno kept by output
    // tells the user more, such as a full disk.
    if (output.writeError() != 0) {
      throw Failure{systemError("cannot write " + output.name(), output.writeError())};
    }
    throw Failure{e.what()};
  } catch (...) {
    progress.clear();
    throw;
  }
  progress.clear();
  // Reached only when the whole PDF has been written. Any exception before this leaves the file to
  // ~Output, which discards it.
  output.commit();
  // Cut characters and missing glyphs are only reported: the PDF stands and the status is still 0.
  if (layout.cutCharacters() > 0) {
    std::fprintf(stderr,
                 "%s: %d characters past column %d of a label were cut (see --label-width)\n",
                 kProgram, layout.cutCharacters(), geometry.cellColumns);
  }
  if (document->missingGlyphs() > 0) {
    std::fprintf(stderr, "%s: the font %s has no glyph for %d of the characters\n", kProgram,
                 fonts.name().c_str(), document->missingGlyphs());
  }
  return 0;
}

// Turns the outcome into the exit status: 0 done, 1 for Failure and RenderError, 2 for Usage. The
// parser's own UsageError becomes a Usage first, so both kinds of wrong usage print alike.
int run(int argc, char** argv) {
  try {
    tabulon::tools::CommandLine line;
    try {
      line = tabulon::tools::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                              kOptions);
    } catch (const tabulon::tools::UsageError& e) {
      throw Usage{e.what()};
    }
    // Answered before parseArguments, so that --help works even beside options that do not go
    // together.
    if (line.help || line.version) {
      const std::string text =
          line.help ? std::string(kUsage) : tabulon::tools::versionText(kProgram);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
    const Arguments a = parseArguments(line);
    // A "-" has become an empty name by now, so it is caught here as well.
    if (a.input.empty() && ::isatty(0) == 1) {
      throw Usage{"standard input is a terminal: name a FILE or send the stream through a pipe"};
    }
    if (a.output.empty() && ::isatty(1) == 1) {
      throw Usage{"standard output is a terminal: give -o OUT.pdf or send it through a pipe"};
    }
    // Committing the output would replace the input, so the two names are compared before anything
    // is opened.
    if (!a.output.empty() && !a.input.empty() && tabulon::namesOneOf(a.output, {a.input})) {
      throw Failure{"-o " + a.output + " names the input file; it is not overwritten"};
    }
    return convert(a);
  } catch (const Usage& u) {
    const std::string text = tabulon::tools::usageErrorText(kProgram, u.message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s: %s\n", kProgram, f.message.c_str());
    // Comes from what convert() does outside its own try, such as loading the fonts.
    return 1;
  } catch (const RenderError& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Set up first, before there can be an unfinished output file to clean up.
  tabulon::cleanUpOnTerminatingSignals();
  const int status = run(argc, argv);
  // The fonts and the document live inside convert(), so they are gone once run() returns, as this
  // call requires.
  releaseLibraries();
  return status;
}
