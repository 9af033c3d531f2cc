/*
 * Measures a form's references against a field catalog without merging a record. typedReferences
 * finds what is typed and how many columns it leaves, formMisfits compares that with the field
 * widths, and describeMisfit words one result. They share no state, so a misfit must be described
 * with the catalog it was found against.
 */
#include "output/form_fit.h"

#include <algorithm>
#include <cstdlib>

#include "datafiles/reference_syntax.h"
#include "output/field_references.h"
#include "platform/code_page.h"

namespace tabulon {

// Syntax alone decides here; formMisfits judges the number. In "Amount: |3\~~~" the "|" is at
// index 8, so column is 9, typed is "|3\" and room is 3 + 3 = 6.
std::vector<TypedReference> typedReferences(const FormTemplate& form) {
  std::vector<TypedReference> found;
  const int n = formExtent(form);
  for (int i = 1; i <= n; ++i) {
    const std::string& line = form.formLine[i];
    for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', bar + 1)) {
      // The syntax of a reference: only digits and "-" up to a "\" within
      // the four columns after the "|".
      size_t close = bar + 1;
      while (close < line.size() && close <= bar + 4 && isReferenceChar(line[close]))
        ++close;
      // Three reference characters leave close at bar + 4, where the "\" must stand; a fourth
      // moves it to bar + 5 and is refused. The search resumes one column on, so "||3\" still
      // yields its second "|".
      if (close == bar + 1 || close > bar + 4 || close >= line.size() || line[close] != '\\') {
        continue;
      }
      TypedReference ref;
      ref.line = i;
      ref.column = static_cast<int>(bar) + 1;
      ref.typed = line.substr(bar, close - bar + 1);
      ref.number = referenceNumber(std::string_view(line).substr(bar + 1, close - bar - 1));
      size_t end = close + 1;
      while (end < line.size() && line[end] == '~')
        ++end;
      ref.room = static_cast<int>(end - bar);
      found.push_back(std::move(ref));
    }
  }
  return found;
}

std::vector<FormMisfit> formMisfits(const FormTemplate& form, const FieldCatalog& catalog) {
  std::vector<FormMisfit> misfits;
  int valid = 0;
  for (const TypedReference& ref : typedReferences(form)) {
    const int f = std::abs(ref.number);
    if (f < 1 || f > catalog.fieldCount) {
      misfits.push_back({FormMisfit::Kind::NoField, ref, f, 0});
      continue;
    }
    // Counted after the range check, since references to no field use up none of the limit in
    // collectReferences either.
    if (++valid > kMaxReferences) {
      misfits.push_back({FormMisfit::Kind::BeyondLimit, ref, f, 0});
      continue;
    }
    const int width = catalog.fieldLength[f];
    const int own = static_cast<int>(ref.typed.size());
    const int span = std::max(width, own);
    const std::string& line = form.formLine[ref.line];
    const size_t bar = static_cast<size_t>(ref.column - 1);
    if (span > ref.room) {
      // Lost only where the value covers more than blanks.
      const size_t from = bar + static_cast<size_t>(ref.room);
      // A field 10 wide with room 6 has the four columns from bar + 6 looked at, fewer where the
      // line ends sooner.
      const size_t to = std::min(line.size(), bar + static_cast<size_t>(span));
      if (from < to && line.find_first_not_of(' ', from) < to) {
        misfits.push_back({FormMisfit::Kind::Overwrites, ref, f, width});
      }
    } else if (span < ref.room) {
      // A field 4 wide with room 6 leaves two "~" in print.
      misfits.push_back({FormMisfit::Kind::FillPrints, ref, f, width});
    }
  }
  return misfits;
}

std::string describeMisfit(const FormMisfit& misfit, const FieldCatalog& catalog,
                           std::string_view dataSet, bool now, const CodePage& page) {
  const std::string is = now ? " is now " : " is ";
  const std::string room = std::to_string(misfit.reference.room);
  switch (misfit.kind) {
    case FormMisfit::Kind::Overwrites:
      return page.toUtf8(catalog.fieldName[misfit.field]) + is + std::to_string(misfit.width) +
             " wide, the form leaves room for " + room + ": the text after it is overwritten";
    case FormMisfit::Kind::FillPrints:
      return page.toUtf8(catalog.fieldName[misfit.field]) + is + std::to_string(misfit.width) +
             " wide, the form leaves room for " + room + ": the rest of its ~ fill is printed";
    // The field number may be 0 or above fieldCount here, so no name is looked up.
    case FormMisfit::Kind::NoField:
      return misfit.reference.typed + " names no field of " + std::string(dataSet) + " (" +
             std::to_string(catalog.fieldCount) + (catalog.fieldCount == 1 ? " field" : " fields") +
             "): it is printed as typed";
    case FormMisfit::Kind::BeyondLimit:
      return misfit.reference.typed + " comes after the " + std::to_string(kMaxReferences) +
             " references a form fills in: it is printed as typed";
  }
  return {};
}

}  // namespace tabulon
