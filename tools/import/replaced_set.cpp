/*
 * Reads the old data set's header and the forms beside it into memory, then compares them with the
 * new table and puts the differences into words. readReplacedSet() has to run while the old files
 * are still in place; layoutChanges() works from what it kept and opens no files. The new table is
 * brought into a FieldCatalog like the old one, so fields are compared by number, and each form is
 * held against both catalogs to tell new misfits from old ones.
 */
#include "tools/import/replaced_set.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "common/failure.h"
#include "common/text.h"
#include "datafiles/text_file.h"
#include "output/form_fit.h"
#include "platform/files.h"
#include "tools/common/working_directory.h"

namespace tabulon::import {

namespace {

constexpr int kNoLocation = 0;

// Closes what a failed read left open. A second failure is dropped, because the first has already
// decided the result.
void closeQuietly() {
  try {
    closeAllFiles(kNoLocation);
  } catch (const Failure&) {
  }
}

std::string wide(int length) {
  return std::to_string(length) + " wide";
}

}  // namespace

ReplacedSet readReplacedSet(const tools::DataSetPath& path) {
  ReplacedSet set;
  // The names opened below are relative to the set's directory, so one that cannot be entered
  // gives an empty set.
  tools::WorkingDirectory here(path.directory);
  if (!here.entered()) return set;
  try {
    TextFile header = TextFile::openForInput(path.base + ".HDR", kNoLocation);
    std::string loaded;
    set.catalog.load(header, path.base, loaded, kNoLocation);
    closeAllFiles(kNoLocation);
    // Set after both load and close have succeeded; a failure in either leaves it false.
    set.present = true;
  } catch (const Failure&) {
    closeQuietly();
    return set;
  }
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty range, hence no forms, instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && equalsNoCase(name.substr(name.size() - 4), ".FRM") &&
        entry.is_regular_file(ec)) {
      names.push_back(name);
    }
  }
  // Directory order is unspecified; sorting keeps the report the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    try {
      FormTemplate form;
      TextFile file = TextFile::openForInput(name, kNoLocation);
      form.load(file, false, kNoLocation);
      closeAllFiles(kNoLocation);
      set.forms.emplace_back(name, std::move(form));
    } catch (const Failure&) {
      closeQuietly();  // not a form the program could read either
    }
  }
  return set;
}

std::vector<std::string> layoutChanges(const ReplacedSet& old, const DataSetTable& table,
                                       const std::string& shownBase) {
  std::vector<std::string> lines;
  if (!old.present) return lines;
  auto shownName = [&](const FieldCatalog& catalog, int f) {
    return table.page->toUtf8(catalog.fieldName[f]);
  };
  FieldCatalog now;
  // The catalog counts fields from 1, the table from 0. Fields past kMaxFields are left out of the
  // comparison.
  now.fieldCount = static_cast<int>(std::min<size_t>(table.fieldCount(), kMaxFields));
  for (int f = 1; f <= now.fieldCount; ++f) {
    now.fieldName[f] = table.names[static_cast<size_t>(f - 1)];
    now.fieldLength[f] = table.lengths[static_cast<size_t>(f - 1)];
  }
  const FieldCatalog& was = old.catalog;

  // Fields are matched by place, not by name: if A, B becomes X, A, B, field 1 was A and is X,
  // field 2 was B and is A, and field 3 is new.
  for (int f = 1; f <= std::max(was.fieldCount, now.fieldCount); ++f) {
    const std::string field = shownBase + ": field " + std::to_string(f);
    if (f > now.fieldCount) {
      lines.push_back(field + ": was " + shownName(was, f) + " (" + wide(was.fieldLength[f]) +
                      "), now none");
    } else if (f > was.fieldCount) {
      lines.push_back(field + ": was none, now " + shownName(now, f) + " (" +
                      wide(now.fieldLength[f]) + ")");
    } else if (was.fieldName[f] != now.fieldName[f]) {
      // This line gives both lengths, so a field renamed and resized gets no second line.
      lines.push_back(field + ": was " + shownName(was, f) + " (" + wide(was.fieldLength[f]) +
                      "), now " + shownName(now, f) + " (" + wide(now.fieldLength[f]) + ")");
    } else if (was.fieldLength[f] != now.fieldLength[f]) {
      lines.push_back(field + " " + shownName(now, f) + ": was " + wide(was.fieldLength[f]) +
                      ", now " + std::to_string(now.fieldLength[f]));
    }
  }

  for (const auto& [name, form] : old.forms) {
    // (line, column, text), in the form's reading order.
    std::vector<std::tuple<int, int, std::string>> found;
    // The name by value: a structured binding is not captured by every compiler.
    auto at = [&, &formName = name](const TypedReference& r) {
      return formName + " line " + std::to_string(r.line);
    };
    // Keeps a reference whose field changed its name or vanished from being listed again as a
    // misfit.
    auto reported = [&](const TypedReference& r) {
      for (const auto& [line, column, text] : found) {
        if (line == r.line && column == r.column) return true;
      }
      return false;
    };
    for (const TypedReference& r : typedReferences(form)) {
      // The sign plays no part in which field is meant: -3 and 3 both look up field 3.
      const int f = std::abs(r.number);
      if (f < 1 || f > was.fieldCount) continue;  // printed as typed before too
      if (f > now.fieldCount) {
        found.emplace_back(r.line, r.column,
                           at(r) + ": " + r.typed + " was " + shownName(was, f) + ", now " +
                               shownBase + " has no field " + std::to_string(f) +
                               ": it is printed as typed");
      } else if (was.fieldName[f] != now.fieldName[f]) {
        found.emplace_back(
            r.line, r.column,
            at(r) + ": " + r.typed + " was " + shownName(was, f) + ", now " + shownName(now, f));
      }
    }
    // A misfit the old layout had at the same line and column is no news, but one of another kind
    // there still is.
    const std::vector<FormMisfit> before = formMisfits(form, was);
    for (const FormMisfit& m : formMisfits(form, now)) {
      const bool known = std::any_of(before.begin(), before.end(), [&](const FormMisfit& b) {
        return b.kind == m.kind && b.reference.line == m.reference.line &&
               b.reference.column == m.reference.column;
      });
      if (known || reported(m.reference)) continue;
      found.emplace_back(
          m.reference.line, m.reference.column,
          at(m.reference) + ": " + describeMisfit(m, now, shownBase, true, *table.page));
    }
    // The two loops above append one after the other; sorting by line and column merges them
    // before the texts are moved out.
    std::sort(found.begin(), found.end());
    for (auto& entry : found)
      lines.push_back(std::move(std::get<2>(entry)));
  }
  return lines;
}

}  // namespace tabulon::import
