/*
 * Turns one form file into UTF-8 text and sends it to standard output or to a file. exportForm
 * resolves the path, has readForm load the form from its folder, and has formText convert the
 * lines through that folder's code page. The whole text is built in memory before an output is
 * opened, so a form that cannot be read leaves the output untouched. Failures end as one message
 * on `err` and status 1.
 */
#include "tools/export/form_export.h"

#include <algorithm>
#include <ostream>

#include "common/failure.h"
#include "datafiles/text_file.h"
#include "platform/files.h"
#include "tools/common/data_set_path.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_messages.h"
#include "tools/common/working_directory.h"

namespace tabulon::exporter {

namespace {

using tools::terminalSafe;
using tools::ToolError;

constexpr std::string_view kProgram = "tabulon-export";
constexpr int kNoLocation = 0;

// The form file read as the program reads it for output: up to its end line.
FormTemplate readForm(const tools::DataSetPath& path, const std::string& shown) {
  // The form is opened by a name made from path.base alone, so its folder has to be entered first.
  tools::WorkingDirectory here(path.directory);
  if (!here.entered()) {
    throw ToolError(tools::systemError("cannot enter", path.directory.string(), here.error()));
  }
  FormTemplate form;
  try {
    TextFile file = TextFile::openForInput(formFileName(path.base), kNoLocation);
    form.load(file, false, kNoLocation, true);
    closeAllFiles(kNoLocation);
  } catch (const Failure& f) {
    try {
      // A second failure while closing is dropped, so the message carries the code of the first
      // one.
      closeAllFiles(kNoLocation);
    } catch (const Failure&) {
    }
    throw ToolError(f.code == kErrFileNotFound ? "there is no form " + shown
                                               : "cannot read the form " + shown + " (error " +
                                                     std::to_string(f.code) + ")");
  }
  return form;
}

}  // namespace

std::string formText(const FormTemplate& form, const CodePage& page) {
  std::string text;
  for (int i = 1; i <= kFormLines; ++i) {
    page.appendUtf8(text, form.formLine[static_cast<size_t>(i)]);
    text += '\n';
    // Tested after the append, so the end line itself is part of the text.
    if (isEndMarker(form.formLine[static_cast<size_t>(i)])) break;
  }
  return text;
}

int exportForm(const std::string& form, const std::string& text, bool bom, std::ostream& out,
               std::ostream& err) {
  try {
    const tools::DataSetPath path = tools::dataSetPath(form);
    const std::string shown = terminalSafe(path.page->toUtf8(formFileName(path.base)));
    std::string bytes = formText(readForm(path, shown), *path.page);
    if (bom) bytes.insert(0, "\xEF\xBB\xBF");
    if (text.empty() || text == "-") {
      out << bytes;
      // Flushing first makes a failed buffered write show in the stream state tested next.
      out.flush();
      if (!out) throw ToolError("cannot write standard output");
    } else {
      tools::OutputFile file(text);
      file.write(bytes);
      file.commit();
    }
    const long lines = std::count(bytes.begin(), bytes.end(), '\n');
    err << kProgram << ": " << shown << ": " << lines << (lines == 1 ? " line" : " lines") << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << kProgram << ": " << terminalSafe(e.what()) << "\n";
    return 1;
  }
}

}  // namespace tabulon::exporter
