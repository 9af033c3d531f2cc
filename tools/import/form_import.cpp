/*
 * Makes a form file out of plain text, or refuses it with every collected problem listed.
 * importForm drives the run: it settles the code page, has formLinesOfText convert the text, may
 * fill and check the references against a data set's header, and writes the bytes of formFileBytes
 * last. Faults in the text gather in one ProblemList, so a single run can report several; faults
 * that end the run at once travel as exceptions to the one handler in importForm. The form is
 * written after the last check that can refuse it, so a refused text leaves an existing form as it
 * was.
 */
#include "tools/import/form_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "common/failure.h"
#include "common/text.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "output/form_fit.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/write_all.h"
#include "tools/common/data_set_path.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_messages.h"
#include "tools/common/working_directory.h"
#include "tools/import/folder_code_page.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_text.h"

namespace tabulon::import {

namespace {

using tools::terminalSafe;

constexpr std::string_view kProgram = "tabulon-import";
constexpr int kNoLocation = 0;

std::string where(size_t line, size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Whether the text is read as UTF-8: it is when it holds no byte that is no
// UTF-8, or when it holds UTF-8 beyond ASCII as well (its faults are then
// reported); else its bytes are the code page's own.
bool readsAsUtf8(std::string_view text) {
  bool invalid = false;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decodeUtf8(text, i);
    // One multibyte character settles the matter, even after bad bytes: a stray 0x81 followed
    // later by C3 A9 gives true, while a lone 0x81 among ASCII gives false.
    if (c.size > 1) return true;
    invalid = invalid || c.size == 0;
    // A byte that does not decode has size 0; without the step of one the loop would stay on it
    // for ever.
    i += c.size == 0 ? 1 : c.size;
  }
  return !invalid;
}

// One line of the text as the code page's bytes; false, with the problem
// noted, when it cannot be.
bool lineBytes(std::string_view line, bool utf8, const CodePage& page,
               const ConvertOptions& options, size_t lineNumber, std::string& bytes,
               tools::ProblemList& problems) {
  if (utf8) {
    CodePageText t = toCodePage(page, line, options);
    if (t.problem.empty()) {
      bytes = std::move(t.bytes);
      return true;
    }
    // This test hangs on the opening words of toCodePage's message: reword them there and
    // importForm's hint about the encoding no longer appears. The flag below serves the --replace
    // hint in the same way.
    if (t.problem.rfind("is not valid UTF-8", 0) == 0) problems.invalidUtf8 = true;
    if (lacksCharacter(t)) problems.notInCodePage = true;
    problems.add(where(lineNumber, t.character) + ": the line " + t.problem);
    return false;
  }
  // The bytes already belong to the page, so they are checked and copied, not converted, and the
  // options play no part. The first bad byte ends the line, which gives one problem a line at
  // most.
  bytes.clear();
  for (size_t i = 0; i < line.size(); ++i) {
    // Unsigned, because a plain char may be signed: a byte such as 0x81 would then be negative and
    // pass for a control character in the test below.
    const auto b = static_cast<unsigned char>(line[i]);
    std::string problem;
    if (b < 32 || b == 127) {
      problem = "holds a control character (" + codePointName(b) + ")";
    } else if (!page.defines(b)) {
      problem = "holds the byte " + byteName(b) + ", which code page " +
                std::to_string(page.number()) + " has no character for";
    }
    if (!problem.empty()) {
      problems.add(where(lineNumber, i + 1) + ": the line " + problem);
      return false;
    }
    bytes += static_cast<char>(b);
  }
  return true;
}

std::string readText(const std::string& name) {
  const int fd = name == "-" ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImportError(tools::systemError("cannot read", name, errno));
  std::string text;
  // A form is at most 66 lines of 76 characters of up to 3 bytes: anything
  // far longer is no form.
  const int err = readAll(fd, text, 1024 * 1024);
  // Standard input is left open. The file is closed before the error is looked at, so no throw
  // below leaks it, and the error is kept in its own variable, out of reach of a change of errno
  // by close.
  if (fd > 0) ::close(fd);
  if (err != 0) throw ImportError(tools::systemError("cannot read", name, err));
  if (text.size() > 1024 * 1024)
    throw ImportError(name + " is over 1 MiB, far more than a form of 66 lines holds");
  return text;
}

// The existing form file of that name in any letter case, or "".
std::string existingForm(const tools::DataSetPath& path) {
  // With an error code given, a directory that cannot be opened yields no entries, so the result
  // is "" rather than an exception from here.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.directory, ec)) {
    const std::string name = entry.path().filename().string();
    // The name is returned as it is spelled on disk, so that importForm writes over that file
    // instead of putting a second one beside it that differs in case alone.
    if (equalsNoCase(name, path.base + ".FRM")) return name;
  }
  return {};
}

// The header of the data set --data-set names, read as the program reads it.
FieldCatalog readCatalog(const tools::DataSetPath& set, const std::string& shown) {
  // The header is opened below by its bare name, so the data set's directory has to be the current
  // one for as long as the load lasts.
  tools::WorkingDirectory here(set.directory);
  if (!here.entered()) {
    throw ImportError(tools::systemError("cannot enter", set.directory.string(), here.error()));
  }
  FieldCatalog catalog;
  try {
    TextFile header = TextFile::openForInput(set.base + ".HDR", kNoLocation);
    std::string loaded;
    catalog.load(header, set.base, loaded, kNoLocation);
    closeAllFiles(kNoLocation);
  } catch (const Failure& f) {
    // A second failure, while closing, is swallowed: the one worth reporting is f, which says why
    // the header could not be read.
    try {
      closeAllFiles(kNoLocation);
    } catch (const Failure&) {
    }
    throw ImportError(f.code == kErrFileNotFound
                          ? "--data-set: there is no data set " + shown
                          : "--data-set: cannot read the header of " + shown + " (error " +
                                std::to_string(f.code) + ")");
  }
  return catalog;
}

}  // namespace

FormLines formLinesOfText(std::string_view text, const CodePage& page,
                          const ConvertOptions& options, tools::ProblemList& problems) {
  FormLines form;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The program's own form files end at their end byte.
  if (const size_t end = text.find('\x1a'); end != std::string_view::npos) {
    text = text.substr(0, end);
  }
  // Decided once for the whole text, after the cut at the end byte, so that nothing behind that
  // byte sways the choice and no two lines are read differently.
  const bool utf8 = readsAsUtf8(text);
  bool past = false;  // past the end line, or past the 66th line
  size_t lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? lf : lf - at);
    // A line feed at the very end starts no further line: "A\n" is one line, "A\n\n" is two, the
    // second empty.
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber;
    // Lines after the end are counted but not converted, so a bad character in them is no problem.
    if (past) {
      ++form.droppedAfterEnd;
      continue;
    }
    std::string bytes;
    const bool taken = lineBytes(line, utf8, page, options, lineNumber, bytes, problems);
    if (form.lines.size() == static_cast<size_t>(kFormLines)) {
      // A form of 66 lines needs no end line: one there is as good as none.
      if (taken && isEndMarker(bytes)) {
        // endLine stays false, for this end line is not among the stored lines; formFileBytes adds
        // none either, as the form already has its 66.
        past = true;
        continue;
      }
      problems.add("line " + std::to_string(lineNumber) + ": a form has at most " +
                   std::to_string(kFormLines) + " lines");
      // One report of the excess is enough; the remaining lines are not looked at.
      break;
    }
    // In the code page a character is one byte, so the byte count is the width. The problem points
    // at the first column too many.
    if (taken && bytes.size() > static_cast<size_t>(kLineWidth)) {
      problems.add(where(lineNumber, kLineWidth + 1) + ": the line has " +
                   std::to_string(bytes.size()) + " characters; a form line holds at most " +
                   std::to_string(kLineWidth));
    }
    // A refused line is stored as well, with whatever bytes it got, so that the count towards the
    // 66 lines stays right; importForm writes nothing once there is a problem.
    form.lines.push_back(std::move(bytes));
    if (taken && isEndMarker(form.lines.back())) {
      form.endLine = true;
      past = true;
    }
  }
  return form;
}

void fillReferences(std::vector<std::string>& lines, const FieldCatalog& catalog,
                    tools::ProblemList& problems) {
  int valid = 0;
  for (size_t i = 0; i < lines.size() && !isEndMarker(lines[i]); ++i) {
    std::string& line = lines[i];
    // Each fill can move the text to its right, so the line is parsed anew for every reference.
    // `after` is the column of the last one handled; fill goes in behind a reference and leaves
    // its column alone, so the search moves strictly rightwards and ends.
    for (int after = 0;;) {
      FormTemplate one;
      // Form lines are numbered from 1, hence slot 1 for the single line under study.
      one.formLine[1] = line;
      const std::vector<TypedReference> refs = typedReferences(one);
      auto next = std::find_if(refs.begin(), refs.end(),
                               [&](const TypedReference& r) { return r.column > after; });
      if (next == refs.end()) break;
      const TypedReference& ref = *next;
      after = ref.column;
      const int f = std::abs(ref.number);
      // The order of the tests matters: a reference to no field of the catalog is passed over
      // before it can count towards kMaxReferences, a limit that runs over the whole form.
      // References beyond it stay unfilled.
      if (f < 1 || f > catalog.fieldCount || ++valid > kMaxReferences) continue;
      const int width = catalog.fieldLength[f];
      if (ref.room >= width) continue;
      size_t need = static_cast<size_t>(width - ref.room);
      // Columns count from 1, so this is the index just past the reference. With column 5, room 3
      // and a field of width 8, pos is 7 and need is 5. If three blanks and a word follow, two
      // blanks are overwritten, three ~ are inserted, one blank remains, and the line grows by 3.
      size_t pos = static_cast<size_t>(ref.column - 1 + ref.room);
      // The blanks after the reference take the fill, but for the one that
      // keeps the text after them apart from the value.
      size_t blanks = 0;
      while (pos + blanks < line.size() && line[pos + blanks] == ' ')
        ++blanks;
      if (pos + blanks < line.size() && blanks > 0) --blanks;
      const size_t taken = std::min(need, blanks);
      line.replace(pos, taken, taken, '~');
      line.insert(pos + taken, need - taken, '~');
      // The line is not cut back; the problem noted here makes importForm refuse the form.
      if (line.size() > static_cast<size_t>(kLineWidth)) {
        problems.add(where(i + 1, static_cast<size_t>(ref.column)) + ": " + ref.typed +
                     " filled to the " + std::to_string(width) +
                     " characters of its field makes the line " + std::to_string(line.size()) +
                     " characters long; a form line holds at most " + std::to_string(kLineWidth));
      }
    }
  }
}

std::string formFileBytes(const FormLines& form) {
  std::string bytes;
  for (const std::string& line : form.lines)
    bytes += line + "\r\n";
  // An empty text thus still gives a form file, of four bytes: the backslash, CR, LF and the end
  // byte.
  if (!form.endLine && form.lines.size() < static_cast<size_t>(kFormLines)) bytes += "\\\r\n";
  bytes += '\x1a';
  return bytes;
}

int importForm(const FormImportRequest& request, std::ostream& out, std::ostream& err) {
  tools::ProblemList problems;
  // refuse prints this page's number and can run before the folder's page is known, as when the
  // form's path is rejected, so it needs a page from the start. It holds the variable by reference
  // and sees the later change.
  const CodePage* page = &codePage437();
  auto refuse = [&](const std::string* fatal) {
    tools::reportProblems(err, kProgram, problems);
    if (fatal != nullptr) err << kProgram << ": " << terminalSafe(*fatal) << "\n";
    if (problems.invalidUtf8) {
      err << kProgram << ": hint: the text may not be UTF-8 nor code page " << page->number()
          << "\n";
    }
    if (problems.notInCodePage) {
      err << kProgram << ": hint: --replace writes such characters as the nearest ones code page "
          << page->number() << " has\n";
    }
    return 1;
  };
  try {
    const tools::DataSetPath path = tools::dataSetPath(request.form, request.givenPage);
    const std::string fileName = path.base + ".FRM";
    const ImportCodePage chosen = importCodePage(path.directory, fileName, request.givenPage);
    page = chosen.page;
    const std::string shownForm = terminalSafe(page->toUtf8(fileName));
    // Looked up before the text is read, so no standard input is consumed for a form that may not
    // be replaced.
    const std::string existing = existingForm(path);
    if (!existing.empty() && !request.force) {
      throw ImportError("the form " + terminalSafe(page->toUtf8(existing)) +
                        " exists (--force replaces it)");
    }
    FormLines form = formLinesOfText(readText(request.text), *page, request.convert, problems);
    if (problems.total > 0) return refuse(nullptr);

    std::vector<std::string> warnings;
    std::string checked;
    if (!request.dataSet.empty()) {
      const tools::DataSetPath setPath = tools::dataSetPath(request.dataSet);
      checked = terminalSafe(setPath.page->toUtf8(setPath.base));
      const FieldCatalog catalog = readCatalog(setPath, checked);
      // The fill comes before the check, so the misfits are judged on the references as they will
      // be written.
      if (request.fill) fillReferences(form.lines, catalog, problems);
      FormTemplate shape;
      for (size_t i = 0; i < form.lines.size(); ++i)
        shape.formLine[i + 1] = form.lines[i];
      for (const FormMisfit& m : formMisfits(shape, catalog)) {
        const std::string text =
            where(static_cast<size_t>(m.reference.line), static_cast<size_t>(m.reference.column)) +
            ": " + describeMisfit(m, catalog, checked, false, *setPath.page);
        // These two kinds refuse the form. The others are warnings, held back until the file is
        // written; a refused form shows its problems without them.
        if (m.kind == FormMisfit::Kind::NoField || m.kind == FormMisfit::Kind::BeyondLimit) {
          problems.add(text);
        } else {
          warnings.push_back(text);
        }
      }
      if (problems.total > 0) return refuse(nullptr);
    }

    // Comes before the form is opened for writing: if the page cannot be recorded, the exception
    // leaves the form untouched.
    recordImportCodePage(path.directory, chosen);
    const std::filesystem::path target = path.directory / (existing.empty() ? fileName : existing);
    tools::OutputFile file(target.string(), {}, FileKind::Work);
    file.write(formFileBytes(form));
    file.commit();

    for (const std::string& w : warnings)
      err << kProgram << ": warning: " << terminalSafe(w) << "\n";
    if (form.droppedAfterEnd > 0) {
      err << kProgram << ": note: the " << form.droppedAfterEnd
          << (form.droppedAfterEnd == 1 ? " line" : " lines")
          << " after the end line are left out, as the program leaves them out\n";
    }
    // The stored lines include the text's own end line, which is not counted here. Twenty lines
    // with an end line are told as "20 lines", the same twenty without one as "20 lines and the
    // end line".
    const size_t lines = form.lines.size() - (form.endLine ? 1 : 0);
    out << kProgram << ": " << shownForm << ": " << lines << (lines == 1 ? " line" : " lines")
        << (form.endLine || lines == static_cast<size_t>(kFormLines) ? "" : " and the end line")
        << (checked.empty() ? "" : ", its references checked against " + checked) << "\n";
    return 0;
  } catch (const std::exception& e) {
    // Problems gathered before the exception are not lost: refuse prints them ahead of this
    // message.
    const std::string message = e.what();
    return refuse(&message);
  }
}

}  // namespace tabulon::import
