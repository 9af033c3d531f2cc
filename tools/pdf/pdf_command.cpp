/*
 * Runs the command from its arguments to its exit status. pdfMain reads the command line, then
 * either lists label stock or checks both ends of the conversion and calls convert. The code below
 * reports failure by throwing, and the catch blocks in pdfMain turn the exception's type into
 * status 1 or 2 and a message on standard error.
 */
#include "tools/pdf/pdf_command.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "pdf/label_stock.h"
#include "pdf/pdf_options.h"
#include "pdf/pdf_render.h"
#include "platform/replace_file.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_messages.h"
#include "tools/pdf/pdf_arguments.h"
#include "tools/pdf/pdf_conversion.h"

namespace tabulon::pdftool {

namespace {

using tools::ToolError;
using tools::UsageError;

void writeOut(const std::string& text, FILE* to) {
  std::fwrite(text.data(), 1, text.size(), to);
}

int listLabels(const std::vector<std::string>& words) {
  const pdf::LabelDatabase db = pdf::loadLabelDatabase(pdf::labelDatabaseFolder());
  const std::vector<const pdf::LabelStock*> found = pdf::matchLabelStock(db, words);
  std::string out;
  for (const pdf::LabelStock* s : found) {
    out += s->name() + "  " + s->description + "  " + pdf::describeStock(*s);
    if (s->shape != "rectangle") out += " (not printable: " + s->shape + ")";
    if (!s->equivalents.empty()) {
      out += "  (also";
      for (const std::string& e : s->equivalents)
        out += " " + e;
      out += ")";
    }
    out += "\n";
  }
  writeOut(out, stdout);
  // The message goes to standard error, so a script reading the list gets empty output and status
  // 1.
  if (found.empty()) {
    writeOut(std::string(kProgram) + ": no label stock matches\n", stderr);
    return 1;
  }
  return 0;
}

// The checks that need the terminal and the file system, before any work.
void checkEnds(const Arguments& a) {
  // An alignment test reads no input, so a terminal on standard input does no harm there.
  if (!a.pdf.alignmentTest && a.input.empty() && ::isatty(0) == 1) {
    throw UsageError("standard input is a terminal: name a FILE or send the stream through a pipe");
  }
  if (a.output.empty() && ::isatty(1) == 1) {
    throw UsageError("standard output is a terminal: give -o OUT.pdf or send it through a pipe");
  }
  // The output replaces whatever has its name, so writing to the input's name would destroy the
  // source.
  if (!a.output.empty() && !a.input.empty() && namesOneOf(a.output, {a.input})) {
    throw ToolError("-o " + a.output + " names the input file; it is not overwritten");
  }
}

// A message for the terminal: control characters of the arguments quoted.
void complain(const std::string& message, bool usage) {
  const std::string safe = tools::terminalSafe(message);
  writeOut(
      usage ? tools::usageErrorText(kProgram, safe) : std::string(kProgram) + ": " + safe + "\n",
      stderr);
}

}  // namespace

int pdfMain(const std::vector<std::string>& args) {
  try {
    Arguments a;
    // A status of 0 or more ends the command at once with that status. A negative one means that
    // the arguments have been parsed into a and the work can start.
    if (const int status = tools::readCommandLine(
            args, commandLine(), std::cout, std::cerr,
            [&](const tools::CommandLine& line) { a = parseArguments(line); });
        status >= 0) {
      return status;
    }
    if (a.listLabels) return listLabels(a.words);
    checkEnds(a);
    convert(a);
    return 0;
  } catch (const UsageError& e) {
    complain(e.what(), true);
    return 2;
  } catch (const pdf::PdfUsage& e) {
    // Usage errors of the PDF library that nothing translated on the way still give status 2, like
    // the tool's own.
    complain(e.what(), true);
    return 2;
  } catch (const ToolError& e) {
    complain(e.what(), false);
    return 1;
  } catch (const pdf::StockError& e) {
    complain(e.what(), false);
    return 1;
  } catch (const pdf::RenderError& e) {
    complain(e.what(), false);
    return 1;
  } catch (const std::bad_alloc&) {
    // The output's temporary is gone with the stack.
    complain("out of memory", false);
    return 1;
  }
}

}  // namespace tabulon::pdftool
