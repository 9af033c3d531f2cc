// Fuzz target: CSV text for tabulon-import. Whatever the bytes, the parser
// gives rows and problems or refuses the file (ImportError), never a crash;
// the rows hold to the limits they are kept to and come in order; and the
// text fed in pieces (cut where the input's first byte says) gives the same
// rows, problems and refusal as fed whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/import/csv_parser.h"
#include "tools/import/import_limits.h"

namespace {

using namespace tabulon::import;

struct Parsed {
  std::vector<CsvRow> rows;
  ProblemList problems;
  char separator = ',';
  std::string refusal;  // the ImportError's message, if the file was refused
};

Parsed parse(std::string_view text, size_t piece) {
  Parsed out;
  CsvParser parser([&out](CsvRow& row) { out.rows.push_back(row); }, out.problems);
  parser.maxValueBytes = 16;
  parser.maxValues = 8;
  try {
    for (size_t at = 0; at < text.size(); at += piece)
      parser.feed(text.substr(at, piece));
    parser.finish();
  } catch (const ImportError& e) {
    out.refusal = e.what();
  }
  out.separator = parser.separator();
  return out;
}

bool same(const CsvRow& a, const CsvRow& b) {
  return a.line == b.line && a.values == b.values && a.valueCount == b.valueCount &&
         a.overlong == b.overlong;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 7;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Parsed whole = parse(text, text.size() + 1);
  long long line = 0;
  for (const CsvRow& row : whole.rows) {
    if (row.line <= line) std::abort();
    line = row.line;
    if (row.values.size() > 8 || row.overlong.size() != row.values.size()) std::abort();
    if (row.valueCount < row.values.size()) std::abort();
    for (const std::string& value : row.values)
      if (value.size() > 16) std::abort();
  }
  const Parsed pieces = parse(text, piece);
  if (pieces.refusal != whole.refusal || pieces.separator != whole.separator ||
      pieces.rows.size() != whole.rows.size() || pieces.problems.shown != whole.problems.shown ||
      pieces.problems.total != whole.problems.total)
    std::abort();
  for (size_t i = 0; i < whole.rows.size(); ++i)
    if (!same(pieces.rows[i], whole.rows[i])) std::abort();
  return 0;
}
