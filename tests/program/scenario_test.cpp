// Every file of tests/scenarios is one case: fixture files, keys, then what
// the run must end with. tests/scenarios/README.md describes the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

namespace fs = std::filesystem;

// One block of a scenario: a heading that starts with "--- " and the lines below it, up to the
// next heading. The lines are kept without their line feeds and with their escapes undecoded;
// fileBytes decodes them when a file is written or compared.
struct Section {
  std::string kind;  // "file", "bytes", "keys", "expect", "expect file", ...
  std::string name;  // the file's name, for the file sections
  std::vector<std::string> lines;
  int line = 0;  // where the section begins, for messages
};

// Splits a scenario into its sections, in file order. Text above the first heading belongs to no
// section and is dropped.
std::vector<Section> readSections(const fs::path& path) {
  std::vector<Section> sections;
  std::string text = readFile(path);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("--- ", 0) == 0) {
      Section s;
      s.line = number;
      std::string head = line.substr(4);
      // Each prefix ends in a blank, so it matches only when something follows it: "expect file
      // OUT.PRF" gives the kind "expect file" and the name "OUT.PRF". A heading that matches none,
      // such as "keys" or "screen", becomes the kind as a whole.
      for (const char* kind : {"expect file ", "expect bytes ", "file ", "bytes "}) {
        if (head.rfind(kind, 0) == 0) {
          s.kind = std::string(kind, std::char_traits<char>::length(kind) - 1);
          s.name = head.substr(s.kind.size() + 1);
        }
      }
      if (s.kind.empty()) s.kind = head;
      sections.push_back(s);
    } else if (!sections.empty()) {
      // Comments and empty lines go in the keys and the expectations; the
      // file sections and the screen are taken whole.
      const std::string& kind = sections.back().kind;
      if ((kind == "keys" || kind == "expect") && (line.empty() || line[0] == '#')) continue;
      sections.back().lines.push_back(line);
    }
  }
  // Empty lines at a section's end only set it off from the next heading, so they go in every kind
  // of section. File content that must end in an empty line needs something after it, such as
  // <x1a>.
  for (Section& s : sections)
    while (!s.lines.empty() && s.lines.back().empty())
      s.lines.pop_back();
  return sections;
}

// A file's bytes: <xNN> is the byte NN and <lt> a "<"; in a "file" section
// every line ends with CR LF, except a last line of only <x1a> (the end of
// file byte); in a "bytes" section the lines are joined as they are.
std::string fileBytes(const Section& s) {
  std::string out;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    const std::string& line = s.lines[i];
    for (size_t j = 0; j < line.size(); ++j) {
      // Once <lt> is read, the text behind it is not looked at again as an escape: <lt>x41> gives
      // the five characters <x41>, not the letter A.
      if (line.compare(j, 4, "<lt>") == 0) {
        out += '<';
        j += 3;
      } else if (line[j] == '<' && j + 4 < line.size() && line[j + 1] == 'x' &&
                 line[j + 4] == '>') {
        // The two characters after the x are read as hexadecimal, so <x1a> adds the single byte
        // 26. std::stoi throws if the first of them is no hex digit.
        out += static_cast<char>(std::stoi(line.substr(j + 2, 2), nullptr, 16));
        j += 4;
      } else {
        out += line[j];
      }
    }
    bool endMark = i + 1 == s.lines.size() && line == "<x1a>";
    // The search finds "file" in both "file" and "expect file", so a fixture and an expected file
    // get the same line ends.
    if (s.kind.find("file") != std::string::npos && !endMark) out += "\r\n";
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

// The names are sorted because a directory iterator gives its entries in no set order.
std::vector<std::string> scenarioNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(TABULON_SCENARIO_DIR))
    if (e.path().extension() == ".txt") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ScenarioTest : public ProgramTest, public ::testing::WithParamInterface<std::string> {};

// Two passes over the sections: the first writes every fixture and joins all the keys, the second
// checks the expectations after the run. A fixture placed below the keys in the scenario is
// therefore still there when the program starts.
TEST_P(ScenarioTest, Runs) {
  fs::path path = fs::path(TABULON_SCENARIO_DIR) / (GetParam() + ".txt");
  std::vector<Section> sections = readSections(path);
  std::string keys;
  for (const Section& s : sections) {
    if (s.kind == "file" || s.kind == "bytes") writeFile(dir() / s.name, fileBytes(s));
    if (s.kind == "keys") keys += joined(s.lines);
  }
  RunEnd end = run(keys);
  bool endChecked = false;
  for (const Section& s : sections) {
    SCOPED_TRACE(path.string() + ":" + std::to_string(s.line));
    if (s.kind == "screen") {
      // The added line feed gives the text the shape of the raw string literals other tests pass,
      // which begin with a line break.
      EXPECT_SCREEN("\n" + joined(s.lines));
    } else if (s.kind == "expect file" || s.kind == "expect bytes") {
      EXPECT_EQ(readFile(dir() / s.name), fileBytes(s)) << s.name;
    } else if (s.kind == "expect") {
      for (const std::string& fact : s.lines) {
        std::istringstream in(fact);
        std::string what, how;
        in >> what;
        if (what == "ends") {
          in >> how;
          endChecked = true;
          const char* got = end == RunEnd::Exit    ? "exit"
                            : end == RunEnd::Break ? "break"
                                                   : "waiting";
          EXPECT_EQ(got, how) << fact;
        } else if (what == "beeps") {
          uint64_t n = 0;
          in >> n;
          EXPECT_EQ(beeps(), n) << fact;
        } else if (what == "open") {
          // The number is the third word, after one that is read and ignored. If the line stops
          // before it, n stays -1 and the comparison fails instead of passing for 0.
          int n = -1;
          in >> how >> n;
          EXPECT_EQ(openFileCount(), n) << fact;
        } else if (what == "ticks") {
          uint64_t n = 0;
          in >> n;
          EXPECT_EQ(virtualTicks(), n) << fact;
        } else if (what == "cursor") {
          int row = 0, col = 0;
          in >> row >> col >> how;
          EXPECT_EQ(cursorRow(), row) << fact;
          EXPECT_EQ(cursorCol(), col) << fact;
          // The third word is optional: without it only the position is checked.
          if (how == "shown" || how == "hidden")
            EXPECT_EQ(console().cursorVisible, how == "shown") << fact;
          else if (!how.empty())
            ADD_FAILURE() << "cursor is shown or hidden: " << fact;
        } else {
          ADD_FAILURE() << "unknown expectation: " << fact;
        }
      }
    } else if (s.kind != "keys" && s.kind != "file" && s.kind != "bytes") {
      // A misspelled heading must fail here, or its expectations would be skipped without notice.
      ADD_FAILURE() << "unknown section: --- " << s.kind;
    }
  }
  // A scenario with no "ends" line still has its end checked: it must use up its keys and be
  // waiting for another.
  if (!endChecked) {
    EXPECT_EQ(end, RunEnd::WaitingForKey) << "the keys ran out: the run waits";
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest, ::testing::ValuesIn(scenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           // Test names may hold only ASCII letters, digits and underscores, and
                           // must differ from each other. Scenario names that differ only in
                           // punctuation, such as a-b and a_b, would collide here.
                           std::string name = param.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tabulon::test
