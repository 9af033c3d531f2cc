/*
 * Checks the formula language of the import from the bottom up: exact decimal arithmetic first,
 * then operators, functions, groups over records, and the error texts. The formula tests go
 * through one helper, evaluated, which parses a formula, binds its names to a fixed field list,
 * prepares the groups over three fixed records and evaluates it for one of them. The helper turns
 * errors into text as well, so a table of formula and expected string covers results and failures
 * alike. Expected values therefore depend on the fixed records and on the fixed date of today.
 */
#include <gtest/gtest.h>

#include "tools/import/decimal.h"
#include "tools/import/formula_eval.h"
#include "tools/import/formula_functions.h"
#include "tools/import/formula_syntax.h"

namespace tabulon::test {
namespace {

using namespace tabulon::import;

// Dereferences the parse result unchecked, so it may only be given text that is a number. Text
// that must be refused goes to Decimal::parse directly.
Decimal number(std::string_view text) {
  return *Decimal::parse(text);
}

TEST(Decimal, SumsAndRoundingAreExact) {
  EXPECT_EQ((number("0.1") + number("0.2")).toString(), "0.3");
  // A sum keeps the decimals of its operands, so the result is 20.00 and not 20, while the
  // quotient 10 / 4 below has no trailing zeros and 1 / 3 stops after 18 decimals.
  EXPECT_EQ((number("12.50") + number("7.50")).toString(), "20.00");
  EXPECT_EQ((number("19.99") * number("3")).toString(), "59.97");
  EXPECT_EQ((number("10") / number("4")).toString(), "2.5");
  EXPECT_EQ((number("1") / number("3")).toString(), "0.333333333333333333");
  EXPECT_EQ((number("-0.05") - number("0.05")).toString(), "-0.10");
  // Half away from zero, as a person rounds money.
  EXPECT_EQ(number("2.5").rounded(0).toString(), "3");
  EXPECT_EQ(number("-2.5").rounded(0).toString(), "-3");
  EXPECT_EQ(number("1234.565").rounded(2).toString(), "1234.57");
  // Negative places round to the left of the point: 1250 in hundreds is 12.5, which goes away from
  // zero to 13 and gives 1300.
  EXPECT_EQ(number("1250").rounded(-2).toString(), "1300");
  EXPECT_EQ(number(" -.5 ").toString(), "-0.5");
  for (const char* bad : {"", ".", "-", "1.2.3", "1e5", "1,5", "12a"})
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
  // The first operand is the largest number that fits, so adding 1 needs one digit too many. It
  // must throw, as a silently rounded sum would be wrong.
  EXPECT_THROW(number("99999999999999999999999999999999999999") + number("1"), std::overflow_error);
  EXPECT_THROW(number("1") / number("0.00"), std::domain_error);
}

// Three records of fields NAME, AMOUNT#, DUE and CUSTNO.
class Records : public FormulaRecords {
 public:
  size_t recordCount() const override { return rows.size(); }
  // The field number is the position in kFields, counted from 0. An empty AMOUNT# is returned as
  // empty text and not as the number 0, which lets the formats leave it empty and keeps the parse
  // from being dereferenced without a value.
  FormulaValue value(size_t record, int field) const override {
    const std::string& v = rows[record][static_cast<size_t>(field)];
    if (field == 1 && !v.empty()) return FormulaValue::ofNumber(*Decimal::parse(v));
    return FormulaValue::ofText(v);
  }
  // Records 0 and 2 share CUSTNO 7 and form one group, record 1 stands alone with an empty amount.
  // The second and third DUE are not in the form yyyy-MM-dd.
  std::vector<std::vector<std::string>> rows = {{"Müller", "0.1", "2027-02-15", "7"},
                                                {"smith  jr", "", "bad", "8"},
                                                {"Ott", "0.2", "15.03.2027", "7"}};
};

// The order must match the columns of Records::rows, because binding turns a name into its
// position here.
const std::vector<FormulaField> kFields = {{"NAME"}, {"AMOUNT#"}, {"DUE"}, {"CUSTNO"}};

// The formula's value for a record as text, or "error: ..." with the
// column for a formula that does not bind.
std::string evaluated(std::string_view formula, size_t record = 0) {
  Records records;
  FormulaSettings settings;
  // A fixed date makes TODAY() give 2027-01-04 on whatever day the test runs.
  settings.today = dayOfDate(2027, 1, 4);
  try {
    auto root = parseFormula(formula);
    bindFormula(*root, kFields, settings);
    FormulaEvaluator ev(records, settings);
    std::string failure;
    // Groups need the values of all records, so they are prepared before any single record is
    // evaluated. Failures arrive through the callback, and a later one overwrites an earlier one:
    // GROUPSUM(NAME, CUSTNO) therefore reports "Ott", the last record, and not "Müller".
    ev.prepareGroups(*root, [&](size_t, const ValueError& e) { failure = e.what(); });
    if (!failure.empty()) return "error: " + failure;
    return textOf(ev.evaluate(*root, record));
  } catch (const FormulaError& e) {
    return "error at " + std::to_string(e.column) + ": " + e.what();
  } catch (const ValueError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Formula, OperatorsAndComparisons) {
  // The cases fix the precedence: * before +, + before &, and & before the comparisons, so "a" & 1
  // + 2 & "b" is a3b. Dates count in days: February 2027 has 28, so the 15th plus 14 is March 1,
  // and from January 1 to February 15 it is 31 + 14 = 45.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"-AMOUNT# + 1", "0.9"},
      {"\"a\" & 1 + 2 & \"b\"", "a3b"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"AMOUNT# + [amount#]", "0.2"},  // any case, brackets
      {"2 < 10", "TRUE"},
      {"\"2\" < \"10\"", "FALSE"},  // text compares as text
      {"NAME = \"MÜLLER\"", "TRUE"},
      {"NAME <> \"Ott\"", "TRUE"},
      {"AMOUNT# >= 0.10", "TRUE"},
      {"CUSTNO & \"\" = \"7\"", "TRUE"},
      {"CUSTNO + 1", "8"},  // text that reads as a number takes part in a sum
      {"DATEVALUE(DUE) + 14", "2027-03-01"},
      {"DATEVALUE(DUE) - DATEVALUE(\"2027-01-01\")", "45"},
  };
  for (const auto& [formula, want] : cases)
    EXPECT_EQ(evaluated(formula), want) << formula;
}

TEST(Formula, Functions) {
  // IF evaluates only the branch it takes, so the unreadable date in the other one does no harm.
  // LEFT, RIGHT and MID count characters and not UTF-8 bytes: two of Müller are "Mü". TEXT rounds
  // halves away from zero like ROUND, so 0.125 becomes 0.13.
  const std::pair<const char*, const char*> cases[] = {
      {"IF(AMOUNT# > 0, \"owes\", \"clear\")", "owes"},
      {"IF(FALSE, 1)", ""},
      {"IF(TRUE, 1, DATEVALUE(\"never read\"))", "1"},
      {"AND(1 < 2, NOT(OR(FALSE, 0)))", "TRUE"},
      {"ISBLANK(\"  \") & ISBLANK(NAME)", "TRUEFALSE"},
      {"TRIM(\"  a   b  \")", "a b"},
      {"UPPER(\"straße\") & LOWER(\"ÄB\")", "STRASSEäb"},
      {"PROPER(\"o'neil mcdONALD-smith\")", "O'Neil Mcdonald-Smith"},
      {"LEFT(NAME, 2) & \"|\" & RIGHT(NAME, 3) & \"|\" & MID(NAME, 2, 3) & \"|\" & LEFT(NAME)",
       "Mü|ler|üll|M"},
      {"MID(NAME, 9, 2) & LEN(NAME)", "6"},
      {"SUBSTITUTE(\"a-b-c\", \"-\", \"+\") & SUBSTITUTE(\"a-b-c\", \"-\", \"+\", 2)",
       "a+b+ca-b+c"},
      {"VALUE(\" 12.50 \") * 2", "25.00"},
      {"ROUND(2.345, 2) & \" \" & ROUND(-2.5)", "2.35 -3"},
      {"TEXT(1234.5, \"#,##0.00\", \"de_DE\")", "1.234,50"},
      {"TEXT(1234.5, \"#,##0.00\")", "1,234.50"},
      {"TEXT(1234.5, \"¤#,##0.00\", \"en_US\")", "$1,234.50"},
      {"TEXT(1234.5, \"#,##0.00 ¤\", \"de-DE\")", "1.234,50 €"},
      {"TEXT(0.125, \"0.00\")", "0.13"},
      {"TEXT(DATEVALUE(DUE), \"d. MMMM yyyy\", \"de_DE\")", "15. Februar 2027"},
      {"TEXT(DUE, \"EEEE, MMMM d\", \"en_US\")", "Monday, February 15"},
      {"TEXT(DATEVALUE(\"03/15/2027\", \"MM/dd/yyyy\"), \"yyyy-MM-dd\")", "2027-03-15"},
      {"TEXT(TODAY(), \"dd.MM.yy\")", "04.01.27"},
      {"SPELLNUMBER(1234)", "one thousand two hundred thirty-four"},
      {"SPELLNUMBER(21, \"de\")", "einundzwanzig"},
      {"TEXT(AMOUNT#, \"0.00\", \"de_DE\")", "0,10"},
  };
  for (const auto& [formula, want] : cases)
    EXPECT_EQ(evaluated(formula), want) << formula;
  // An empty value stays empty through the formats, so its line drops out.
  EXPECT_EQ(evaluated("TEXT(AMOUNT#, \"0.00\") & SPELLNUMBER(AMOUNT#)", 1), "");
  // PROPER changes letters only; the two blanks inside the name stay, where TRIM would make them
  // one.
  EXPECT_EQ(evaluated("PROPER(NAME)", 1), "Smith  Jr");
}

// For CUSTNO 7 the sum is 0.1 + 0.2, and record 1's empty amount adds nothing, giving 0. In the
// nested case the inner GROUPINDEX is 1, 1 and 2 for the three records, so the group of index 1
// counts two; the inner group has to be ready before the outer one.
TEST(Formula, GroupsCountOverAllRecordsInTheirOrder) {
  EXPECT_EQ(evaluated("GROUPSUM(AMOUNT#, CUSTNO)", 0), "0.3");
  EXPECT_EQ(evaluated("GROUPSUM(AMOUNT#, CUSTNO)", 1), "0");
  EXPECT_EQ(evaluated("GROUPCOUNT(CUSTNO) & GROUPINDEX(CUSTNO)", 2), "22");
  EXPECT_EQ(evaluated("GROUPINDEX(CUSTNO)", 0), "1");
  EXPECT_EQ(evaluated("GROUPCOUNT(GROUPINDEX(CUSTNO))", 1), "2");  // two records come first
}

TEST(Formula, ValuesAFunctionCannotTakeAreNamed) {
  // Text takes part in a sum only if it reads as a number, which NAME does not. AMOUNT# - 0.1 is
  // exactly zero because the arithmetic is decimal, and rounding 38 nines to tens would need a
  // 39th digit.
  const std::pair<const char*, const char*> cases[] = {
      {"NAME + 1", "error: + needs a number, not the text \"Müller\""},
      {"NAME = 1",
       "error: = compares the text \"Müller\" with the number 1; VALUE or TEXT "
       "makes both numbers or both text"},
      {"DATEVALUE(\"2027-02-30\")",
       "error: DATEVALUE cannot read the text \"2027-02-30\" as a date of the form yyyy-MM-dd"},
      {"VALUE(\"1,5\")",
       "error: VALUE cannot read the text \"1,5\" as a number (digits with a "
       "point, such as -1234.5)"},
      {"IF(NAME, 1, 2)",
       "error: IF's 1st argument needs a condition (TRUE or FALSE), not the "
       "text \"Müller\""},
      {"1 / (AMOUNT# - 0.1)", "error: / divides the number 1 by zero"},
      {"ROUND(99999999999999999999999999999999999999, -1)",
       "error: ROUND: the number has more than 38 digits"},
      {"LEFT(NAME, -1)",
       "error: LEFT's 2nd argument needs a whole number from 0, not the number -1"},
      {"TEXT(NAME, \"0.00\")",
       "error: TEXT formats numbers with \"0.00\", not the text \"Müller\""},
      {"TEXT(5, \"d.M.yyyy\")",
       "error: TEXT formats dates with \"d.M.yyyy\", not the number 5 "
       "(DATEVALUE makes a date of a text)"},
      {"GROUPSUM(NAME, CUSTNO)",
       "error: GROUPSUM's 1st argument needs a number, not the text "
       "\"Ott\""},
  };
  for (const auto& [formula, want] : cases)
    EXPECT_EQ(evaluated(formula), want) << formula;
}

TEST(Formula, FormulasThatDoNotParseOrBindNameTheColumn) {
  // Columns count from 1, and an error at the end points one past the last character: "1 +" has 3
  // characters and reports column 4. Patterns and locales must be quoted text, so a bad one is
  // found before a record is read. A name is suggested only when one is close, hence none for
  // ZZZZZZ.
  const std::pair<const char*, const char*> cases[] = {
      {"1 +", "error at 4: the formula ends too early"},
      {"", "error at 1: the formula is empty"},
      {"\"abc", "error at 1: the text has no closing \""},
      {"IF(1, 2", "error at 8: a \")\" is missing after the arguments of IF"},
      {"(1 + 2", "error at 7: a \")\" is missing"},
      {"1 2", "error at 3: \"2\" where an operator or the end belongs"},
      {"1 + ?", "error at 5: \"?\" has no meaning here"},
      {"1.2.3", "error at 1: \"1.2.3\" is no number"},
      {"AMOUNT * 2", "error at 1: there is no field AMOUNT (did you mean AMOUNT#?)"},
      {"1 + [CUST NO]", "error at 5: there is no field CUST NO (did you mean CUSTNO?)"},
      {"1 + ZZZZZZ", "error at 5: there is no field ZZZZZZ"},
      {"TRIMM(NAME)", "error at 1: there is no function TRIMM (did you mean TRIM?)"},
      {"IF(1)", "error at 1: IF takes 2 to 3 arguments, not 1"},
      {"TODAY(1)", "error at 1: TODAY takes 0 arguments, not 1"},
      {"TEXT(1, NAME)", "error at 9: TEXT's pattern must be text in quotes"},
      {"TEXT(1, \"0.00\", \"xx_QQ\")",
       "error at 17: \"xx_QQ\" is no locale (such as de_DE, "
       "en_US or fr_CH)"},
      {"TEXT(1, \"d. MMMM jjjj\")",
       "error at 9: \"d. MMMM jjjj\" is no date pattern (such as "
       "d. MMMM yyyy)"},
      {"TEXT(1, \"#,##0.0.0\")",
       "error at 9: \"#,##0.0.0\" is no number pattern (such as "
       "#,##0.00)"},
  };
  for (const auto& [formula, want] : cases)
    EXPECT_EQ(evaluated(formula), want) << formula;
}

}  // namespace
}  // namespace tabulon::test
