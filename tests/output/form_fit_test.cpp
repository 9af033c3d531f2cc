/*
 * Checks the comparison between the room a form leaves for each reference and the width of its
 * field. formMisfits returns the references that do not fit, in reading order, and describeMisfit
 * words each one with the names and widths of the same catalogue. The cases compare these
 * sentences, so they cover both steps at once.
 */
#include "output/form_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"

namespace tabulon::test {
namespace {

// NAME 10, CITY 4.
FieldCatalog catalog() {
  FieldCatalog c;
  c.fieldCount = 2;
  c.fieldName[1] = "NAME";
  c.fieldLength[1] = 10;
  c.fieldName[2] = "CITY";
  c.fieldLength[2] = 4;
  return c;
}

TEST(FormFit, MisfitsOfOneLine) {
  struct Case {
    const char* line;
    std::vector<std::string> described;  // empty: the line fits
  };
  // Room is the reference text plus its "~" fill, and blanks after it can be covered too.
  // "|2\~~~~~" leaves 3 + 5 = 8 columns for a CITY of 4, so fill is left over; "|-1\" leaves 4 for
  // a NAME of 10. In the last case "|1a\", "|1234\" and the lone bar are not reported, as their
  // text does not have the form of a reference.
  const Case cases[] = {
      {"Dear |1\\~~~~~~~ Sir", {}},  // fill to the width
      {"|1\\", {}},                  // nothing after the span
      {"|1\\       x", {}},          // only blanks under the span
      {"|-1\\~~~~~~, |2\\~", {}},    // trimmed, filled to the width
      {"|1-2\\~~~~~ x", {}},         // a reference text of 3
      {"|2\\~~~~~ x",
       {"CITY is 4 wide, the form leaves room for 8: the rest of its ~ fill is printed"}},
      {"Dear |-1\\, sir",
       {"NAME is 10 wide, the form leaves room for 4: the text after it is overwritten"}},
      // A reference under the span: the one before it overwrites it.
      {"|1\\ |2\\~ x",
       {"NAME is 10 wide, the form leaves room for 3: the text after it is overwritten"}},
      {"|3\\ |0\\ |-\\ |1a\\ |1234\\ |",
       {"|3\\ names no field of SET (2 fields): it is printed as typed",
        "|0\\ names no field of SET (2 fields): it is printed as typed",
        "|-\\ names no field of SET (2 fields): it is printed as typed"}},
  };
  const FieldCatalog fields = catalog();
  for (const Case& c : cases) {
    FormTemplate form;
    form.formLine[1] = c.line;
    form.formLine[2] = "\\ |3\\ below the marker";
    std::vector<std::string> described;
    for (const FormMisfit& m : formMisfits(form, fields)) {
      EXPECT_EQ(m.reference.line, 1) << c.line;
      described.push_back(describeMisfit(m, fields, "SET", false, codePage437()));
    }
    EXPECT_EQ(described, c.described) << c.line;
  }
}

TEST(FormFit, ReferencesAfterTheSixtiethPrintAsTyped) {
  FormTemplate form;
  for (int i = 1; i <= 31; ++i)
    form.formLine[i] = "|2\\~|2\\~";
  const std::vector<FormMisfit> misfits = formMisfits(form, catalog());
  ASSERT_EQ(misfits.size(), 2u);
  EXPECT_EQ(misfits[0].kind, FormMisfit::Kind::BeyondLimit);
  EXPECT_EQ(misfits[0].reference.line, 31);
  EXPECT_EQ(misfits[1].reference.column, 5);
  EXPECT_EQ(describeMisfit(misfits[0], catalog(), "SET", true, codePage437()),
            "|2\\ comes after the 60 references a form fills in: it is printed as typed");
}

}  // namespace
}  // namespace tabulon::test
