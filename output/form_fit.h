// Whether a form fits a data set: the references whose field is wider than
// the room the form leaves (the value runs over the text after it), or
// narrower than the fill typed for it (the rest of the fill prints), and the
// references that print as typed. Read by tabulon-print --check and by a
// re-import that changes a data set under its forms.
#pragma once

#include <string>
#include <vector>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "platform/code_page.h"

namespace tabulon {

// A reference as typed in the form's output lines: "|", one to three digits
// or "-", "\"; its number may name no field.
struct TypedReference {
  int line = 0;    // form line, from 1
  int column = 0;  // the "|", from 1
  int number = 0;  // signed: negative asks for trimming
  std::string typed;
  // The columns the form leaves for the value: the reference and the "~"
  // fill right after it.
  int room = 0;
};

// Every reference of the form's output lines, valid or not, in reading
// order.
std::vector<TypedReference> typedReferences(const FormTemplate& form);

struct FormMisfit {
  enum class Kind {
    Overwrites,  // the field is wider than the room: form text after it is lost
    FillPrints,  // the field is narrower than its fill: the rest prints as "~"
    NoField,     // the number names no field: printed as typed
    BeyondLimit  // after the 60 references a form fills: printed as typed
  };
  Kind kind = Kind::Overwrites;
  TypedReference reference;
  int field = 0;  // the field number (magnitude), for Overwrites and FillPrints
  int width = 0;  // the field's width
};

// The misfits of the form for one job over the data set of `catalog`.
std::vector<FormMisfit> formMisfits(const FormTemplate& form, const FieldCatalog& catalog);

// "NAME is 40 wide, the form leaves room for 24: the text after it is
// overwritten" (with `now`: "is now 40 wide"), in UTF-8. `dataSet` names the
// data set for a reference to no field; `page` is the code page of the field
// names.
std::string describeMisfit(const FormMisfit& misfit, const FieldCatalog& catalog,
                           std::string_view dataSet, bool now, const CodePage& page);

}  // namespace tabulon
