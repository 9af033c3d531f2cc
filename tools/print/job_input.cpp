/*
 * Turns the options of a print job into what the run works from. loadJob reads the data set and
 * the form and notes the paths of the files it opened; applyWhere and groupLayoutOf then look
 * fields up in the loaded catalog, and refuseInputAsOutput compares the target with those paths,
 * so loadJob has to come first. Field names and --where values arrive as UTF-8 and are converted
 * to the code page before they are compared or measured. Wrong options are thrown as UsageError, a
 * failure inside onFile as FileError with the file's name.
 */
#include "tools/print/job_input.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/locations.h"
#include "common/text.h"
#include "datafiles/data_files.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "platform/code_page.h"
#include "platform/cp437.h"
#include "platform/files.h"
#ifdef TABULON_WITH_PDF
#include "pdf/pdf_options.h"
#endif
#include "platform/printer.h"
#include "tools/print/job_errors.h"
#include "tools/print/print_job.h"

namespace tabulon::print {

namespace {

// UTF-8 text as the comparison question takes it from the keyboard, in the
// folder's code page: printable ASCII and the letters the code page has.
// False when it holds anything else.
bool typedText(std::string_view utf8, std::string& out) {
  out.clear();
  for (size_t at = 0; at < utf8.size();) {
    const Utf8Char ch = decodeUtf8(utf8, at);
    // Size 0 marks bytes that do not decode. Going on would also leave `at` where it is and repeat
    // the loop without end.
    if (ch.size == 0) return false;
    at += ch.size;
    if (ch.codePoint >= 32 && ch.codePoint <= 126) {
      out += static_cast<char>(ch.codePoint);
      continue;
    }
    const int byte = activeCodePage().fromUnicode(ch.codePoint);
    // The limit of 128 refuses control characters and whatever has no byte in the code page; the
    // letter test refuses the other signs. In code page 437 an e with acute accent is byte 130 and
    // passes, while a box-drawing line has a byte but is no letter.
    if (byte < 128 || !activeCodePage().isLetter(static_cast<uint8_t>(byte))) return false;
    out += static_cast<char>(byte);
  }
  return true;
}

}  // namespace

// Header, index and data file are all opened before the header is parsed, so one that cannot be
// opened is reported under its own name first. The index and data file are opened here only for
// that check and for their paths; no record is read yet.
JobFiles loadJob(const PrintOptions& options) {
  JobFiles job;
  const std::string& name = options.dataSet;
  const std::string header = headerFileName(name);
  const std::string index = indexFileName(name);
  const std::string data = dataFileName(name);
  const std::string form = formFileName(options.form);
  TextFile headerFile =
      onFile(header, [&] { return TextFile::openForInput(header, kLocOutOpenHeader); });
  const FileHandle indexFile =
      onFile(index, [&] { return openInput(index, kLocOutOpenIndexData); });
  const FileHandle dataFile = onFile(data, [&] { return openInput(data, kLocOutOpenIndexData); });
  // The paths of the files as they were opened, for the check that the
  // output is none of them (not looked up again).
  job.paths = {openedPath(headerFile.handle, kLocOutOpenHeader),
               openedPath(indexFile, kLocOutOpenIndexData),
               openedPath(dataFile, kLocOutOpenIndexData)};
  std::string loadedName;
  onFile(header, [&] {
    job.catalog.load(headerFile, name, loadedName, kLocHeaderRead);
    return 0;
  });
  // The paths above are asked from open handles, so they have to be collected before this call.
  closeAllFiles(kLocOutListForms);
  TextFile formFile = onFile(form, [&] { return TextFile::openForInput(form, kLocOutOpenForm); });
  onFile(form, [&] {
    job.form.load(formFile, false, kLocFormRead, true);
    return 0;
  });
  job.paths.push_back(openedPath(formFile.handle, kLocOutOpenForm));
  closeAllFiles(kLocOutOpenForm);
#ifdef TABULON_WITH_PDF
  if (options.pdf) {
    // The layout file lies beside the form and is found as the form is.
    const DosPath layout = resolveDosName(pdf::layoutFileFor(form), kLocOutOpenForm);
    try {
      // A form without a layout file is no error: layoutOptions stays empty.
      if (layout.exists) job.layoutOptions = pdf::readLayoutFile(layout.path());
    } catch (const pdf::PdfUsage& e) {
      throw UsageError(e.what());
    }
  }
#endif
  return job;
}

// The --where conditions into the selection, as the comparison questions
// would have set them.
void applyWhere(const PrintOptions& options, const FieldCatalog& catalog, ReferenceList& references,
                SelectionCriteria& selection) {
  prepareSelection(catalog, !options.where.empty(), references, selection);
  // Indexed by field number, which starts at 1, hence the extra element. A name and a number for
  // the same field meet in one slot: if CITY is field 2, CITY=A followed by 2=B is refused.
  std::vector<bool> taken(kMaxFields + 1, false);
  for (const std::string& text : options.where) {
    WhereCondition where;
    if (!parseWhere(text, where)) {
      throw UsageError("--where " + text + ": needs FIELD=VALUE, FIELD<>VALUE, FIELD<VALUE or " +
                       "FIELD>VALUE");
    }
    std::string field;
    std::string value;
    // A name that cannot be converted cannot match the catalog either, so it gets the same message
    // as an unknown field.
    const int f = typedText(where.field, field) ? findField(catalog, field) : 0;
    if (f == 0) {
      throw UsageError("--where " + text + ": the data set " + options.dataSet + " has no field " +
                       where.field);
    }
    if (taken[f]) {
      throw UsageError("--where " + text + ": one condition per field, and " +
                       activeCodePage().toUtf8(catalog.fieldName[f]) + " has one already");
    }
    taken[f] = true;
    if (!typedText(where.value, value)) {
      throw UsageError("--where " + text +
                       ": the value holds a character the comparison question does not take "
                       "(letters, digits, blanks and punctuation only)");
    }
    // Measured after the conversion, one byte to a character: a three-letter name with one
    // accented letter takes 4 bytes in UTF-8 but fits a field of 3. The max keeps a negative
    // length from becoming a huge unsigned limit.
    if (value.size() > static_cast<size_t>(std::max(catalog.fieldLength[f], 0))) {
      throw UsageError("--where " + text + ": the value is longer than the field " +
                       activeCodePage().toUtf8(catalog.fieldName[f]) + " (" +
                       std::to_string(catalog.fieldLength[f]) + " characters)");
    }
    setCondition(selection, f, where.op, value);
  }
}

GroupLayout groupLayoutOf(const PrintOptions& options, const JobFiles& job) {
  GroupLayout layout;
  std::string field;
  layout.field = typedText(options.groupBy, field) ? findField(job.catalog, field) : 0;
  if (layout.field == 0) {
    throw UsageError("--group-by " + options.groupBy + ": the data set " + options.dataSet +
                     " has no field " + options.groupBy);
  }
  const int extent = formExtent(job.form);
  // Without --detail the block ends at the form's last output line, and firstDetail keeps the
  // value GroupLayout gives it.
  layout.lastDetail = extent;
  if (!options.detail.empty()) {
    const std::string& text = options.detail;
    const size_t dash = text.find('-');
    // Returns 0 for anything that is not one or two digits; the range check below refuses 0. The
    // limit of two digits also keeps atoi within int.
    auto lineNumber = [&](std::string_view digits) {
      if (digits.empty() || digits.size() > 2 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
      return std::atoi(std::string(digits).c_str());
    };
    layout.firstDetail = lineNumber(std::string_view(text).substr(0, dash));
    layout.lastDetail = dash == std::string::npos
                            ? layout.firstDetail
                            : lineNumber(std::string_view(text).substr(dash + 1));
    if (layout.firstDetail < 1 || layout.lastDetail < layout.firstDetail) {
      throw UsageError("--detail " + text + ": needs a form line or lines, such as 7 or 7-8");
    }
    if (layout.lastDetail > extent) {
      throw UsageError("--detail " + text + ": the form " + formFileName(options.form) + " has " +
                       std::to_string(extent) + " lines to output");
    }
  }
  // A larger number is cut to kMaxDetailRoom without an error, and the comparison is made in long
  // long before the narrowing to int.
  layout.detailRoom = static_cast<int>(std::min<long long>(options.detailRoom, kMaxDetailRoom));
  for (size_t at = 0; at < options.continued.size();) {
    const Utf8Char ch = decodeUtf8(options.continued, at);
    // Wider than typedText: signs that are not letters are taken too, provided their byte is 32 or
    // more. The -1 for undecodable bytes falls under the same test.
    const int byte = ch.size == 0 ? -1
                     : ch.codePoint >= 32 && ch.codePoint <= 126
                         ? static_cast<int>(ch.codePoint)
                         : activeCodePage().fromUnicode(ch.codePoint);
    if (byte < 32) {
      throw UsageError("--continued: the text holds a character code page " +
                       std::to_string(activeCodePage().number()) + " has no printable sign for");
    }
    at += ch.size;
    layout.continued += static_cast<char>(byte);
  }
  return layout;
}

// Neither OUTPUT nor a printer file may be a file of the job, under any
// spelling the lookup would take for it.
void refuseInputAsOutput(const PrintOptions& options, const JobFiles& job) {
  if (options.target == Target::File && namesOneOf(options.outputPath, job.paths)) {
    throw UsageError(options.outputPath + " is one of the job's input files; not overwritten");
  }
  const std::string printer = printerName();
  // rfind with position 0 looks only at the first character: a printer name that starts with | is
  // not compared as a file path.
  if (options.target == Target::Printer && printer.rfind('|', 0) != 0 &&
      namesOneOf(printer, job.paths)) {
    throw UsageError("the printer " + printer + " is one of the job's input files; not written");
  }
}

// Splits at the first =, < or >, so the value may hold these signs but the field may not: NAME=A<B
// is Equal with the value A<B. Only <> is read as a pair; AGE<=5 is Less with the value =5. On
// false, `out` may already be partly filled.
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
  // Only the field is trimmed; blanks around the value belong to it.
  out.value = std::string(text.substr(at + length));
  return !out.field.empty();
}

// Tries the exact name, then a field number, then the name without regard to case; 0 means no
// field. A field actually named 12 therefore wins over field number 12.
int findField(const FieldCatalog& catalog, std::string_view field) {
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    if (catalog.fieldName[f] == field) return f;
  }
  // Nine digits at most always fit an int.
  if (!field.empty() && field.size() <= 9 &&
      field.find_first_not_of("0123456789") == std::string_view::npos) {
    const int number = std::atoi(std::string(field).c_str());
    return number >= 1 && number <= catalog.fieldCount ? number : 0;
  }
  int found = 0;
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    if (equalsNoCase(catalog.fieldName[f], field)) {
      // Two fields that differ only in case make the name ambiguous, and it counts as not found;
      // spelled exactly, either is still found by the first loop.
      if (found != 0) return 0;
      found = f;
    }
  }
  return found;
}

}  // namespace tabulon::print
