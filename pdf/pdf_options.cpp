/*
 * Checks the layout options and stores them in a PdfSettings, one name and value at a time.
 * applyPdfOption holds the rules for each option; readPdfSettingsFile passes its settings through
 * it with "--" put before the name, except duplex, which it reads itself. A later value overwrites
 * an earlier one, so the file has to be read before the command line for the latter to win. Bad
 * input throws PdfUsage. Whether options go together is not decided here: the flags recording what
 * was given are only set.
 */
#include "pdf/pdf_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace tabulon::pdf {

namespace {

int parseCount(const std::string& option, const std::string& text, int most) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // `*end` refuses trailing text such as "12x", and errno a number too large for long. The range
  // is tested while n is still a long, so the cast to int cannot lose anything.
  if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > most) {
    throw PdfUsage(option + " needs a whole number from 1 to " + std::to_string(most) + ", not '" +
                   text + "'");
  }
  return static_cast<int>(n);
}

// Returns points. The unit must follow the number directly: "0.5 in" leaves " in", which matches
// no unit, so the factor stays 0 and the text is refused.
double parseLength(const std::string& option, const std::string& text, bool signedLength = false) {
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  const std::string unit = end;
  double factor = 0;
  if (unit == "in") factor = kPointsPerInch;
  if (unit == "mm") factor = kPointsPerInch / 25.4;
  if (unit == "pt") factor = 1;
  // strtod also returns 0 when it reads nothing, so `end` has to have moved; otherwise an empty
  // text would pass as zero.
  if (n == 0 && unit.empty() && end != text.c_str()) factor = 1;  // a bare 0
  // The limit of 1000 applies to the number as written, before the unit is applied. NaN fails
  // these comparisons and is refused.
  const bool inRange = signedLength ? std::abs(n) <= 1000 : n >= 0 && n <= 1000;
  if (end == text.c_str() || factor == 0 || !inRange) {
    throw PdfUsage(option + " needs lengths such as 0.5in, 12.7mm or 36pt, not '" + text + "'");
  }
  return n * factor;
}

// Splits at the first comma only. In "1in,2in,3in" the second part is "2in,3in", whose unit
// "in,3in" is refused. `first` is already stored when `second` throws.
void parsePair(const std::string& option, const std::string& text, double& first, double& second,
               bool signedLengths = false) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw PdfUsage(option + " needs two lengths, such as 0.5in,0.25in");
  first = parseLength(option, text.substr(0, comma), signedLengths);
  second = parseLength(option, text.substr(comma + 1), signedLengths);
}

// Tells "3x10" from a product name: digits only, around a single x. The values are not judged
// here, so "0x5" passes and parseCount then refuses the 0.
bool isMeasuredSheet(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != x && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

// This list and the chain in applyPdfOption must be kept in step. The names are views of string
// literals, so they stay valid after the return.
std::vector<PdfOptionName> pdfOptionNames() {
  std::vector<PdfOptionName> known;
  for (const char* name :
       {"--paper", "--margins", "--lines-per-page", "--labels", "--record-lines", "--label-lines",
        "--label-width", "--label-margins", "--label-gaps", "--label-padding", "--start-label",
        "--offset", "--scale", "--header", "--footer"}) {
    known.push_back({.name = name, .takesValue = true});
  }
  known.push_back({.name = "--duplex"});
  known.push_back({.name = "--alignment-test"});
  return known;
}

// One option with its value (`value` fetches it, once). False when `name`
// is no option.
bool applyPdfOption(PdfSettings& a, const std::string& name,
                    const std::function<std::string()>& value) {
  PdfSettings& given = a;
  if (name == "--paper") {
    a.paper = value();
  } else if (name == "--margins") {
    a.layout.margin = parseLength(name, value());
  } else if (name == "--lines-per-page") {
    a.layout.linesPerPage = parseCount(name, value(), 999);
    given.linesGiven = true;
  } else if (name == "--labels") {
    // Fetched into a variable because `value` may be called only once and the text is needed
    // several times.
    const std::string v = value();
    if (isMeasuredSheet(v)) {
      // For "3x10" x is 1, which gives 3 columns and 10 rows.
      const size_t x = v.find_first_of("xX");
      a.layout.labelColumns = parseCount(name, v.substr(0, x), 99);
      a.layout.labelRows = parseCount(name, v.substr(x + 1), 99);
      given.measuredGiven = true;
    } else if (v.empty()) {
      throw PdfUsage("--labels needs a product (such as \"Avery 5160\") or COLUMNSxROWS");
    } else {
      a.labels = v;
    }
    given.labelsGiven = true;
  } else if (name == "--record-lines" || name == "--label-lines") {
    a.layout.recordLines = parseCount(name, value(), 999);
    given.recordLinesGiven = true;
  } else if (name == "--label-width") {
    a.layout.labelWidth = parseCount(name, value(), 999);
    given.measuredOptionGiven = true;
  } else if (name == "--label-margins") {
    // The order differs between the pairs: margins are top then left, gaps are across then down.
    parsePair(name, value(), a.layout.marginTop, a.layout.marginLeft);
    given.measuredOptionGiven = true;
  } else if (name == "--label-gaps") {
    parsePair(name, value(), a.layout.gapAcross, a.layout.gapDown);
    given.measuredOptionGiven = true;
  } else if (name == "--label-padding") {
    a.layout.padding = parseLength(name, value());
    given.measuredOptionGiven = true;
  } else if (name == "--start-label") {
    a.layout.startLabel = parseCount(name, value(), 9999);
  } else if (name == "--offset") {
    // The only pair that may be negative, since an offset can move the print either way.
    parsePair(name, value(), a.info.offsetX, a.info.offsetY, true);
  } else if (name == "--scale") {
    const std::string v = value();
    char* end = nullptr;
    const double f = std::strtod(v.c_str(), &end);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (end == v.c_str() || *end != '\0' || !(f >= 0.5 && f <= 2)) {
      throw PdfUsage("--scale needs a factor from 0.5 to 2, such as 0.98, not '" + v + "'");
    }
    a.info.scale = f;
  } else if (name == "--duplex") {
    // `value` is not called for a flag, so a caller that fetches values from its arguments loses
    // none.
    a.layout.duplex = true;
  } else if (name == "--header") {
    a.header = value();
  } else if (name == "--footer") {
    a.footer = value();
  } else if (name == "--alignment-test") {
    a.alignmentTest = true;
  } else {
    return false;
  }
  return true;
}

// A variable that is unset, empty or not an absolute path is passed over. When neither serves, the
// path is empty and readPdfSettingsFile reads nothing.
std::string pdfSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::string(config) + "/tabulon/pdf.conf";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.config/tabulon/pdf.conf";
  return {};
}

void readPdfSettingsFile(PdfSettings& a) {
  const std::string path = pdfSettingsPath();
  if (path.empty()) return;
  std::ifstream in(path);
  if (!in) return;  // no settings: the defaults
  std::string line;
  // Blank and comment lines are counted too, so the number in a message is the line's place in the
  // file.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + " line " + std::to_string(number) + ": ";
    auto trim = [](std::string s) {
      // Trimming '\r' lets a file with CRLF line ends be read.
      const size_t b = s.find_first_not_of(" \t\r");
      const size_t e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    // A '#' anywhere cuts the line, even within a value. Without one, find gives npos and substr
    // keeps the whole line.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw PdfUsage(where + "not \"name = value\"");
    const std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Narrower than what applyPdfOption knows: labels or header, for instance, are refused in the
    // file.
    static const char* const kSettings[] = {"paper", "margins", "offset", "scale", "duplex"};
    if (std::find(std::begin(kSettings), std::end(kSettings), name) == std::end(kSettings)) {
      throw PdfUsage(where + "no setting '" + name + "' (paper, margins, offset, scale, duplex)");
    }
    // Handled here because --duplex is a flag that can only switch on, while the file can also say
    // no.
    if (name == "duplex") {
      if (value == "yes" || value == "true" || value == "1") {
        a.layout.duplex = true;
      } else if (value == "no" || value == "false" || value == "0") {
        a.layout.duplex = false;
      } else {
        throw PdfUsage(where + "duplex is yes or no");
      }
      continue;
    }
    try {
      // The result can be ignored: the names left at this point are all known to applyPdfOption.
      applyPdfOption(a, "--" + name, [&] { return value; });
    } catch (const PdfUsage& u) {
      // Thrown again with the path and line in front, since the inner message names only the
      // option.
      throw PdfUsage(where + u.what());
    }
  }
}

}  // namespace tabulon::pdf
