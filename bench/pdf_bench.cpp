// `make bench`, the PDF paths, each run as a whole process, beside its floor:
//   - tabulon-print --pdf: 9999 letters of a data set, a page each, and
//     the floor program (bench/pdf_floor.cpp) writing the same letters'
//     printer stream as the least PDF of the same pages;
//   - tabulon-print --pdf --labels "Avery 5160": 9999 address labels, and
//     the floor on the same labels;
//   - tabulon-print --pdf --split of 1000 and 9999 records, a PDF each,
//     against one combined PDF of the same records;
//   - tabulon-print --pdf --group-by: 9999 invoice lines of 1000 customers,
//     an invoice a page, beside 1000 letters a page each;
//   - tabulon-pdf on the printer stream of 9999 letters of 66 lines, each
//     followed by a form feed, beside texttopdf (cups-filters, when it is
//     installed) on the same stream in UTF-8.
// Each figure is the median of several runs taken in turn (a run of each
// command, then the next series). Reports the seconds, the pages a second,
// the peak memory and the PDF's size per page, then the ratios.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/data_set_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLetters = 9999;
// The customers the invoice lines are of.
constexpr int kInvoices = 1000;
constexpr int kSmallSplit = 1000;
// Runs of each command of a series.
constexpr int kRuns = 5;
constexpr int kStreamRuns = 5;
// The zlib level the PDF writer compresses its pages at; the floor's too.
constexpr int kPageLevel = 1;
constexpr double kLettersGoal = 1.5, kLabelsGoal = 2, kSplitGoal = 2, kMostMiB = 32;
// A Code 128, a QR code and a logo on every label: at most twice what the
// plain labels took when the goal was set (0.14 s, drawn with cairo then).
constexpr double kCodesGoal = 2, kLabelsWhenSet = 0.14;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A value of field `field` for letter `k`: varied, and of a field's size.
std::string valueOf(int field, int k) {
  static const char* const kNames[] = {"Adler", "Becker",  "Czerny",   "Dietrich",
                                       "Engel", "Fischer", "Hoffmann", "Oberhofer"};
  switch (field) {
    case 1:
      return k % 2 ? "Mrs" : "Mr";
    case 2:
      return kNames[(k * 3) % 8];
    case 3:
      return kNames[k % 8];
    case 4:
      return k % 3 ? "Atlas Machine Works" : "";
    case 5:
      return std::to_string(1 + k % 300) + " Station Street";
    case 6:
      return "Springfield";
    case 7:
      return std::to_string(10000 + k * 7 % 90000);
    default:
      return std::to_string(k % 5000) + "." + std::to_string(10 + k % 90);
  }
}

// The letter merged for record k, close to what an output run to the printer
// sends: a reference "|n\~~" is the value in the reference's width, "|-n\"
// the value alone; a line that held only references and came out empty is
// dropped. (The exact merge rules do not matter for the timing.)
std::string mergeLetter(const std::vector<std::string>& form, int k) {
  std::string out;
  for (const std::string& line : form) {
    std::string merged;
    bool onlyReferences = true;
    for (size_t i = 0; i < line.size();) {
      size_t end = line.find('\\', i);
      if (line[i] != '|' || end == std::string::npos) {
        onlyReferences = onlyReferences && line[i] == ' ';
        merged += line[i++];
        continue;
      }
      const bool trim = line[i + 1] == '-';
      const int field = std::atoi(line.c_str() + i + (trim ? 2 : 1));
      size_t after = end + 1;
      while (after < line.size() && line[after] == '~')
        ++after;
      std::string value = valueOf(field, k);
      if (!trim) value.resize(after - i, ' ');
      merged += value;
      i = after;
    }
    while (!merged.empty() && merged.back() == ' ')
      merged.pop_back();
    if (merged.empty() && !line.empty() && onlyReferences) continue;
    out += merged;
    out += "\r\n";
  }
  return out;
}

struct Run {
  double seconds = 0;
  double mib = 0;
  bool ok = false;
};

// Runs the command to its end; the peak memory is the largest of its
// processes. No progress line in the figures.
Run measure(const std::vector<std::string>& command, const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& a : command)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The run of the median time, and the extremes: the machine may be shared.
Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run m = runs[runs.size() / 2];
  for (const Run& r : runs)
    m.ok = m.ok && r.ok;
  return m;
}

double fastest(const std::vector<Run>& runs) {
  double s = runs.front().seconds;
  for (const Run& r : runs)
    s = std::min(s, r.seconds);
  return s;
}

double slowest(const std::vector<Run>& runs) {
  double s = 0;
  for (const Run& r : runs)
    s = std::max(s, r.seconds);
  return s;
}

// Pages as the PDF holds them: one page object each (written with or
// without a blank after /Type).
int pagesOf(const std::string& bytes) {
  int pages = 0;
  for (const std::string type : {"/Type /Page", "/Type/Page"}) {
    for (size_t at = bytes.find(type); at != std::string::npos; at = bytes.find(type, at + 1)) {
      if (bytes.compare(at, type.size() + 1, type + "s") != 0) ++pages;
    }
  }
  return pages;
}

// One line of figures; false when the run failed, gave another number of
// pages (when `pages` is not 0) or missed its goal.
bool report(const char* what, const Run& r, const fs::path& pdf, int pages, double goalSeconds) {
  const std::string bytes = readFile(pdf);
  const int got = pagesOf(bytes);
  const bool ok = r.ok && (pages == 0 || got == pages) &&
                  (goalSeconds <= 0 || (r.seconds <= goalSeconds && r.mib <= 64));
  std::printf("  %-44s %6.2f s %6.0f pages/s %6.1f MiB peak %5d pages %5.1f KB a page%s\n", what,
              r.seconds, got / r.seconds, r.mib, got,
              got > 0 ? static_cast<double>(bytes.size()) / got / 1000 : 0.0,
              ok ? "" : "  -- FAILED");
  return ok;
}

// Several runs of each command, taken in turn; `prepare` before each run
// (outside the clock), given the command's place.
std::vector<std::vector<Run>> series(const std::vector<std::vector<std::string>>& commands,
                                     const fs::path& dir, int runs,
                                     const std::function<void(size_t)>& prepare = {}) {
  std::vector<std::vector<Run>> out(commands.size());
  for (int k = 0; k < runs; ++k) {
    for (size_t c = 0; c < commands.size(); ++c) {
      if (prepare) prepare(c);
      out[c].push_back(measure(commands[c], dir));
    }
  }
  return out;
}

// The files of a folder and their bytes.
std::pair<int, double> folderSize(const fs::path& dir) {
  int files = 0;
  double bytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    bytes += static_cast<double>(e.file_size());
  }
  return {files, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: pdf_bench PATH_TO_TABULON_PDF PATH_TO_TABULON_PRINT PATH_TO_PDF_FLOOR\n");
    return 2;
  }
  const std::string pdfTool = fs::absolute(argv[1]).string();
  const std::string printTool = fs::absolute(argv[2]).string();
  const std::string floorTool = fs::absolute(argv[3]).string();
  const fs::path dir =
      fs::temp_directory_path() / ("tabulon-pdf-bench-" + std::to_string(getpid()));
  const fs::path small = dir / "small";
  fs::create_directories(small);
  tabulon::bench::writeBenchLetter(dir);
  tabulon::bench::writeBenchDataSet(dir, kLetters, tabulon::bench::IndexOrder::FileOrder);
  tabulon::bench::writeBenchLetter(small);
  tabulon::bench::writeBenchDataSet(small, kSmallSplit, tabulon::bench::IndexOrder::FileOrder);
  {
    // An address label: name, street, town.
    std::ofstream label(dir / "LABEL.FRM", std::ios::binary);
    label << "|2\\~~~~~~~~~ |3\\~~~~~~~~~~~~\r\n|4\\~~~~~~~~~~~~~~~~~~~~\r\n"
             "|5\\~~~~~~~~~~~~~~~~~~~~\r\n|7\\~~~ |6\\~~~~~~~~~~~~~~\r\n\\\r\n\x1a";
  }
  {
    // The same label with the town's postcode as a Code 128 on a line of its
    // own and a QR code of the right ends of the first lines, and a logo.
    std::ofstream label(dir / "CODES.FRM", std::ios::binary);
    label << "|2\\~~~~~~~~~ |3\\~~~~~~~~~~~~\r\n|4\\~~~~~~~~~~~~~~~~~~~~\r\n"
             "|5\\~~~~~~~~~~~~~~~~~~~~\r\n|7\\~~~ |6\\~~~~~~~~~~~~~~\r\n|7\\~~~\r\n\\\r\n\x1a";
    std::ofstream logo(dir / "logo.svg", std::ios::binary);
    logo << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
            "<rect width=\"40\" height=\"20\" fill=\"#246\"/>"
            "<circle cx=\"10\" cy=\"10\" r=\"7\" fill=\"#fc0\"/></svg>";
  }
  std::vector<std::string> form;
  {
    std::string text = readFile(dir / "LETTER.FRM");
    text = text.substr(0, text.find('\x1a'));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      form.push_back(text.substr(at, end - at));
      at = end + 2;
    }
  }
  const fs::path stream = dir / "LETTERS.PRN";
  {
    std::ofstream out(stream, std::ios::binary);
    for (int k = 1; k <= kLetters; ++k)
      out << mergeLetter(form, k) << '\f';
  }
  {
    // The labels' text for the floor: four lines a record, as on the label.
    std::ofstream out(dir / "LABELS.PRN", std::ios::binary);
    for (int k = 1; k <= kLetters; ++k)
      out << valueOf(2, k) << ' ' << valueOf(3, k) << "\r\n"
          << valueOf(4, k) << "\r\n"
          << valueOf(5, k) << "\r\n"
          << valueOf(7, k) << ' ' << valueOf(6, k) << "\r\n";
  }
  bool ok = true;
  const std::string level = std::to_string(kPageLevel);
  std::printf(
      "PDF output, %d records, against the floor program (the same pages, a Tf/Td/Tj a line, zlib "
      "level %d; the median of %d runs taken in turn):\n",
      kLetters, kPageLevel, kRuns);
  const auto one = series(
      {{printTool, "--pdf", "BENCH", "LETTER", "letters.pdf"},
       {floorTool, "--level", level, "LETTERS.PRN", "floor-letters.pdf"},
       {floorTool, "--level", "0", "LETTERS.PRN", "floor-plain.pdf"},
       {printTool, "--pdf", "--labels", "Avery 5160", "BENCH", "LABEL", "labels.pdf"},
       {floorTool, "--labels", "4", "--level", level, "LABELS.PRN", "floor-labels.pdf"},
       {printTool, "--pdf", "--labels", "Avery 5160", "--barcode", "code128@5,1,14x1", "--barcode",
        "qr@1,20,6x4", "--image", "logo.svg@5,16,4x1", "BENCH", "CODES", "codes.pdf"}},
      dir, kRuns);
  const Run letters = median(one[0]), floorLetters = median(one[1]), plain = median(one[2]),
            labels = median(one[3]), floorLabels = median(one[4]), codes = median(one[5]);
  ok &= report("tabulon-print --pdf, a letter a page", letters, dir / "letters.pdf", kLetters, 0);
  report("floor: the same pages", floorLetters, dir / "floor-letters.pdf", kLetters, 0);
  report("floor: the same pages, not compressed", plain, dir / "floor-plain.pdf", kLetters, 0);
  ok &= report("tabulon-print --pdf --labels \"Avery 5160\"", labels, dir / "labels.pdf",
               (kLetters + 29) / 30, 0);
  report("floor: the same labels", floorLabels, dir / "floor-labels.pdf", (kLetters + 29) / 30, 0);
  ok &= report("the labels with a Code 128, a QR code, a logo", codes, dir / "codes.pdf",
               (kLetters + 29) / 30, 0);

  std::printf("A PDF per record (--pdf --split) against one PDF of the same records:\n");
  const fs::path splitDir = dir / "split", smallSplitDir = small / "split";
  const auto split = series({{printTool, "--pdf", "--split", "split/{#:4}.pdf", "BENCH", "LETTER"}},
                            dir, kRuns, [&](size_t) { fs::remove_all(splitDir); });
  const auto smallRuns =
      series({{printTool, "--pdf", "--split", "split/{#:4}.pdf", "BENCH", "LETTER"},
              {printTool, "--pdf", "BENCH", "LETTER", "letters.pdf"}},
             small, kRuns, [&](size_t c) {
               if (c == 0) fs::remove_all(smallSplitDir);
             });
  const Run splitLarge = median(split[0]), splitSmall = median(smallRuns[0]),
            combinedSmall = median(smallRuns[1]);
  auto splitLine = [&](const char* what, const Run& r, const fs::path& folder, int records) {
    const auto [files, bytes] = folderSize(folder);
    const bool good = r.ok && files == records;
    std::printf("  %-44s %6.2f s %6.0f files/s %6.1f MiB peak %5d files %5.1f KB a file%s\n", what,
                r.seconds, files / r.seconds, r.mib, files, files > 0 ? bytes / files / 1000 : 0,
                good ? "" : "  -- FAILED");
    return good;
  };
  ok &= splitLine("tabulon-print --pdf --split, 1000 records", splitSmall, smallSplitDir,
                  kSmallSplit);
  report("tabulon-print --pdf, the same in one PDF", combinedSmall, small / "letters.pdf",
         kSmallSplit, 0);
  ok &= splitLine("tabulon-print --pdf --split, 9999 records", splitLarge, splitDir, kLetters);
  // What making that many files costs alone: copying the finished ones.
  const fs::path copyDir = dir / "copy";
  const Run copying = median(series({{"/bin/cp", "-r", "split", "copy"}}, dir, kRuns,
                                    [&](size_t) { fs::remove_all(copyDir); })[0]);
  splitLine("floor: cp -r of those files", copying, copyDir, kLetters);
  std::printf("  --split took %.2fx one PDF and cp -r of its files together\n",
              splitLarge.seconds / (letters.seconds + copying.seconds));
  fs::remove_all(splitDir);
  fs::remove_all(copyDir);
  fs::remove_all(smallSplitDir);

  struct Goal {
    const char* what;
    const Run& ours;
    const Run& floor;
    double most;
  };
  Run labelsWhenSet;
  labelsWhenSet.seconds = kLabelsWhenSet;
  std::printf("  the codes and the logo took %.2fx the plain labels' time\n",
              codes.seconds / labels.seconds);
  const Goal goals[] = {
      {"9999 letters to one PDF / the floor", letters, floorLetters, kLettersGoal},
      {"9999 labels to one PDF / the floor", labels, floorLabels, kLabelsGoal},
      {"labels with codes and a logo / 0.14 s", codes, labelsWhenSet, kCodesGoal},
      {"--pdf --split, 1000 records / one PDF", splitSmall, combinedSmall, kSplitGoal},
      {"--pdf --split, 9999 records / one PDF", splitLarge, letters, kSplitGoal},
  };
  // A missed goal is told, not a failure of the bench: the runs that
  // failed or gave other pages are.
  std::printf("\nGoals: within the ratio of its floor, under %.0f MiB each.\n", kMostMiB);
  std::printf("  %-40s %8s %8s %7s %6s %8s\n", "figure", "ours", "floor", "ratio", "goal",
              "memory");
  for (const Goal& g : goals) {
    const double ratio = g.ours.seconds / g.floor.seconds;
    const bool met = ratio <= g.most && g.ours.mib < kMostMiB;
    std::printf("  %-40s %6.3f s %6.3f s %6.2fx %5.1fx %5.1f MiB%s\n", g.what, g.ours.seconds,
                g.floor.seconds, ratio, g.most, g.ours.mib, met ? "" : "  -- MISSED");
  }

  {
    // Invoices: 9999 lines of 1000 customers, a page each, against 1000
    // letters, a page each, in turn.
    tabulon::bench::writeInvoiceLines(dir, kLetters, kInvoices);
    tabulon::bench::writeInvoiceForm(dir);
    std::vector<Run> invoices, fewLetters;
    for (int i = 0; i < kStreamRuns; ++i) {
      invoices.push_back(measure({printTool, "--pdf", "--group-by", "CUSTNO", "--detail", "7",
                                  "INVLINES", "INVOICE", "invoices.pdf"},
                                 dir));
      fewLetters.push_back(measure({printTool, "--pdf", "--limit", std::to_string(kInvoices),
                                    "BENCH", "LETTER", "some-letters.pdf"},
                                   dir));
    }
    std::printf(
        "\n%d invoice lines of %d customers, an invoice a page, beside as many letters "
        "(the median of %d runs taken in turn):\n",
        kLetters, kInvoices, kStreamRuns);
    const Run invoice = median(invoices);
    const Run letter = median(fewLetters);
    ok &= report("tabulon-print --pdf --group-by", invoice, dir / "invoices.pdf", kInvoices, 0);
    ok &= report("tabulon-print --pdf, as many letters", letter, dir / "some-letters.pdf",
                 kInvoices, 0);
    std::printf("  the invoices took %.2fx the letters' time (goal: 1x or less)\n",
                invoice.seconds / letter.seconds);
  }
  std::printf(
      "\nThe same printer stream of %d letters (%.1f MB), converted (the median of %d runs"
      " taken in turn, the range below it):\n",
      kLetters, static_cast<double>(fs::file_size(stream)) / 1e6, kStreamRuns);
  const std::vector<std::string> ourCommand = {pdfTool, "-o", "stream.pdf", stream.string()};
  const char* texttopdf = "/usr/lib/cups/filter/texttopdf";
  const bool compare = access(texttopdf, X_OK) == 0;
  // Its input in UTF-8, as it takes text; the conversion counts.
  const std::vector<std::string> theirCommand = {
      "/bin/sh", "-c",
      "iconv -f CP437 -t UTF-8 LETTERS.PRN | CHARSET=utf-8 " + std::string(texttopdf) +
          " 1 bench bench 1 '' > texttopdf.pdf"};
  std::vector<Run> ours, theirs;
  for (int k = 0; k < kStreamRuns; ++k) {
    ours.push_back(measure(ourCommand, dir));
    if (compare) theirs.push_back(measure(theirCommand, dir));
  }
  const Run ourMedian = median(ours);
  ok &= report("tabulon-pdf", ourMedian, dir / "stream.pdf", kLetters, 0);
  std::printf("  %-44s %6.2f to %.2f s\n", "", fastest(ours), slowest(ours));
  if (compare) {
    const Run theirMedian = median(theirs);
    // Its page count is shown as it comes: a full page and its form feed
    // give it a blank page more.
    report("iconv | texttopdf (cups-filters)", theirMedian, dir / "texttopdf.pdf", 0, 0);
    std::printf("  %-44s %6.2f to %.2f s\n", "", fastest(theirs), slowest(theirs));
    std::printf("  tabulon-pdf takes %.0f %% of texttopdf's time (medians)\n",
                100 * ourMedian.seconds / theirMedian.seconds);
  } else {
    std::printf("  (texttopdf not installed: Debian package cups-filters, for the comparison)\n");
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
