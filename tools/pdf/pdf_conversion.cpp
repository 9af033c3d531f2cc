/*
 * Does the conversion itself: it settles the layout, opens the input, and writes the PDF through
 * an output file that is committed only at the end. convert drives the steps, and their order
 * matters. The form and the code page come first, then a measuring pass if labels need one, then
 * the layout, and only then is the output opened. The input is wrapped as a source that can be run
 * more than once, so input that cannot seek is first copied to a temporary file when a second pass
 * may be needed. Errors of the PDF library become tool errors with the right exit status.
 */
#include "tools/pdf/pdf_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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
#include "pdf/pdf_job.h"
#include "pdf/pdf_render.h"
#include "platform/files.h"
#include "platform/folder_settings.h"
#include "platform/write_all.h"
#include "tools/common/output_file.h"
#include "tools/common/owned_fd.h"
#include "tools/common/tool_messages.h"

namespace tabulon::pdftool {

namespace {

using namespace tabulon::pdf;
using tools::systemError;
using tools::ToolError;
namespace fs = std::filesystem;

// The lines of a form (up to its end marker) and its widest line, read
// as the program reads a form.
void readForm(const std::string& name, LayoutOptions& layout) {
  const std::string file = formFileName(name);
  FormTemplate form;
  try {
    TextFile f = TextFile::openForInput(file, kLocOutOpenForm);
    form.load(f, false, kLocFormRead, true);
    f.close(kLocFormRead);
  } catch (const Failure& failure) {
    const std::string_view words = failureWords(failure.code);
    throw ToolError("cannot read the form " + file + ": " +
                    std::string(words.empty() ? "Error" : words) + " (error " +
                    std::to_string(failure.code) + ")");
  }
  const int lines = formExtent(form);
  if (lines < 1) throw ToolError("the form " + file + " has no lines");
  int columns = 1;
  for (int i = 1; i <= lines; ++i) {
    const std::string& line = form.formLine[static_cast<size_t>(i)];
    // Trailing blanks don't widen a form: "ab  " counts as 2 columns. A line of blanks alone gives
    // npos and is skipped, so a form of such lines keeps the width of 1 set above.
    const size_t end = line.find_last_not_of(' ');
    if (end != std::string::npos && static_cast<int>(end + 1) > columns) {
      columns = static_cast<int>(end + 1);
      layout.widestLine = i;
    }
  }
  // The measuring pass in convert may raise recordColumns later, but it never lowers it below the
  // form's width.
  layout.recordLines = lines;
  layout.recordColumns = columns;
  layout.widestTyped = columns;
  layout.formName = file;
}

// "pages done" on a terminal while a conversion lasts longer than a second.
class Progress {
 public:
  Progress() : shown_(::isatty(2) == 1), start_(Clock::now()) {}
  void update(int pages) {
    if (!shown_) return;
    const auto now = Clock::now();
    // Calls at 0.9, 1.0 and 1.1 seconds print only at 1.0: the first is too early, and the last
    // comes less than 200 ms after the one shown.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
      return;
    }
    last_ = now;
    written_ = true;
    std::fprintf(stderr, "\r%.*s: %d pages done", static_cast<int>(kProgram.size()),
                 kProgram.data(), pages);
    std::fflush(stderr);
  }
  void clear() {
    // The escape sequence is sent only if a line was really written, so it never ends up in a
    // redirected standard error.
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

bool countsPages(const std::string& pattern) {
  return pattern.find("%P") != std::string::npos;
}

// A copy of standard input that can be read twice (for %P).
tools::OwnedFd spool(int in) {
  FILE* copy = std::tmpfile();
  if (copy == nullptr) throw ToolError(systemError("cannot make a temporary file", errno));
  // The duplicate keeps the temporary file open after fclose. The file has no name left to clean
  // up and is gone once this descriptor closes.
  tools::OwnedFd fd(::dup(::fileno(copy)));
  std::fclose(copy);
  if (!fd) throw ToolError(systemError("cannot make a temporary file", errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError(systemError("cannot read standard input", errno));
    if (n == 0) break;
    if (!writeAll(fd.get(), buffer.data(), static_cast<size_t>(n))) {
      throw ToolError(systemError("cannot write a temporary file", errno));
    }
  }
  // The copying left the position at the end, and the first pass of readInput doesn't seek, so it
  // would read nothing without this.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
    throw ToolError(systemError("cannot read a temporary file", errno));
  }
  return fd;
}

// The input named, or standard input (left open) when none is.
tools::OwnedFd openInput(const std::string& path) {
  // An empty owner tells convert to use descriptor 0, which is then never closed here.
  if (path.empty()) return {};
  tools::OwnedFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw ToolError(systemError("cannot open " + path, errno));
  struct stat st;
  // Opening a directory for reading succeeds, and only the first read would fail, with a less
  // helpful message.
  if (::fstat(in.get(), &st) == 0 && S_ISDIR(st.st_mode)) throw ToolError(path + " is a directory");
  return in;
}

void setTitle(Arguments& a) {
  DocumentInfo& info = a.pdf.info;
  info.creator = std::string(kProgram);
  // The stream's bytes are of the code page of the input's folder (the
  // current one for standard input).
  try {
    // A bare file name such as "list.prn" has an empty parent path, which the next line turns into
    // the current folder.
    const fs::path folder = a.input.empty() ? fs::path(".") : fs::path(a.input).parent_path();
    info.page = &runCodePage(folder.empty() ? "." : folder.string());
  } catch (const CodePageError& e) {
    throw ToolError(e.what());
  }
  if (!info.title.empty()) return;
  info.title = !a.input.empty()  ? fs::path(a.input).filename().string()
               : !a.form.empty() ? a.form + " (standard input)"
                                 : "standard input";
}

PdfJob makeJob(PdfSettings& pdf, Fonts& fonts, std::optional<LabelDatabase>& db) {
  PdfJob job;
  try {
    // The two exceptions are kept apart because they lead to different exit statuses: wrong usage
    // gives 2, a layout that is refused gives 1.
    job.geometry = resolvePdfLayout(pdf, fonts.metrics(), db);
  } catch (const PdfUsage& e) {
    throw tools::UsageError(e.what());
  } catch (const PdfRefusal& e) {
    throw ToolError(e.what());
  }
  // The info is copied, so setTitle must have filled in the title and the code page before this
  // runs.
  job.info = pdf.info;
  job.header = pdf.header;
  job.footer = pdf.footer;
  addJobArt(pdf, job);
  return job;
}

// The input's bytes, from its start each time the PDF writer asks.
StreamSource readInput(int in, const std::string& inputName, const CodePage& page) {
  // The code page is held by reference and must outlive the source. The rewind flag belongs to the
  // source and is kept between calls: the first pass reads from where the descriptor stands, so a
  // pipe works, and later ones go back to the start.
  return [in, inputName, &page,
          rewind = false](const std::function<void(std::string_view)>& sink) mutable {
    if (rewind && ::lseek(in, 0, SEEK_SET) < 0) {
      throw ToolError(systemError("cannot read " + inputName + " again", errno));
    }
    rewind = true;
    std::vector<char> buffer(1 << 16);
    std::string converted;
    // One converter serves all chunks of a pass, and each pass gets a new one, so a second pass
    // starts in the same state as the first.
    Utf8Input utf8(page);
    bool first = true;
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ToolError(systemError("cannot read " + inputName, errno));
      if (n == 0) break;
      std::string_view bytes(buffer.data(), static_cast<size_t>(n));
      // Only the first chunk is tested, as the signature stands at the start of a PDF.
      if (first && bytes.substr(0, 5) == "%PDF-") {
        throw ToolError(inputName + " is a PDF already, not a printer stream or a print file");
      }
      first = false;
      converted.clear();
      utf8.convert(bytes, converted);
      sink(converted);
    }
  };
}

void reportCuts(const PdfResult& result, const PdfJob& job, const PdfSettings& pdf,
                const Fonts& fonts) {
  const int name = static_cast<int>(kProgram.size());
  // The hint is left out when the lines of a record are known already, since those options could
  // add nothing.
  if (result.cutCharacters > 0) {
    std::fprintf(stderr,
                 "%.*s: %lld characters past the %d lines of %d characters of a label were "
                 "cut%s\n",
                 name, kProgram.data(), result.cutCharacters, job.geometry.cellLines,
                 job.geometry.cellColumns,
                 pdf.layout.recordLines > 0 ? "" : " (give --form or --record-lines)");
  }
  if (result.missingGlyphs > 0) {
    std::fprintf(stderr, "%.*s: the font %s has no glyph for %d of the characters\n", name,
                 kProgram.data(), fonts.name().c_str(), result.missingGlyphs);
  }
}

}  // namespace

void convert(Arguments& a) {
  const std::string inputName = a.input.empty() ? "standard input" : a.input;
  PdfSettings& pdf = a.pdf;
  // This comes before the measuring pass, which splits the stream by the form's lines and compares
  // its width with the form's.
  if (!a.form.empty()) readForm(a.form, pdf.layout);
  setTitle(a);

  tools::OwnedFd opened;
  // Without this, an alignment test would fail over a missing file it never reads. The source is
  // still built below, but it is not run.
  if (!pdf.alignmentTest) opened = openInput(a.input);
  int in = opened ? opened.get() : STDIN_FILENO;
  // Labels are fitted to the widest line of the stream's records, which
  // is read once for that before it is drawn.
  const bool measure = !pdf.alignmentTest && pdf.labelsGiven && pdf.layout.labelWidth == 0;
  // A second pass needs an input that can seek, and a pipe fails this test. When one pass is
  // enough, a pipe is read directly and no copy is made.
  if (!pdf.alignmentTest && (measure || countsPages(pdf.header) || countsPages(pdf.footer)) &&
      ::lseek(in, 0, SEEK_CUR) < 0) {
    opened = spool(in);
    in = opened.get();
  }
  const StreamSource source = readInput(in, inputName, *pdf.info.page);
  if (measure) {
    LineMeter meter(pdf.layout.recordLines);
    source([&](std::string_view bytes) { meter.feed(bytes); });
    // The stream counts only if it is wider than what is set already: with a form of 40 columns, a
    // record line of 52 raises the width to 52, while one of 30 changes nothing. The place of the
    // widest line is noted along with it.
    if (meter.widest() > pdf.layout.recordColumns) {
      pdf.layout.recordColumns = meter.widest();
      pdf.layout.widestLine = meter.widestLine();
      pdf.layout.widestWhere = " of record " + std::to_string(meter.widestRecord());
      pdf.layout.widestTyped = 0;
    }
  }

  Fonts fonts("DejaVu Sans Mono", pdf.header + pdf.footer, *pdf.info.page);
  std::optional<LabelDatabase> db;
  // The layout needs the width measured above. It is also settled before the output is opened, so
  // a refused layout leaves no output begun.
  const PdfJob job = makeJob(pdf, fonts, db);

  std::optional<tools::OutputFile> output;
  if (a.output.empty()) {
    output.emplace(tools::OutputFile::StandardOutput{});
  } else {
    output.emplace(a.output, std::string(), FileKind::Made, tools::OutputFile::Naming::Plain);
  }
  // A failed write is returned to the PDF writer, not thrown through it; the output keeps the
  // reason for the handler below.
  const WriteBytes write = [&output](const unsigned char* data, size_t size) {
    return output->tryWrite(std::string_view(reinterpret_cast<const char*>(data), size));
  };
  Progress progress;
  PdfResult result;
  try {
    if (pdf.alignmentTest) {
      writeAlignmentTest(fonts, job, write);
      result.pages = 1;
    } else {
      result = writePdf(fonts, job, source, write, [&](int pages) { progress.update(pages); });
      // Thrown ahead of the commit, so an empty input doesn't replace an existing PDF.
      if (result.pages == 0) {
        throw ToolError("nothing to print in " + inputName + ": no PDF written");
      }
    }
  } catch (const PdfRefusal& e) {
    progress.clear();
    throw ToolError(e.what());
  } catch (const RenderError& e) {
    progress.clear();
    // If the output itself failed, its own message is used, because it tells the cause and the
    // renderer's error only follows from it.
    if (output->failed()) throw ToolError(output->writeFailure());
    throw ToolError(e.what());
  } catch (...) {
    // Errors thrown by the source while the PDF is written, such as a failed read, pass through
    // here. The progress line is wiped first, so that the message doesn't run into it.
    progress.clear();
    throw;
  }
  progress.clear();
  // An exception thrown before this point leaves the output uncommitted. What is reported
  // afterwards is only a notice, and the exit status stays 0.
  output->commit();
  reportCuts(result, job, pdf, fonts);
}

}  // namespace tabulon::pdftool
