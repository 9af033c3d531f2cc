/*
 * Follows "|number\" references from their typed text to the merged lines. parseReference judges
 * one bar against the number of fields, collectReferences lists the valid ones in reading order,
 * and compileMergePlan turns form, list and catalogue into the plan that mergeByPlan applies to a
 * record. The order matters: the field widths have to be put into the list after collecting and
 * before compiling. Form lines, columns, fields and list entries count from 1. A negative number
 * asks for the trimmed value, and a line that starts with "\" ends the form.
 */
#include "output/field_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/merge_plan.h"

namespace tabulon::test {
namespace {

// One leading minus and the digits after it make the number; the first other character ends it. So
// "1-2" is 1 and "5x" is 5, while "--3" is 0 because a second minus stands where a digit is
// needed.
TEST(ReferenceNumber, SignedNumberOfAReferenceText) {
  struct Case {
    const char* text;
    int number;
  };
  for (Case c : {Case{"12", 12}, Case{"-7", -7}, Case{"007", 7}, Case{"1-2", 1}, Case{"-1-", -1},
                 Case{"--3", 0}, Case{"-", 0}, Case{"", 0}, Case{"-0", 0}, Case{"5x", 5}}) {
    EXPECT_EQ(referenceNumber(c.text), c.number) << c.text;
  }
}

TEST(ParseReference, ValidityAndLength) {
  struct Case {
    const char* line;
    int column;
    bool valid;
    int number;
    int length;  // checked for valid references
  };
  // The catalogue size is 4, so the number without its sign must be 1 to 4, and at most three
  // characters may stand between "|" and "\". The length counts both delimiters: "|1-2\" is 3 + 2
  // = 5 columns.
  const Case cases[] = {
      {"|4\\", 1, true, 4, 3},     {"|5\\", 1, false, 0, 0},  // field 5 of 4
      {"|0\\", 1, false, 0, 0},    {"|00\\", 1, false, 0, 0},
      {"|-0\\", 1, false, 0, 0},   {"|-\\", 1, false, 0, 0},
      {"|--3\\", 1, false, 0, 0},  {"|\\", 1, false, 0, 0},  // empty text
      {"|1234\\", 1, false, 0, 0},                           // the "\" lies 5 columns on
      {"|12", 1, false, 0, 0},                               // the line ends first
      {"|1 \\", 1, false, 0, 0},   {"|1a\\", 1, false, 0, 0},
      {"|1-2\\", 1, true, 1, 5},   {"|-1-\\", 1, true, -1, 5},
      {"|-4\\x|", 1, true, -4, 4},  // text after the "\" is not examined
      {"ab|2\\", 3, true, 2, 3},
  };
  for (const Case& c : cases) {
    ParsedReference ref = parseReference(c.line, c.column, 4);
    EXPECT_EQ(ref.valid, c.valid) << c.line;
    if (c.valid) {
      EXPECT_EQ(ref.number, c.number) << c.line;
      EXPECT_EQ(ref.length(), c.length) << c.line;
    }
  }
  EXPECT_TRUE(parseReference("|007\\", 1, 7).valid);
  EXPECT_FALSE(parseReference("|007\\", 1, 6).valid);
}

TEST(CollectReferences, ReadingOrderEndMarkerAndCapacity) {
  FormTemplate form;
  form.formLine[1] = "||2\\ |1|3\\ |-1\\";
  form.formLine[2] = "none |9\\";
  form.formLine[3] = "|3\\";
  form.formLine[4] = "\\ |1\\ below the marker";
  form.formLine[5] = "|1\\";
  ReferenceList list = collectReferences(form, 3);
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(list.entries[1].signedField, 2);
  EXPECT_EQ(list.entries[2].signedField, 3);
  EXPECT_EQ(list.entries[3].signedField, -1);
  EXPECT_EQ(list.entries[4].signedField, 3);

  // More than 60: the first 60 are kept.
  FormTemplate many;
  for (int i = 1; i <= 31; ++i)
    many.formLine[i] = "|1\\|2\\";
  list = collectReferences(many, 2);
  EXPECT_EQ(list.count, kMaxReferences);
  EXPECT_EQ(list.entries[60].signedField, 2);
}

TEST(CollectReferences, FindsTheBarAtEveryColumn) {
  // The search tests eight bytes at a time: every offset, with neighbours
  // one code away from "|" and bytes above 127 around it.
  for (size_t offset = 0; offset <= 20; ++offset) {
    FormTemplate form;
    // "{" and "}" are the codes just below and above "|", and \xfc is "|" with the top bit set, so
    // a search that is off by one code or ignores that bit finds a false bar. The real bar moves
    // from column 2 to column 22, through each position within a group of eight.
    form.formLine[1] =
        std::string(offset, '}') + "{|-1\\\x7d\xfc" + std::string(offset % 9, '\xfd');
    form.formLine[2] = "\\";
    ReferenceList list = collectReferences(form, 1);
    ASSERT_EQ(list.count, 1) << offset;
    EXPECT_EQ(list.entries[1].signedField, -1) << offset;
  }
}

struct Field {
  std::string name;
  int length;
  std::string value;  // padded with blanks to the length
};

// Merges one record into the form the way a run does: references collected,
// widths given as the selection dialogue gives them, the merge compiled.
std::vector<std::string> merge(const std::vector<Field>& fields, const FormTemplate& form) {
  FieldCatalog catalog;
  DataRecord record;
  catalog.fieldCount = static_cast<int>(fields.size());
  long long at = 0;
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    const Field& field = fields[f - 1];
    catalog.fieldName[f] = field.name;
    catalog.fieldLength[f] = field.length;
    std::string value = field.value;
    // Blanks fill a short value and a long one is cut, so the fields lie end to end in the record.
    // Offsets count from 0, unlike field numbers: widths 12, 10 and 12 give offsets 0, 12 and 22.
    value.resize(static_cast<size_t>(field.length), ' ');
    record.bytes += value;
    record.offset[f] = at;
    record.length[f] = field.length;
    at += field.length;
  }
  ReferenceList refs = collectReferences(form, catalog.fieldCount);
  for (int r = 1; r <= refs.count; ++r) {
    // The sign only marks trimming, so it has to go before the number can index the catalogue.
    refs.entries[r].fieldWidth = catalog.fieldLength[std::abs(refs.entries[r].signedField)];
  }
  const MergePlan plan = compileMergePlan(form, refs, catalog);
  MergedRecord merged;
  // Copies the lines into strings of their own, so that the first result can still be compared
  // after the second merge has reused the same MergedRecord.
  auto lines = [&merged] {
    std::vector<std::string> out;
    for (int i = 1; i <= merged.count; ++i)
      out.emplace_back(merged.line(i));
    return out;
  };
  mergeByPlan(plan, record, merged);
  // A second merge into the same record gives the same lines.
  std::vector<std::string> first = lines();
  mergeByPlan(plan, record, merged);
  EXPECT_EQ(lines(), first);
  return first;
}

// With marker false the form gets no closing "\" line, and the caller's lines decide where it
// ends.
FormTemplate formOf(const std::vector<std::string>& lines, bool marker = true) {
  FormTemplate form;
  for (size_t i = 0; i < lines.size(); ++i)
    form.formLine[i + 1] = lines[i];
  if (marker) form.formLine[lines.size() + 1] = "\\";
  return form;
}

TEST(MergeRecord, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Field> fields;
    V form;
    V expected;
  };
  const std::vector<Field> three = {
      {"FIRST", 12, "  John "}, {"LAST", 10, "Smith"}, {"STREET", 12, ""}};
  const Case cases[] = {
      {"the value fills the span; text after it stays in its columns",
       {{"NAME", 10, "Smith"}},
       {"Name|1\\~~~~~~~ Sir"},
       {"NameSmith      Sir"}},
      {"trimmed values move the text after them",
       three,
       {"|-1\\~~~~~~~~, |-2\\~~~~~~"},
       {"John, Smith"}},
      {"numeric fields align right, others left; trimming drops the padding",
       {{"AMOUNT#", 6, "  42  "}, {"CODE", 6, "ab"}},
       {"|1\\~~~", "|-1\\~~", "|2\\~~~", "|-2\\~~"},
       {"    42", "42", "ab    ", "ab"}},
      {"a reference longer than its field keeps its own columns and its line",
       {{"ST", 2, "NY"}, {"NONE", 2, ""}},
       {"|01\\.", "|02\\"},
       {"NY  .", "    "}},
      {"a line holding only an empty reference is left out and made up at the end",
       three,
       {"|3\\~~~~~~~~~", "|-3\\~~~~~~~~", "To: |3\\~~~~~~~~~", "end"},
       {"To: " + std::string(12, ' '), "end", "", ""}},
      {"two empty references: the second passes the test after the first",
       {{"A", 6, ""}, {"B", 7, ""}},
       {"|1\\~~~ |2\\~~~~", "x"},
       {"x", ""}},
      {"either of two values not empty: the line is printed",
       {{"A", 6, "abc"}, {"B", 7, ""}},
       {"|1\\~~~ |2\\~~~~"},
       {"abc" + std::string(11, ' ')}},
      {"the second of two values not empty",
       {{"A", 6, ""}, {"B", 7, "xyz"}},
       {"|1\\~~~ |2\\~~~~"},
       {"       xyz    "}},
      {"an empty value behind a caption or before text is printed",
       {{"A", 4, ""}},
       {"  |1\\~ x", " -|1\\~"},
       {"       x", " -    "}},
      {"a reference inside the span before it uses up its entry and prints nothing",
       {{"A", 10, "AAAAAAAAAA"}, {"B", 3, "BBB"}, {"C", 3, "CCC"}},
       {"|1\\ |2\\ x |3\\", "|3\\"},
       {"AAAAAAAAAACCC", "CCC"}},
      {"a line left out still uses up the entries of the references under its span",
       {{"A", 8, ""}, {"B", 3, "BBB"}, {"C", 3, "CCC"}},
       {"|1\\~|2\\~", "|3\\"},
       {"CCC", ""}},
      {"a value is never searched for references",
       {{"A", 6, "a|2\\b"}, {"B", 3, "ZZZ"}},
       {"|1\\~~~ |2\\"},
       {"a|2\\b  ZZZ"}},
      {"an empty trimmed value directly before a bar hides no reference",
       {{"A", 6, ""}, {"B", 3, "ZZZ"}, {"C", 3, "CCC"}},
       {"x|-1\\~~|2\\ |3\\"},
       {"xZZZ CCC"}},
      {"invalid references are printed as typed",
       {{"A", 1, "a"}, {"B", 3, "bb"}},
       {"||2\\", "|1|2\\", "|3\\ |0\\ |1234\\ |1 \\ |1a\\ |--1\\ |\\ |12"},
       {"|bb ", "|1bb ", "|3\\ |0\\ |1234\\ |1 \\ |1a\\ |--1\\ |\\ |12"}},
      {"1-2 is field 1 untrimmed, -1- field 1 trimmed; values are trimmed either way",
       {{"A", 8, " a"}},
       {"[|1-2\\~~~]", "[|-1-\\~~~]"},
       {"[a       ]", "[a]"}},
      {"without references the form comes out unchanged",
       {{"A", 3, "abc"}},
       {"Dear Sir,", "", "  yours"},
       {"Dear Sir,", "", "  yours"}},
      {"a value that is all NUL bytes is not empty",
       {{"A", 2, std::string(2, '\0')}},
       {"|1\\"},
       {std::string(2, '\0') + " "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge(c.fields, formOf(c.form)), c.expected) << c.what;
  }
}

TEST(MergeRecord, EveryRecordHasTheFormsNumberOfLines) {
  std::vector<Field> fields = {{"EMPTY", 5, ""}};
  std::vector<std::string> form;
  for (int i = 1; i <= 10; ++i)
    form.push_back(i % 3 == 2 ? "|1\\" : "L" + std::to_string(i));
  EXPECT_EQ(merge(fields, formOf(form)),
            (std::vector<std::string>{"L1", "L3", "L4", "L6", "L7", "L9", "L10", "", "", ""}));

  std::vector<std::string> full(66, "|1\\");
  full[0] = "first";
  std::vector<std::string> expected(66, "");
  expected[0] = "first";
  // Only the first 60 of the 65 references are replaced.
  for (int i = 1; i <= 5; ++i)
    expected[i] = "|1\\";
  EXPECT_EQ(merge(fields, formOf(full, false)), expected);
  full.back() = "\\ end";
  EXPECT_EQ(merge(fields, formOf(full, false)).size(), 65u);
  EXPECT_TRUE(merge(fields, formOf({}, true)).empty());
}

TEST(MergeRecord, ReferencesBeyondSixtyStayAsTyped) {
  // The first 30 lines use all 60 entries. Each value is 1 wide but its reference 3, hence two
  // blanks after "x" and after "y".
  std::vector<std::string> form(31, "|1\\|2\\");
  std::vector<std::string> expected(30, "x  y  ");
  expected.push_back("|1\\|2\\");
  EXPECT_EQ(merge({{"A", 1, "x"}, {"B", 1, "y"}}, formOf(form)), expected);
}

}  // namespace
}  // namespace tabulon::test
