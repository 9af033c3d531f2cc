// tabulon-print --group-by: a document per group of records, its detail
// block once a record, its pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/data_tools.h"
#include "tests/harness.h"
#include "tools/print/print_job.h"

namespace tabulon::test {
namespace {

class PrintGroupsTest : public ProgramTest {
 protected:
  // Invoice lines of three customers: 2, 1 and 25 items, sorted by
  // customer; the total of each is a computed field.
  void SetUp() override {
    ProgramTest::SetUp();
    std::string csv = "CUST;NAME;ITEM;QTY#;AMOUNT#\n";
    auto add = [&csv](const std::string& cust, const std::string& name, int items) {
      for (int i = 1; i <= items; ++i)
        csv += cust + ";" + name + ";Item " + std::to_string(i) + ";" + std::to_string(i) + ";" +
               std::to_string(i) + ".00\n";
    };
    add("C1", "Ann", 2);
    add("C2", "Bob", 1);
    add("C3", "Cy", 25);
    writeFile("lines.csv", csv);
    writeFile("total.txt", "TOTAL#:7 = GROUPSUM(AMOUNT#, CUST)\n");
    ToolRun r = importing({"--lengths", "3,6,8,3,6", "--fields", "total.txt", "lines.csv", "INV"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Six lines before the block, the block, two after it.
    writeFile("BILL.FRM",
              "ACME\r\nTo |-2\\\r\nCustomer |-1\\\r\n\r\nQty Item\r\n--- --------\r\n"
              "|4\\ |3\\~~~~ |5\\~~~\r\n"
              "Total |6\\~~~~\r\nThanks\r\n\\\r\n\x1a");
  }

  // Runs tabulon-print; its standard output goes to STDOUT.TXT.
  int tool(std::vector<std::string> args) {
    const int fd = ::open("STDOUT.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::ostringstream err;
    const int status = print::printMain(args, fd, err);
    ::close(fd);
    messages = err.str();
    return status;
  }

  std::string messages;
};

const std::vector<std::string> kPaged = {"--group-by",    "CUST", "--detail",    "7",
                                         "--detail-room", "10",   "--continued", "continued"};

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The text split at `at`.
std::vector<std::string> split(const std::string& text, const std::string& at) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t end; (end = text.find(at, from)) != std::string::npos; from = end + at.size())
    parts.push_back(text.substr(from, end - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The head of a customer's page, as the form's first six lines give it (a
// trimmed value takes its reference's columns at least).
std::string head(const std::string& name, const std::string& cust) {
  return "ACME\r\nTo " + name + "\r\nCustomer " + cust + "  " +
         "\r\n\r\nQty Item\r\n--- --------\r\n";
}

// A detail line: the item's value, eight wide, takes the blank after its
// reference too.
std::string item(int i) {
  std::string qty = std::to_string(i);
  std::string name = "Item " + std::to_string(i);
  std::string amount = std::to_string(i) + ".00";
  return std::string(3 - qty.size(), ' ') + qty + " " + name + std::string(8 - name.size(), ' ') +
         std::string(6 - amount.size(), ' ') + amount + "\r\n";
}

std::string items(int from, int to) {
  std::string lines;
  for (int i = from; i <= to; ++i)
    lines += item(i);
  return lines;
}

TEST_F(PrintGroupsTest, AGroupIsADocumentWhosePagesRepeatTheHeadAndGoOn) {
  ASSERT_EQ(tool(with(kPaged, {"INV", "BILL", "OUT.PRF"})), 0) << messages;
  EXPECT_EQ(messages, "Printed 28 of 28 records in 3 groups.\n");
  const std::string file = readFile("OUT.PRF");
  ASSERT_EQ(file.back(), '\x1a');
  const std::vector<std::string> pages = split(file.substr(0, file.size() - 1), "\f");
  // Every page ends with a form feed: five pages, then nothing.
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages[5], "");
  const std::string foot = "Thanks\r\n";
  EXPECT_EQ(pages[0], head("Ann", "C1") + items(1, 2) + "Total    3.00\r\n" + foot);
  EXPECT_EQ(pages[1], head("Bob", "C2") + items(1, 1) + "Total    1.00\r\n" + foot);
  EXPECT_EQ(pages[2], head("Cy", "C3") + items(1, 10) + "continued\r\n");
  EXPECT_EQ(pages[3], head("Cy", "C3") + items(11, 20) + "continued\r\n");
  EXPECT_EQ(pages[4], head("Cy", "C3") + items(21, 25) + "Total  325.00\r\n" + foot);

  // The printer stream and UTF-8 lines have the same pages.
  ASSERT_EQ(tool(with(kPaged, {"--printer", "INV", "BILL", "OUT.PRN"})), 0) << messages;
  EXPECT_EQ(readFile("OUT.PRN") + "\x1a", file);
  ASSERT_EQ(tool(with(kPaged, {"--utf8", "INV", "BILL", "OUT.TXT"})), 0) << messages;
  std::string lines = file.substr(0, file.size() - 1);
  for (size_t at; (at = lines.find("\r\n")) != std::string::npos;)
    lines.erase(at, 1);
  EXPECT_EQ(readFile("OUT.TXT"), lines);
}

TEST_F(PrintGroupsTest, SplitAndEachTakeAGroupAtATime) {
  ASSERT_EQ(tool(with(kPaged, {"--split", "out/{CUST}-{#}.prf", "INV", "BILL"})), 0) << messages;
  EXPECT_EQ(messages, "Printed 28 of 28 records in 3 groups.\nSplit into 3 files.\n");
  EXPECT_EQ(readFile("out/C2-2.prf"),
            head("Bob", "C2") + items(1, 1) + "Total    1.00\r\nThanks\r\n\f\x1a");
  EXPECT_EQ(split(readFile("out/C3-3.prf"), "\f").size(), 4u);

  // One command a group, with its first record's values and its size.
  ASSERT_EQ(tool({"--group-by", "CUST", "--each",
                  "echo $TABULON_RECORD $TABULON_FIELD_CUST $TABULON_GROUP_SIZE >> runs.txt", "INV",
                  "BILL"}),
            0)
      << messages;
  EXPECT_EQ(readFile("runs.txt"), "1 C1 2\n3 C2 1\n4 C3 25\n");
  // A failing command stops the job at its group, which the run that goes
  // on begins with.
  EXPECT_EQ(tool({"--group-by", "CUST", "--each",
                  "[ \"$TABULON_FIELD_CUST\" != C3 ] && cat > /dev/null", "INV", "BILL"}),
            1);
  EXPECT_EQ(messages,
            "tabulon-print: the command of --each failed, the job stopped:\n"
            "  record 4 (CUST=C3, NAME=Cy): exit status 1\n"
            "tabulon-print: --from-record 4 goes on from the group in hand\n");
}

// The run that goes on gives each group the name a whole run gives it, and
// leaves the files of the run before it as they were.
TEST_F(PrintGroupsTest, AResumedSplitRunNamesEachGroupAsAWholeRun) {
  ASSERT_EQ(tool({"--group-by", "CUST", "--split", "whole/{#}.prf", "INV", "BILL"}), 0) << messages;
  ASSERT_EQ(tool({"--group-by", "CUST", "--limit", "1", "--split", "out/{#}.prf", "INV", "BILL"}),
            0)
      << messages;
  const std::string first = readFile("out/1.prf");
  ASSERT_EQ(
      tool({"--group-by", "CUST", "--from-record", "3", "--split", "out/{#}.prf", "INV", "BILL"}),
      0)
      << messages;
  EXPECT_EQ(messages, "Printed 26 of 26 records in 2 groups.\nSplit into 2 files.\n");
  EXPECT_EQ(readFile("out/1.prf"), first);
  for (const char* name : {"1.prf", "2.prf", "3.prf"})
    EXPECT_EQ(readFile(std::string("out/") + name), readFile(std::string("whole/") + name)) << name;
}

TEST_F(PrintGroupsTest, LimitFromRecordAndDryRunCountGroups) {
  ASSERT_EQ(
      tool({"--group-by", "CUST", "--limit", "1", "--from-record", "3", "INV", "BILL", "OUT.PRF"}),
      0)
      << messages;
  EXPECT_EQ(messages, "Printed 1 of 2 records in 1 group.\n");
  EXPECT_EQ(split(readFile("OUT.PRF"), "\f")[0].substr(0, 12), "ACME\r\nTo Bob");
  ASSERT_EQ(tool({"--group-by", "CUST", "--dry-run", "INV", "BILL"}), 0) << messages;
  EXPECT_EQ(messages.substr(0, messages.find('\n')),
            "Dry run, nothing written: 28 of 28 records in 3 groups would be printed.");
  EXPECT_NE(messages.find("The first group's output:\nACME\nTo Ann\n"), std::string::npos)
      << messages;
}

TEST_F(PrintGroupsTest, AKeyThatComesBackIsRefusedWithWhereItWas) {
  writeFile("again.csv",
            "CUST;NAME;ITEM;QTY#;AMOUNT#\nC1;Ann;a;1;1\nC1;Ann;b;1;1\nC2;Bob;c;1;1\n"
            "C1;Ann;d;1;1\n");
  ASSERT_EQ(importing({"--lengths", "3,6,8,3,6", "again.csv", "AGAIN"}).status, 0);
  writeFile("OUT.PRF", "old");
  EXPECT_EQ(tool({"--group-by", "CUST", "AGAIN", "BILL", "OUT.PRF"}), 1);
  EXPECT_EQ(messages,
            "tabulon-print: --group-by CUST: the records with CUST C1 are not together (records 1 "
            "to 2, then record 4 after others); sort the data set by CUST (tabulon-import --sort "
            "CUST) so that each group's records follow each other\n");
  EXPECT_EQ(readFile("OUT.PRF"), "old");
}

// The print file is written in chunks, a run with --limit group by group:
// both give the same bytes, counts and failures, over groups that go on
// from one chunk to the next.
TEST_F(PrintGroupsTest, ARunInChunksIsTheRunGroupByGroup) {
  // 2000 customers of 1 to 4 items, every seventh of 13 (two pages with
  // --detail-room 10), in key order or not; `again`: the group that takes
  // the key of group 10 (0: none).
  auto invoices = [](const std::string& name, bool ordered, int again) {
    std::string csv = "CUST;NAME;ITEM;QTY#;AMOUNT#\n";
    for (int g = 1; g <= 2000; ++g) {
      const int k = g == again ? 10 : g;
      std::string key = std::to_string(ordered ? k : 1 + (k * 1009) % 2000);
      key = "C" + std::string(4 - key.size(), '0') + key;
      for (int i = 1; i <= (g % 7 == 0 ? 13 : 1 + g % 4); ++i)
        csv += key + ";N" + std::to_string(g) + ";Item " + std::to_string(i) + ";" +
               std::to_string(i) + ";" + std::to_string(g % 97) + ".50\n";
    }
    writeFile(name + ".csv", csv);
    ToolRun r = importing({"--lengths", "5,6,8,3,6", "--fields", "total.txt", name + ".csv", name});
    ASSERT_EQ(r.status, 0) << r.err;
  };
  invoices("ORDERED", true, 0);
  invoices("MIXED", false, 0);
  invoices("AGAIN", true, 1900);
  invoices("MIXAGAIN", false, 1900);
  // A record number 0 far into the index (an entry is a mark, two bytes a
  // field and the number).
  invoices("ZERO", true, 0);
  std::string index = readFile("ZERO.INX");
  index.replace(4000 * 16 + 12, 4, "   0");
  writeFile("ZERO.INX", index);
  invoices("CUT", true, 0);
  writeFile("CUT.DTA", readFile("CUT.DTA").substr(0, 200000));

  const std::vector<std::vector<std::string>> jobs = {
      {"--group-by", "CUST", "--detail", "7", "ORDERED", "BILL"},
      with(kPaged, {"MIXED", "BILL"}),
      {"--group-by", "CUST", "--detail", "7", "--from-record", "1234", "ORDERED", "BILL"},
      {"--group-by", "CUST", "--detail", "7", "AGAIN", "BILL"},
      with(kPaged, {"MIXAGAIN", "BILL"}),
      {"--group-by", "CUST", "--detail", "7", "ZERO", "BILL"},
      {"--group-by", "CUST", "--detail", "7", "CUT", "BILL"},
  };
  for (const std::vector<std::string>& job : jobs) {
    SCOPED_TRACE(job[job.size() - 2]);
    writeFile("CHUNKS.PRF", "old\r\n\x1a");
    writeFile("SINGLE.PRF", "old\r\n\x1a");
    const int chunkStatus = tool(with(job, {"CHUNKS.PRF"}));
    const std::string chunkMessages = messages;
    std::vector<std::string> single = with({"--limit", "100000"}, job);
    EXPECT_EQ(tool(with(single, {"SINGLE.PRF"})), chunkStatus);
    EXPECT_EQ(chunkMessages, messages);
    EXPECT_EQ(readFile("CHUNKS.PRF"), readFile("SINGLE.PRF"));
  }
  ASSERT_EQ(tool({"--group-by", "CUST", "--detail", "7", "ORDERED", "BILL", "OUT.PRF"}), 0);
  EXPECT_EQ(messages, "Printed 7991 of 7991 records in 2000 groups.\n");
  EXPECT_GT(readFile("OUT.PRF").size(), size_t{256} << 10);  // more than a chunk
}

TEST_F(PrintGroupsTest, OptionsThatDoNotFitAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--detail", "7"}, "--detail needs --group-by"},
      {{"--group-by", "CUST", "--detail-room", "3"}, "--detail-room needs --detail"},
      {{"--group-by", "CUST", "--detail", "7", "--continued", "x"},
       "--continued needs --detail-room"},
      {{"--group-by", "NOSUCH"}, "--group-by NOSUCH: the data set INV has no field NOSUCH"},
      {{"--group-by", "CUST", "--detail", "7-12"},
       "--detail 7-12: the form BILL.FRM has 9 lines to output"},
      {{"--group-by", "CUST", "--detail", "8-7"},
       "--detail 8-7: needs a form line or lines, such as 7 or 7-8"},
      {{"--group-by", "CUST", "--page-numbers", "file"},
       "--page-numbers needs --group-by and --pdf"},
      {{"--group-by", "CUST", "--printer", "--form-feed"},
       "--form-feed does not go with --group-by: every page ends with one"},
      {{"--group-by", "CUST", "--mail", "BILL"}, "--mail does not go with --group-by"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool(with(c.args, {"INV", "BILL", "OUT.PRF"})), 2) << c.message;
    EXPECT_EQ(messages.substr(0, messages.find('\n')), std::string("tabulon-print: ") + c.message);
  }
}

}  // namespace
}  // namespace tabulon::test
