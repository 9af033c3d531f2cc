// tabulon-import on a CSV file of 9999 customers, with and without six
// computed fields, as whole processes.
//
//   import_bench PATH-OF-TABULON-IMPORT
//
// The figures: the start-up alone (--help), the import of the file, and the
// same import with a fields file of six formulas (a salutation, an amount
// and a date in German, a total per customer, a conditional sentence and a
// label line). What the formulas add is set beside what reading the file
// costs (the import less its start-up). Each figure is the median of
// several series, each the best of a few runs, the figures' runs in turn.
// Then the two steps in-process, the file already in memory: the CSV text
// decoded, parsed and checked into the table, and the six formulas computed
// over it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/problem_list.h"
#include "tools/import/computed_fields.h"
#include "tools/import/csv_parser.h"
#include "tools/import/import_rows.h"
#include "tools/import/input_decoder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 9999;
// An odd count, so the median is a value that was measured and not one of two middle ones.
constexpr int kSeries = 5;
constexpr int kRuns = 5;

// The steady clock does not jump when the system time is set, so differences between two calls are
// true durations in seconds.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs one command to its end and returns its wall time, which covers the fork, the exec and the
// process's exit. Any exit code but 0 throws, so a failed run cannot enter a figure as a fast one.
double timed(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The loop goes by reference because the pointers must lead into argv's own strings, which live
  // until the exec; a copy would be gone after each pass.
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double t0 = now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // stderr.txt lands in the current directory, which main has set to the work directory, and
    // each run overwrites it. main makes its timed calls before it prints anything, so the child
    // inherits no unwritten output that freopen would flush.
    if (!::freopen("/dev/null", "w", stdout) || !::freopen("stderr.txt", "w", stderr)) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double t1 = now();
  // A process killed by a signal has no exit code, hence the WIFEXITED test first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed; see import-bench-work/stderr.txt");
  }
  return t1 - t0;
}

void writeCsv(const fs::path& path) {
  static const char* const kLast[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                                      "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann"};
  // In lower case, so that PROPER in the LABEL formula has letters to change.
  static const char* const kCity[] = {"berlin", "hamburg", "münchen", "köln", "frankfurt am main"};
  std::ofstream out(path, std::ios::binary);
  out << "GENDER,FIRST,LAST,STREET,ZIP,CITY,BALANCE#,DUE,CUSTNO\n";
  unsigned seed = 12345;
  for (int r = 0; r < kRecords; ++r) {
    // Wraps modulo 2^32; the fixed seed gives the same file on every run.
    seed = seed * 1103515245 + 12345;
    // The remainder lies between 0 and 499999, so taking off 500000 makes every fourth record
    // negative. The next line turns those into 0, and REMIND takes its empty branch for them.
    const int cents = static_cast<int>((seed >> 8) % 500000) - (r % 4 == 0 ? 500000 : 0);
    const int balance = std::max(cents, 0);
    // The street literal is split after \x9f because the e that follows would be read as another
    // hex digit. Days stop at 28, so each date exists in every month. r / 3 gives three
    // neighbouring records the same customer number, 3333 customers in all, which are the groups
    // GROUPSUM adds up.
    out << (r % 2 == 0 ? "F" : "M") << ",Vorname" << r % 97 << "," << kLast[r % 10]
        << ",Hauptstra\xc3\x9f"
           "e "
        << r % 200 + 1 << "," << 10000 + (seed >> 4) % 89999 << "," << kCity[r % 5] << ","
        << balance / 100 << "." << (balance % 100 < 10 ? "0" : "") << balance % 100 << ",2027-"
        << (r % 12 < 9 ? "0" : "") << r % 12 + 1 << "-" << (r % 28 < 9 ? "0" : "") << r % 28 + 1
        << "," << 1000 + r / 3 << "\n";
  }
}

void writeFields(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  // REMIND builds on AMOUNT and DUEDE, which stand before it, so its cost includes joining
  // computed values and not just columns of the CSV file.
  out << "SALUTE = IF(GENDER = \"F\", \"Sehr geehrte Frau \", \"Sehr geehrter Herr \") & LAST\n"
         "AMOUNT = TEXT(BALANCE#, \"#,##0.00 \xc2\xa4\xc2\xa4\", \"de_DE\")\n"
         "DUEDE = TEXT(DATEVALUE(DUE), \"d. MMMM yyyy\", \"de_DE\")\n"
         "TOTAL# = GROUPSUM(BALANCE#, CUSTNO)\n"
         "REMIND = IF(BALANCE# > 0, \"Bitte zahlen Sie \" & AMOUNT & \" bis \" & DUEDE & \".\", "
         "\"\")\n"
         "LABEL = UPPER(TRIM(LAST)) & \", \" & PROPER(CITY)\n";
}

// Holds the best time of each series, in seconds. The three methods need at least one entry.
struct Figure {
  std::vector<double> series;
  double median() const {
    // Sorts a copy, so the series stays in the order it was measured. With five values the result
    // is v[2].
    std::vector<double> v = series;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double low() const { return *std::min_element(series.begin(), series.end()); }
  double high() const { return *std::max_element(series.begin(), series.end()); }
};

namespace im = tabulon::import;

// The CSV text decoded, parsed and checked into the table, as the import
// reads it.
im::DataSetTable parsed(const std::string& bytes, const im::ImportOptions& options) {
  im::ProblemList problems;
  im::InputDecoder decoder(options.encoding);
  im::TableBuilder builder(options, problems);
  // The callback names the parser that is still being constructed here; this works because it runs
  // only once rows arrive.
  im::CsvParser parser(
      [&](im::CsvRow& row) {
        builder.addRow(row);
        // Set after addRow, so that the count takes in the row just added; the max keeps the limit
        // from being 0 while the builder has no fields.
        parser.maxValues = std::max<size_t>(1, builder.fieldCount());
      },
      problems);
  std::string text;
  constexpr size_t kChunk = 64 * 1024;
  // The loop ends inside, after one last pass with an empty chunk and atEnd set. For 150,000 bytes
  // the chunks start at 0, 65536 and 131072, and the pass at 196608 is that last one; an empty
  // input gets it at once.
  for (size_t at = 0;; at += kChunk) {
    const bool atEnd = at >= bytes.size();
    text.clear();
    // A chunk can end between the two bytes of an ü, so a single decoder has to see all chunks in
    // order.
    decoder.decode(atEnd ? std::string_view() : std::string_view(bytes).substr(at, kChunk), text,
                   atEnd);
    parser.feed(text);
    if (atEnd) break;
  }
  // The parser is finished before the builder because its callback is what feeds the builder.
  parser.finish();
  im::DataSetTable table = builder.finish();
  if (problems.total > 0) throw std::runtime_error("the bench's CSV file has problems");
  return table;
}

void report(const char* what, const Figure& f) {
  std::printf("%-44s %8.2f ms (%7.2f-%7.2f)\n", what, f.median() * 1e3, f.low() * 1e3,
              f.high() * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: import_bench PATH-OF-TABULON-IMPORT");
    // Made absolute before the change of directory below, after which a relative path would no
    // longer lead to the tool.
    const std::string tool = fs::absolute(argv[1]).string();
    const fs::path dir = fs::absolute("import-bench-work");
    // Clears what an earlier run left. The directory is not removed at the end, so stderr.txt can
    // still be read after a failure.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    writeCsv("cust.csv");
    writeFields("cust.fields");
    const std::vector<std::string> help = {tool, "--help"};
    const std::vector<std::string> plain = {tool, "--force", "cust.csv", "CUST"};
    const std::vector<std::string> fields = {tool,          "--force",  "--fields",
                                             "cust.fields", "cust.csv", "CUSTF"};
    // One run of each import whose time is dropped: it brings the program and the input into the
    // system's file cache, and it stops the bench early if the tool fails.
    timed(plain);
    timed(fields);
    Figure start, reading, computing;
    for (int s = 0; s < kSeries; ++s) {
      // Start values in seconds, far above any real run, so the first measurement replaces them.
      double best[3] = {1e9, 1e9, 1e9};
      for (int i = 0; i < kRuns; ++i) {
        best[0] = std::min(best[0], timed(help));
        best[1] = std::min(best[1], timed(plain));
        best[2] = std::min(best[2], timed(fields));
      }
      start.series.push_back(best[0]);
      reading.series.push_back(best[1]);
      computing.series.push_back(best[2]);
    }
    std::printf("tabulon-import: %d records of 9 fields (%.1f MB CSV file)\n", kRecords,
                static_cast<double>(fs::file_size("cust.csv")) / 1e6);
    std::printf("Median of %d series (lowest-highest), each the best of %d runs:\n", kSeries,
                kRuns);
    report("tabulon-import --help (start-up)", start);
    report("tabulon-import cust.csv", reading);
    report("tabulon-import --fields (6 formulas) cust.csv", computing);
    // The plain import contains the start-up and the import with formulas contains the plain one,
    // so the differences isolate each step. Medians of 2, 12 and 17 ms would give 10 ms for
    // reading and 5 ms for the formulas, or 0.50x.
    const double csv = reading.median() - start.median();
    const double formulas = computing.median() - reading.median();
    std::printf("Reading the CSV file: %.2f ms; the 6 formulas add %.2f ms (%.2fx of it)\n",
                csv * 1e3, formulas * 1e3, formulas / csv);

    // The two steps in-process.
    std::ifstream in("cust.csv", std::ios::binary);
    // The parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    im::ImportOptions options;
    im::ComputedFieldsOptions computed;
    computed.file = "cust.fields";
    // Taken once, so all runs compute with the same date even if midnight passes.
    computed.today = im::localToday();
    Figure parsing, computing6;
    for (int s = 0; s < kSeries; ++s) {
      double best[2] = {1e9, 1e9};
      for (int i = 0; i < kRuns; ++i) {
        double t0 = now();
        // A new table for each run, because addComputedFields extends the one it is given.
        im::DataSetTable table = parsed(bytes, options);
        double t1 = now();
        im::ProblemList problems;
        im::addComputedFields(table, computed, options, {}, problems);
        double t2 = now();
        // Tested after t2, so the check is not part of the time.
        if (problems.total > 0) throw std::runtime_error("the bench's formulas have problems");
        best[0] = std::min(best[0], t1 - t0);
        best[1] = std::min(best[1], t2 - t1);
      }
      parsing.series.push_back(best[0]);
      computing6.series.push_back(best[1]);
    }
    std::printf("In-process, the file in memory:\n");
    report("the CSV text parsed and checked", parsing);
    report("the 6 formulas computed", computing6);
    std::printf("The 6 formulas take %.2fx of the parsing\n",
                computing6.median() / parsing.median());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import_bench: %s\n", e.what());
    return 1;
  }
}
