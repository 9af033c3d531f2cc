#include "output/merge_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/key_script.h"
#include "tests/harness.h"
#include "tests/reference_merge.h"

namespace tabulon::test {
namespace {

// A job as the selection dialogue leaves it: references collected, widths
// in place.
struct Job {
  FieldCatalog catalog;
  FormTemplate form;
  ReferenceList references;

  void setFields(const std::vector<std::pair<std::string, int>>& fields) {
    catalog.fieldCount = static_cast<int>(fields.size());
    for (int f = 1; f <= catalog.fieldCount; ++f) {
      catalog.fieldName[f] = fields[static_cast<size_t>(f - 1)].first;
      catalog.fieldLength[f] = fields[static_cast<size_t>(f - 1)].second;
    }
  }
  void collect() {
    references = collectReferences(form, catalog.fieldCount);
    for (int r = 1; r <= references.count; ++r) {
      FieldReference& e = references.entries[r];
      e.fieldWidth = catalog.fieldLength[std::abs(e.signedField)];
    }
  }
};

DataRecord recordOf(const std::vector<std::string>& values) {
  DataRecord record;
  for (size_t i = 0; i < values.size(); ++i) {
    const int f = static_cast<int>(i) + 1;
    record.offset[f] = static_cast<long long>(record.bytes.size());
    record.length[f] = static_cast<long long>(values[i].size());
    record.bytes += values[i];
  }
  return record;
}

void byReference(const Job& job, const DataRecord& record, MergedRecord& merged) {
  RecordLines lines;
  mergeRecord(job.form, job.references, record, job.catalog, lines);
  assignLines(lines, merged);
}

::testing::AssertionResult sameRecord(const MergedRecord& a, const MergedRecord& b) {
  if (a.count != b.count) {
    return ::testing::AssertionFailure() << "line counts " << a.count << " and " << b.count;
  }
  for (int i = 1; i <= a.count; ++i) {
    if (a.line(i) != b.line(i)) {
      return ::testing::AssertionFailure()
             << "line " << i << ": \"" << a.line(i) << "\" and \"" << b.line(i) << "\"";
    }
  }
  if (a.text() != b.text()) return ::testing::AssertionFailure() << "the bytes differ";
  if (a.extraRows != b.extraRows || a.extraRows != extraRows(a.lines.data(), a.count)) {
    return ::testing::AssertionFailure() << "console rows " << a.extraRows << " and " << b.extraRows
                                         << ", counted " << extraRows(a.lines.data(), a.count);
  }
  return ::testing::AssertionSuccess();
}

std::string formText(const FormTemplate& form) {
  std::string text;
  for (int i = 1; i <= kFormLines; ++i)
    text += form.formLine[i] + "\n";
  return text;
}

// Values that hold what would read as form text, empty values before a
// "|" and references under the span before them: both merges give the
// lines of the rule that the k-th valid reference takes entry k.
TEST(MergePlan, EntriesGoByTheFormsReferences) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> values;  // fields A (8), B (5), C# (5)
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The next "|" stands where the empty value was: it is still a reference.
      {"empty value before a bar",
       {"Dear |-1\\~~~~|3\\~~ |2\\"},
       {"        ", "bb   ", "   12"},
       {"Dear    12 bb   "}},
      {"value before a bar",
       {"Dear |-1\\~~~~|3\\"},
       {"Ann     ", "     ", "   12"},
       {"Dear Ann   12"}},
      // A value is never searched: its "|3\\" prints as it is.
      {"reference text in a value",
       {"|-2\\ |1\\", "|3\\~~"},
       {"Ann     ", "x|3\\ ", "    7"},
       {"x|3\\Ann     ", "    7"}},
      {"bar in a field not inserted",
       {"|-1\\~~~~ |3\\"},
       {"Ann     ", "|||||", "    7"},
       {"Ann     7"}},
      // The overwritten reference uses up entry 2; the next ones take 3 and 4.
      {"reference inside the span before it",
       {"|1\\~|2\\~ |3\\", "|2\\"},
       {"Ann     ", "bb   ", "    7"},
       {"Ann          7", "bb   "}},
      // Lines left out are made up at the end; a caption keeps its line.
      {"lines left out",
       {"|-1\\~~~~", "|2\\~~", "  |-1\\~~~~", "x |2\\", "end"},
       {"        ", "     ", "     "},
       {"x      ", "end", "", "", ""}},
  };
  for (const Case& c : cases) {
    Job job;
    job.setFields({{"A", 8}, {"B", 5}, {"C#", 5}});
    for (size_t i = 0; i < c.lines.size(); ++i)
      job.form.formLine[i + 1] = c.lines[i];
    job.form.formLine[c.lines.size() + 1] = "\\";
    job.collect();
    const MergePlan plan = compileMergePlan(job.form, job.references, job.catalog);
    const DataRecord record = recordOf(c.values);
    MergedRecord reference;
    byReference(job, record, reference);
    ASSERT_EQ(reference.count, static_cast<int>(c.expected.size())) << c.what;
    for (int i = 1; i <= reference.count; ++i)
      EXPECT_EQ(reference.line(i), c.expected[static_cast<size_t>(i - 1)]) << c.what;
    MergedRecord merged;
    mergeByPlan(plan, record, merged);
    EXPECT_TRUE(sameRecord(merged, reference)) << c.what;
  }
}

// Random forms and records over the characters that matter to the merge:
// the plan gives mergeRecord's lines.
class RandomJobs {
 public:
  explicit RandomJobs(unsigned seed) : rng_(seed) {}

  int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  Job job() {
    Job job;
    job.catalog.fieldCount = 1 + below(12);
    for (int f = 1; f <= job.catalog.fieldCount; ++f) {
      job.catalog.fieldName[f] = chance(30) ? "N#" : "T";
      // Now and then a wide field, whose blanks are skipped in blocks.
      job.catalog.fieldLength[f] = chance(15) ? below(200) : below(13);
    }
    const int lines = chance(20) ? kFormLines : below(kFormLines);
    const bool many = chance(15);  // more than 60 references
    // Now and then no trimmed reference: each value takes the same columns
    // in every record.
    const bool untrimmed = chance(30);
    for (int i = 1; i <= lines; ++i)
      job.form.formLine[i] = line(job.catalog.fieldCount, many, untrimmed);
    if (lines < kFormLines) job.form.formLine[lines + 1] = chance(50) ? "\\" : "\\ |1\\ not output";
    job.collect();
    // Widths that differ from the values' lengths, as a catalogue and a data
    // file that disagree would give.
    if (chance(20)) {
      for (int r = 1; r <= job.references.count; ++r)
        job.references.entries[r].fieldWidth = below(14) - 1;
    }
    return job;
  }

  DataRecord record(const Job& job) {
    std::vector<std::string> values;
    for (int f = 1; f <= job.catalog.fieldCount; ++f) {
      const size_t length =
          static_cast<size_t>(chance(90) ? job.catalog.fieldLength[f] : below(16));
      values.push_back(value(length));
    }
    return recordOf(values);
  }

 private:
  std::string line(int fieldCount, bool many, bool untrimmed) {
    std::string text;
    const int pieces = below(many ? 40 : 8);
    for (int p = 0; p < pieces && text.size() < 255; ++p) {
      switch (below(5)) {
        case 0:
        case 1: {  // a reference, mostly valid, often with its fill
          text += '|';
          if (!untrimmed && chance(40)) text += '-';
          text += std::to_string(chance(90) ? 1 + below(fieldCount) : below(1000));
          if (chance(10)) text += "-";
          if (chance(90)) text += '\\';
          text += std::string(static_cast<size_t>(below(10)), '~');
          break;
        }
        case 2:
          text += std::string(static_cast<size_t>(below(6)), ' ');
          break;
        default: {
          static const char kChars[] = "||\\\\--0123456789~~  aB,";
          const int n = 1 + below(6);
          for (int i = 0; i < n; ++i)
            text += kChars[below(sizeof kChars - 1)];
        }
      }
    }
    if (chance(3)) text += std::string(static_cast<size_t>(below(200)), chance(50) ? 'x' : ' ');
    if (text.size() > 255) text.resize(255);
    return text;
  }

  std::string value(size_t length) {
    std::string v(length, ' ');
    switch (below(7)) {
      case 0:  // all blanks
        break;
      case 6:  // words between blank runs of any length, ending anywhere
        for (size_t i = below(70); i < length;) {
          for (int n = 1 + below(4); n > 0 && i < length; --n)
            v[i++] = "Wxyz"[below(4)];
          i += static_cast<size_t>(below(chance(50) ? 8 : 80));
        }
        break;
      case 1:  // leading line ends and blanks, then text
        for (size_t i = 0; i < length; ++i)
          v[i] = i < length / 2 ? " \r\n"[below(3)] : "ab7."[below(4)];
        break;
      case 2: {  // text with "|" and "\" now and then
        static const char kChars[] = "ab 12-\\|\r";
        for (size_t i = 0; i < length; ++i)
          v[i] = chance(85) ? "Nam e9"[below(6)] : kChars[below(sizeof kChars - 1)];
        break;
      }
      default:  // a word, blank-padded
        for (size_t i = 0; i < length && i < static_cast<size_t>(1 + below(12)); ++i)
          v[i] = "Qrst42"[below(6)];
    }
    return v;
  }

  std::mt19937 rng_;
};

TEST(MergePlan, GivesTheLinesOfMergeRecordForRandomForms) {
  RandomJobs random(20240601);
  MergedRecord merged;  // reused across jobs, as in a run
  // The same merge in lent room of exactly the size asked for, as the print
  // file's buffer lends it (the sanitizers see a byte written past it).
  MergedRecord lent;
  std::unique_ptr<char[]> room;
  lent.callerRoom = [&room](size_t n) {
    room = std::make_unique<char[]>(n);
    return room.get();
  };
  for (int j = 0; j < 3000; ++j) {
    const Job job = random.job();
    const MergePlan plan = compileMergePlan(job.form, job.references, job.catalog);
    for (int r = 0; r < 4; ++r) {
      const DataRecord record = random.record(job);
      MergedRecord reference;
      byReference(job, record, reference);
      ASSERT_EQ(reference.count, formExtent(job.form));
      mergeByPlan(plan, record, merged);
      ASSERT_TRUE(sameRecord(merged, reference)) << "job " << j << ", record " << r << "\n"
                                                 << formText(job.form);
      mergeByPlan(plan, record, lent);
      ASSERT_TRUE(sameRecord(lent, reference)) << "job " << j << ", record " << r << " (lent)";
      // The bytes alone, in room of mergeRoom's size.
      const std::unique_ptr<char[]> text = std::make_unique<char[]>(mergeRoom(plan, record));
      const size_t size = mergeText(plan, record, text.get());
      ASSERT_EQ(std::string_view(text.get(), size), merged.text())
          << "job " << j << ", record " << r << " (text)";
    }
  }
}

// A run to disk over values with reference text and empty values: the print
// file holds the lines of the rule.
class MergePlanRunTest : public ProgramTest {};

TEST_F(MergePlanRunTest, PrintFileOfValuesThatLookLikeFormText) {
  writeDataSet(
      "NOTES", "NAME\r\n8\r\nNOTE\r\n6\r\nAMOUNT#\r\n5\r\n\x1a",
      "Ann     hello    12x"
      "Bob     a|2\\      3x"  // a reference in a value
      "                   x"   // empty values before a "|", and a line left out
      "Di              1.5x",  // a line left out
      std::string("A.....   1") + "A.....   2" + "A.....   3" + "A.....   4" + "\\.....   0");
  writeFile("LETTER.FRM", "Dear |-1\\~~~~|3\\\r\n|-2\\~~\r\nTotal: |3\\~~\r\n\\\r\n\x1a");
  EXPECT_EQ(run("2NOTES<Enter>LETTER<Enter>dOUT<Enter>a"), RunEnd::WaitingForKey);
  EXPECT_EQ(readFile("OUT.PRF"),
            "Dear Ann   12\r\nhello\r\nTotal:    12\r\n"
            "Dear Bob    3\r\na|2\\\r\nTotal:     3\r\n"
            "Dear      \r\nTotal:      \r\n\r\n"
            "Dear Di  1.5\r\nTotal:   1.5\r\n\r\n\x1a");
}

}  // namespace
}  // namespace tabulon::test
