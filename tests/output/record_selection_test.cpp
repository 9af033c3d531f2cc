/*
 * Tests two halves of record selection: deciding whether a record meets the conditions, and the
 * dialogue that asks for them. The first half builds a catalogue, a record and criteria by hand
 * and calls recordMatches directly, so it needs no console. The second plays scripted keys into
 * askSelection and then checks the screen, the beeps and what was stored in the shared program
 * state. Fields are counted from 1 throughout, and a condition has the index of its field.
 */
#include "output/record_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "platform/console.h"
#include "platform/key_script.h"
#include "program/program_state.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// A catalogue of a text field NAME (10) and a numeric field AMOUNT# (8).
struct Record {
  FieldCatalog catalog;
  DataRecord record;

  Record(std::string_view name, std::string_view amount) {
    catalog.fieldCount = 2;
    catalog.fieldName[1] = "NAME";
    catalog.fieldLength[1] = 10;
    catalog.fieldName[2] = "AMOUNT#";
    catalog.fieldLength[2] = 8;
    // Values are padded with blanks to the field length; resize would also cut a longer value, so
    // a case cannot spill into the next field.
    std::string a(name), b(amount);
    a.resize(10, ' ');
    b.resize(8, ' ');
    // 10 + 8 bytes of fields and one blank after them make 19 bytes; the offsets and lengths below
    // must agree with this layout.
    record.bytes = a + b + " ";
    record.offset[1] = 0;
    record.length[1] = 10;
    record.offset[2] = 10;
    record.length[2] = 8;
  }
};

// One condition of a case; field is 1 for NAME or 2 for AMOUNT#, and value is the comparison value
// as typed.
struct Condition {
  int field;
  ConditionOp op;
  std::string value;
};

bool matches(std::string_view name, std::string_view amount, std::vector<Condition> conditions) {
  Record r(name, amount);
  SelectionCriteria s;
  // The dialogue sets this mark in a real run; here it is set by hand, or AMOUNT# would not be
  // marked for comparison as a number.
  s.conditions[2].numeric = true;
  for (const Condition& c : conditions) {
    // Fields without a condition keep their default operator, which lets the record pass, as the
    // last case shows with an empty list. A second condition on the same field would replace the
    // first.
    s.conditions[c.field].op = c.op;
    s.conditions[c.field].comparisonValue = c.value;
  }
  return recordMatches(s, r.record, r.catalog);
}

TEST(RecordMatches, Cases) {
  using Op = ConditionOp;
  struct Case {
    const char* name;
    const char* amount;
    std::vector<Condition> conditions;
    bool passes;
  };
  // The mark decides the outcome for the same digits: as text "9" is greater than "10", while in
  // AMOUNT# 9 is less than 10. Likewise "100.0" is not greater than "100" as a number. A blank
  // amount equals 0.
  const Case cases[] = {
      // text: record values trimmed, comparison values as typed
      {"  Smith", "", {{1, Op::Equal, "Smith"}}, true},
      {"Smith", "", {{1, Op::Equal, "Smith "}}, false},
      {"Smith", "", {{1, Op::NotEqual, "Smith "}}, true},
      {"Smith", "", {{1, Op::Equal, "smith"}}, false},
      // by character code: lower case is greater, "9" is greater than "10"
      {"smith", "", {{1, Op::Greater, "Smith"}}, true},
      {"Smith", "", {{1, Op::Less, "smith"}}, true},
      {"9", "", {{1, Op::Greater, "10"}}, true},
      {"Smit", "", {{1, Op::Less, "Smith"}}, true},
      {"\x82t", "", {{1, Op::Greater, "zz"}}, true},  // codes above 127 are unsigned
      // the empty comparison value of a text field
      {"a", "", {{1, Op::Greater, ""}}, true},
      {"   ", "", {{1, Op::Greater, ""}}, false},
      {"   ", "", {{1, Op::Equal, ""}}, true},
      // numeric: compared as numbers
      {"", "1.50", {{2, Op::Equal, "1.5"}}, true},
      {"", "  1.5 ", {{2, Op::Equal, "1.5"}}, true},
      {"", "", {{2, Op::Equal, "0"}}, true},
      {"", "abc", {{2, Op::Equal, ""}}, true},
      {"", "9", {{2, Op::Less, "10"}}, true},
      {"", "100.0", {{2, Op::Greater, "100"}}, false},
      {"", "100.01", {{2, Op::Greater, "100"}}, true},
      {"", "-5", {{2, Op::Less, "-4.5"}}, true},
      // conditions are joined by AND
      {"Smith", "150", {{1, Op::Equal, "Smith"}, {2, Op::Greater, "100"}}, true},
      {"Smith", "100.0", {{1, Op::Equal, "Smith"}, {2, Op::Greater, "100"}}, false},
      {"Jones", "150", {{1, Op::Equal, "Smith"}, {2, Op::Greater, "100"}}, false},
      {"Jones", "150", {}, true},
  };
  for (const Case& c : cases) {
    // The brackets make leading and trailing blanks visible when a case fails.
    EXPECT_EQ(matches(c.name, c.amount, c.conditions), c.passes)
        << "[" << c.name << "] [" << c.amount << "]";
  }
}

// The dialogue on its own, after a job's setup.
class AskSelectionTest : public ProgramTest {
 protected:
  // The base setup comes first because the lines after it already use state.
  void SetUp() override {
    ProgramTest::SetUp();
    FieldCatalog& c = state->work.catalog;
    c.fieldCount = 3;
    c.fieldName[1] = "NAME";
    c.fieldLength[1] = 10;
    c.fieldName[2] = "AMOUNT#";
    c.fieldLength[2] = 6;
    c.fieldName[3] = "NOTE";
    // A length of 0 gives a field whose comparison value has no room for a character.
    c.fieldLength[3] = 0;
    state->output.references.count = 3;
    // The sign is not part of the field number: 2 stands for field 2 and -1 for field 1, so the
    // widths become 6, 10 and 6. NOTE has no reference, yet the dialogue still asks about it.
    state->output.references.entries[1].signedField = 2;
    state->output.references.entries[2].signedField = -1;
    state->output.references.entries[3].signedField = 2;
  }
  // Tells a dialogue that came to its end from one that ran out of keys and would still be
  // waiting. Any other exception passes through and fails the test.
  RunEnd ask(std::string_view keys) {
    setKeyScript(keys);
    try {
      askSelection(state->output);
      return RunEnd::Exit;
    } catch (const ScriptExhausted&) {
      return RunEnd::WaitingForKey;
    }
  }
};

TEST_F(AskSelectionTest, AllRecordsAsksNothingMoreButSetsWidthsAndMarks) {
  state->output.selection.conditions[1].op = ConditionOp::Equal;  // left over
  EXPECT_EQ(ask("xa"), RunEnd::Exit);
  // The x is refused with a beep; the lower case a is accepted and shown as typed.
  EXPECT_EQ(beeps(), 1u);
  EXPECT_SCREEN("Output All or Selected records? (A,S): a|");
  EXPECT_EQ(state->output.references.entries[1].fieldWidth, 6);
  EXPECT_EQ(state->output.references.entries[2].fieldWidth, 10);
  EXPECT_EQ(state->output.references.entries[3].fieldWidth, 6);
  EXPECT_FALSE(state->output.selection.conditions[1].numeric);
  EXPECT_TRUE(state->output.selection.conditions[2].numeric);
  // The condition left from before must be cleared, not merely ignored.
  EXPECT_EQ(state->output.selection.conditions[1].op, ConditionOp::NoCondition);
  EXPECT_FALSE(state->output.selection.selectionActive);
}

TEST_F(AskSelectionTest, SelectedRecordsAskOneConditionPerField) {
  // NAME: 9 beeps, then 3 (=) with "Smith "; AMOUNT#: Enter is 0; NOTE: 4
  // with a field of no cells, where only Enter works.
  EXPECT_EQ(ask("S93Smith <Enter><Enter>4x<Enter>"), RunEnd::Exit);
  EXPECT_SCREEN(R"(
Output All or Selected records? (A,S): S|
|
Enter selection condition (0-4) for the field NAME|
0 for No Condition, 1 for >, 2 for <, 3 for =, 4 for <>: 3|
Enter comparison value: Smith|
|
Enter selection condition (0-4) for the field AMOUNT#|
0 for No Condition, 1 for >, 2 for <, 3 for =, 4 for <>:|
|
Enter selection condition (0-4) for the field NOTE|
0 for No Condition, 1 for >, 2 for <, 3 for =, 4 for <>: 4|
Enter comparison value:|
)");
  // One beep is for the 9, the other for the x typed where NOTE has no room.
  EXPECT_EQ(beeps(), 2u);
  const SelectionCriteria& s = state->output.selection;
  EXPECT_TRUE(s.selectionActive);
  EXPECT_EQ(s.conditions[1].op, ConditionOp::Equal);
  // The trailing blank must be kept, because comparison values are not trimmed: this condition
  // would not match a record holding "Smith".
  EXPECT_EQ(s.conditions[1].comparisonValue, "Smith ");
  EXPECT_EQ(s.conditions[2].op, ConditionOp::NoCondition);
  EXPECT_EQ(s.conditions[3].op, ConditionOp::NotEqual);
  // An empty value is still a condition; only the operator says whether a field has one.
  EXPECT_EQ(s.conditions[3].comparisonValue, "");
  EXPECT_EQ(state->output.references.entries[2].fieldWidth, 10);
}

TEST_F(AskSelectionTest, ComparisonValueTakesCodePage437Letters) {
  // ü as the decoder hands it over, and a pasted ñ and é; £ is no letter.
  EXPECT_EQ(ask("S3Z<x81>rich <x9C><Paste><xA4><x82></Paste><Enter>0<Enter>0"), RunEnd::Exit);
  // The £ (9C) is left out without a beep, while the pasted letters arrive like typed ones. The
  // nine characters fit NAME's ten. In such literals a letter a to f right after a hex escape
  // would be read as part of it.
  EXPECT_EQ(state->output.selection.conditions[1].comparisonValue, "Z\x81rich \xA4\x82");
  EXPECT_EQ(beeps(), 0u);
}

// Choosing S does not switch the selection on by itself; at least one field must be given a
// condition.
TEST_F(AskSelectionTest, ZeroForEveryFieldLeavesTheSelectionOff) {
  EXPECT_EQ(ask("s0<Enter>x"), RunEnd::Exit);
  EXPECT_FALSE(state->output.selection.selectionActive);
  for (int f = 1; f <= 3; ++f)
    EXPECT_EQ(state->output.selection.conditions[f].op, ConditionOp::NoCondition);
}

}  // namespace
}  // namespace tabulon::test
