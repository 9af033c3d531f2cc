// `make bench`, --mail with a PDF attached, as whole processes: 1,000
// records mailed their letter as a PDF, each message handed to a stand-in
// for sendmail (sh reading it to its end), beside what bounds it: the same
// 1,000 PDFs drawn with --pdf --split, and 1,000 commands started with
// --each. Reports the cost per message and per PDF and command, the median
// of several runs taken in turn.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datafiles/data_set_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1000;
constexpr int kRuns = 5;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeJob(const fs::path& dir) {
  std::string data;
  std::vector<int> numbers;
  for (int k = 1; k <= kRecords; ++k) {
    tabulon::appendDataValue(data, "Customer " + std::to_string(k), 20);
    tabulon::appendDataValue(data, "customer" + std::to_string(k) + "@example.com", 30);
    tabulon::appendDataValue(data, k % 2 ? "Springfield" : "M\x81nchen", 12);
    tabulon::endDataRecord(data);
    numbers.push_back(k);
  }
  writeFile(dir / "MAILING.HDR", tabulon::headerFileBytes({"NAME", "EMAIL", "CITY"}, {20, 30, 12}));
  writeFile(dir / "MAILING.DTA", data);
  writeFile(dir / "MAILING.INX", tabulon::indexFileBytes(numbers, 3));
  std::string letter =
      "|-1\\~~~~~~~~~~~~~~~~\r\n|-3\\~~~~~~~~\r\n\r\nDear |-1\\~~~~~~~~~~~~~~~~,\r\n";
  for (int i = 0; i < 20; ++i)
    letter += "this is a line of the reminder letter, as long as such lines are.\r\n";
  writeFile(dir / "REMIND.FRM", letter + "\\\r\n\x1a");
  writeFile(dir / "NOTE.FRM",
            "To: |-1\\~~~~~~~~~~~~~~~~ <|-2\\~~~~~~~~~~~~~~~~~~~~~~~~~~>\r\n"
            "Subject: Your reminder, |-1\\~~~~~~~~~~~~~~~~\r\n\r\n"
            "Dear |-1\\~~~~~~~~~~~~~~~~,\r\nplease find your reminder attached.\r\n\\\r\n\x1a");
}

// The seconds of one run, or a negative number when it failed.
double measure(const std::vector<std::string>& command, const fs::path& dir) {
  fs::remove_all(dir / "out");
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stderr);
    setenv("TABULON_SENDMAIL", "cat > /dev/null", 1);
    std::vector<char*> args;
    for (const std::string& a : command)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mail_bench TABULON-PRINT\n");
    return 2;
  }
  const std::string print = fs::absolute(argv[1]);
  const fs::path dir =
      fs::temp_directory_path() / ("tabulon-mail-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  writeJob(dir);
  struct Figure {
    const char* name;
    std::vector<std::string> command;
    std::vector<double> seconds;
  };
  Figure figures[] = {
      {"--mail, a PDF attached",
       {print, "--mail", "NOTE", "--attach-pdf", "reminder.pdf", "MAILING", "REMIND"},
       {}},
      {"--pdf --split (the PDFs)",
       {print, "--pdf", "--split", "out/{#}.pdf", "MAILING", "REMIND"},
       {}},
      {"--each (the commands)", {print, "--each", "cat > /dev/null", "MAILING", "REMIND"}, {}},
      {"--mail without a PDF", {print, "--mail", "NOTE", "MAILING", "REMIND"}, {}},
  };
  bool ok = true;
  // One run of each, then the next, so that the machine's changes of pace
  // fall on all of them alike.
  for (int run = 0; run < kRuns; ++run) {
    for (Figure& f : figures) {
      const double s = measure(f.command, dir);
      ok = ok && s >= 0;
      f.seconds.push_back(s);
    }
  }
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "mail_bench: a run failed\n");
    return 1;
  }
  std::printf("tabulon-print --mail, %d records (median of %d runs):\n", kRecords, kRuns);
  double medians[4];
  for (size_t i = 0; i < std::size(figures); ++i) {
    std::vector<double> s = figures[i].seconds;
    std::sort(s.begin(), s.end());
    medians[i] = s[s.size() / 2];
    std::printf("  %-28s %7.3f s  %6.2f ms a record\n", figures[i].name, medians[i],
                medians[i] * 1000 / kRecords);
  }
  std::printf("  a message costs %.2f x the PDF and the command it needs\n",
              medians[0] / (medians[1] + medians[2]));
  return 0;
}
