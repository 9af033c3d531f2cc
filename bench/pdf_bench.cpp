// `make bench`, tabulon-pdf: the printer stream of 9999 letters of 66 lines,
// each followed by a form feed, rendered to a PDF of 9999 pages. Reports the
// seconds, the pages a second and the peak memory of the tabulon-pdf process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/data_set_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLetters = 9999;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pdf_bench PATH_TO_TABULON_PDF\n");
    return 2;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tabulon-pdf-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  tabulon::bench::writeBenchLetter(dir);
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
  const fs::path pdf = dir / "letters.pdf";
  {
    std::ofstream out(stream, std::ios::binary);
    for (int k = 1; k <= kLetters; ++k)
      out << mergeLetter(form, k) << '\f';
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // No progress line in the figures.
    std::freopen("/dev/null", "w", stderr);
    execl(argv[1], argv[1], "-o", pdf.c_str(), stream.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Pages as the PDF holds them: one page object each.
  const std::string bytes = readFile(pdf);
  int pages = 0;
  for (size_t at = bytes.find("/Type /Page"); at != std::string::npos;
       at = bytes.find("/Type /Page", at + 1)) {
    if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pages;
  }
  const double mib = usage.ru_maxrss / 1024.0;
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && pages == kLetters;
  std::printf("tabulon-pdf, %d letters (%.1f MB printer stream) to a PDF of %d pages (%.1f MB):\n",
              kLetters, static_cast<double>(fs::file_size(stream)) / 1e6, pages,
              static_cast<double>(bytes.size()) / 1e6);
  std::printf("  %.2f s, %.0f pages a second, peak memory %.1f MiB (goal: under 15 s, 64 MiB)%s\n",
              seconds, pages / seconds, mib, ok ? "" : "  -- FAILED");
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
