/*
 * Turns layout options, given as text, into the fields of a PdfSettings, and reads the two kinds
 * of text file that hold such options. Both file readers go through applyPdfOption, so a value
 * from a file meets the same parsing and limits as one applied directly. The small parsers above
 * it throw PdfUsage with the option's name; the file readers catch that and put the path and line
 * number in front. Later calls overwrite earlier ones, so the caller's order decides which source
 * wins, while codes and images add up. File contents come in through readSmallRegularFile, which
 * bounds the size before it reads.
 */
#include "pdf/pdf_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tabulon::pdf {

namespace {

// Takes the whole text or nothing: "12x" stops strtol at the x and is refused. errno is cleared
// first because strtol sets it on overflow but never resets it. As `most` is an int, a number that
// passes the range check fits the cast.
int parseCount(const std::string& option, const std::string& text, int most) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < 1 || n > most) {
    throw PdfUsage(option + " needs a whole number from 1 to " + std::to_string(most) + ", not '" +
                   text + "'");
  }
  return static_cast<int>(n);
}

// Gives the length in points: 0.5in is 0.5 * 72 = 36, and 12.7mm is 12.7 * 72 / 25.4 = 36 as well.
// The unit is all that follows the number, so a space before it or anything after it leaves the
// factor at 0 and the text is refused.
double parseLength(const std::string& option, const std::string& text, bool signedLength = false) {
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  const std::string unit = end;
  double factor = 0;
  if (unit == "in") factor = kPointsPerInch;
  if (unit == "mm") factor = kPointsPerInch / 25.4;
  if (unit == "pt") factor = 1;
  if (n == 0 && unit.empty() && end != text.c_str()) factor = 1;  // a bare 0
  // The limit holds for the number as typed, before the unit is applied. A NaN, which strtod
  // accepts, fails these comparisons and is refused too.
  const bool inRange = signedLength ? std::abs(n) <= 1000 : n >= 0 && n <= 1000;
  if (end == text.c_str() || factor == 0 || !inRange) {
    throw PdfUsage(option + " needs lengths such as 0.5in, 12.7mm or 36pt, not '" + text + "'");
  }
  return n * factor;
}

// Splits at the first comma; a second comma ends up in the second length's unit and is refused
// there. `first` is already stored when `second` turns out wrong, so a throw can leave the pair
// half changed.
void parsePair(const std::string& option, const std::string& text, double& first, double& second,
               bool signedLengths = false) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw PdfUsage(option + " needs two lengths, such as 0.5in,0.25in");
  first = parseLength(option, text.substr(0, comma), signedLengths);
  second = parseLength(option, text.substr(comma + 1), signedLengths);
}

// Tells a measured sheet such as 3x10 from a product's name: digits on both sides of one x. A
// second x counts as a non-digit and fails. The numbers' range is left to parseCount, so 0x5
// passes here and is refused there.
bool isMeasuredSheet(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != x && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// "LINE,COL,WIDTHxHEIGHT", each from 1 (a grid of at most 999 lines and
// columns).
GridArea parseArea(const std::string& option, const std::string& given, const std::string& text) {
  const std::string usage =
      option + " " + given + ": the area is LINE,COL,WIDTHxHEIGHT (such as 3,40,20x4)";
  // A separator that is not found carries npos on to the next search, so the one test of `x`
  // covers all three.
  const size_t c1 = text.find(','), c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
  const size_t x = c2 == std::string::npos ? c2 : text.find_first_of("xX", c2 + 1);
  if (x == std::string::npos) throw PdfUsage(usage);
  // For 3,40,20x4 the separators stand at 1, 4 and 7, which gives the parts 3, 40, 20 and 4.
  const std::string parts[] = {text.substr(0, c1), text.substr(c1 + 1, c2 - c1 - 1),
                               text.substr(c2 + 1, x - c2 - 1), text.substr(x + 1)};
  int n[4];
  for (int k = 0; k < 4; ++k) {
    const std::string& part = parts[k];
    // Digits alone, at most three of them: this keeps out signs and blanks, which atoi would take,
    // and keeps the number within 999.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      throw PdfUsage(usage);
    n[k] = std::atoi(part.c_str());
    if (n[k] < 1) throw PdfUsage(usage);
  }
  return {.line = n[0], .column = n[1], .width = n[2], .height = n[3]};
}

// Takes the text apart from the outside in: the area after the first @, then the correction level
// after a colon, then +text, and last the name itself. QR:H@1,60,20x8 becomes type qr, correction
// H and the area 1,60,20x8. The level must be a single letter, so +text can stand before the colon
// but not after it.
CodeSpec parseBarcode(const std::string& text) {
  CodeSpec code;
  code.given = text;
  const size_t at = text.find('@');
  if (at == std::string::npos) {
    throw PdfUsage("--barcode " + text +
                   ": give TYPE@LINE,COL,WIDTHxHEIGHT (such as qr@1,60,20x8)");
  }
  std::string type = text.substr(0, at);
  for (char& ch : type)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (const size_t colon = type.find(':'); colon != std::string::npos) {
    const std::string level = type.substr(colon + 1);
    type.resize(colon);
    if (level.size() != 1 || std::string_view("lmqh").find(level[0]) == std::string::npos)
      throw PdfUsage("--barcode " + text + ": the error correction is :L, :M, :Q or :H");
    code.correction = static_cast<char>(std::toupper(static_cast<unsigned char>(level[0])));
  }
  if (type.ends_with("+text")) {
    type.resize(type.size() - 5);
    code.text = true;
  }
  static const std::pair<const char*, const char*> kAliases[] = {
      {"code-128", "code128"}, {"ean-13", "ean13"}, {"ean-8", "ean8"},
      {"upc-a", "upca"},       {"itf-14", "itf14"}, {"qrcode", "qr"},
      {"code-39", "code39"},   {"imb", "usps-imb"}, {"data-matrix", "datamatrix"}};
  // Aliases are replaced once the suffixes are gone and before the checks below, which compare
  // with the names of barcodeTypes.
  for (const auto& [alias, name] : kAliases)
    if (type == alias) type = name;
  const auto& known = barcodeTypes();
  if (std::find(known.begin(), known.end(), type) == known.end()) {
    std::string list;
    for (std::string_view k : known)
      list += (list.empty() ? "" : ", ") + std::string(k);
    throw PdfUsage("--barcode " + text + ": no code '" + type + "' (" + list + ")");
  }
  if (code.text && !isLinearBarcode(type))
    throw PdfUsage("--barcode " + text + ": +text is for the linear codes");
  if (code.correction != 0 && type != "qr")
    throw PdfUsage("--barcode " + text + ": the error correction :L..:H is for qr");
  code.type = type;
  code.area = parseArea("--barcode", text, text.substr(at + 1));
  return code;
}

ImageSpec parseImage(const std::string& text) {
  ImageSpec image;
  image.given = text;
  std::string rest = text;
  // The length test leaves a text that is nothing but :first alone, so that it fails below for
  // want of an @.
  if (rest.size() > 6 && rest.ends_with(":first")) {
    image.firstPageOnly = true;
    rest.resize(rest.size() - 6);
  }
  // The last @ divides file from area, so a file's name may itself contain one. An @ at the very
  // start means there is no file name.
  const size_t at = rest.rfind('@');
  if (at == std::string::npos || at == 0) {
    throw PdfUsage("--image " + text + ": give FILE@LINE,COL,WIDTHxHEIGHT[:first]");
  }
  image.file = rest.substr(0, at);
  image.area = parseArea("--image", text, rest.substr(at + 1));
  return image;
}

// A file that must be a regular file of at most `most` bytes, read whole
// without waiting on a FIFO or a device; false when it does not exist.
bool readSmallFile(const std::string& path, size_t most, std::string& bytes) {
  int error = 0;
  switch (readSmallRegularFile(path, most, bytes, error)) {
    case SmallFileRead::Read:
      return true;
    case SmallFileRead::Missing:
      return false;
    case SmallFileRead::OpenFailed:
      throw PdfUsage("cannot read " + path + ": " + std::strerror(error));
    case SmallFileRead::NotRegular:
      throw PdfUsage(path + " is not a regular file");
    case SmallFileRead::TooLarge:
      break;
  }
  throw PdfUsage(path + " is larger than " + std::to_string(most / 1024) + " KiB");
}

// The \r is stripped as well, so files with CRLF line ends read the same. A text of blanks alone
// becomes empty.
std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  const size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

constexpr size_t kMostSettingsBytes = 64 * 1024;

}  // namespace

// The one list of accepted names: parseBarcode checks against it and prints it in its error
// message. An alias added there must lead to a name in this list.
const std::vector<std::string_view>& barcodeTypes() {
  static const std::vector<std::string_view> kTypes = {
      "code128",    "code39", "ean13", "ean8",     "upca",   "itf14", "qr",
      "datamatrix", "pdf417", "aztec", "usps-imb", "rm4scc", "kix"};
  return kTypes;
}

bool isLinearBarcode(std::string_view type) {
  return type == "code128" || type == "code39" || type == "ean13" || type == "ean8" ||
         type == "upca" || type == "itf14";
}

// Must agree with the branches of applyPdfOption: readLayoutFile looks names up here first and
// uses `takesValue` to refuse a missing or surplus value. An option known to only one of the two
// is refused in layout files.
std::vector<PdfOptionName> pdfOptionNames() {
  std::vector<PdfOptionName> known;
  for (const char* name :
       {"--paper", "--margins", "--lines-per-page", "--labels", "--record-lines", "--label-lines",
        "--label-width", "--label-margins", "--label-gaps", "--label-padding", "--start-label",
        "--offset", "--scale", "--header", "--footer", "--barcode", "--image", "--dpi"}) {
    known.push_back({.name = name, .takesValue = true});
  }
  known.push_back({.name = "--duplex"});
  known.push_back({.name = "--cut"});
  known.push_back({.name = "--alignment-test"});
  return known;
}

// One option with its value (`value` fetches it, once). False when `name`
// is no option.
bool applyPdfOption(PdfSettings& a, const std::string& name,
                    const std::function<std::string()>& value) {
  // Another name for the same settings, used where a flag records that an option was given.
  PdfSettings& given = a;
  if (name == "--paper") {
    a.paper = value();
  } else if (name == "--margins") {
    a.layout.margin = parseLength(name, value());
  } else if (name == "--lines-per-page") {
    a.layout.linesPerPage = parseCount(name, value(), 999);
    given.linesGiven = true;
  } else if (name == "--labels") {
    const std::string v = value();
    // COLUMNSxROWS goes into the layout, so 3x10 is 3 columns and 10 rows of at most 99 each;
    // other text is kept as a product's name without a check here.
    if (isMeasuredSheet(v)) {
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
    // The order within the pairs differs: margins are top then left, while gaps are across then
    // down.
    parsePair(name, value(), a.layout.marginTop, a.layout.marginLeft);
    given.measuredOptionGiven = true;
  } else if (name == "--label-gaps") {
    parsePair(name, value(), a.layout.gapAcross, a.layout.gapDown);
    given.measuredOptionGiven = true;
  } else if (name == "--label-padding") {
    a.layout.padding = parseLength(name, value());
    given.paddingGiven = true;
  } else if (name == "--start-label") {
    a.layout.startLabel = parseCount(name, value(), 9999);
  } else if (name == "--offset") {
    // The only pair that may be negative, since an offset can shift either way.
    parsePair(name, value(), a.info.offsetX, a.info.offsetY, true);
  } else if (name == "--scale") {
    const std::string v = value();
    char* end = nullptr;
    const double f = std::strtod(v.c_str(), &end);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused.
    if (end == v.c_str() || *end != '\0' || !(f >= 0.5 && f <= 2)) {
      throw PdfUsage("--scale needs a factor from 0.5 to 2, such as 0.98, not '" + v + "'");
    }
    a.info.scale = f;
  } else if (name == "--duplex") {
    a.layout.duplex = true;
  } else if (name == "--header") {
    a.header = value();
  } else if (name == "--footer") {
    a.footer = value();
  } else if (name == "--alignment-test") {
    a.alignmentTest = true;
  } else if (name == "--cut") {
    a.layout.cut = true;
  } else if (name == "--barcode") {
    a.codes.push_back(parseBarcode(value()));
  } else if (name == "--image") {
    a.images.push_back(parseImage(value()));
  } else if (name == "--dpi") {
    a.dpi = parseCount(name, value(), 4800);
    // parseCount has no lower bound but 1, so the printer's minimum is tested here, after the
    // value is stored.
    if (a.dpi < 72) throw PdfUsage("--dpi needs a printer's dots an inch, 72 to 4800");
  } else {
    return false;
  }
  return true;
}

// A variable that is unset, empty or not an absolute path is passed over. With neither usable the
// result is empty, which readPdfSettingsFile takes as no settings.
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
  std::string bytes;
  if (!readSmallFile(path, kMostSettingsBytes, bytes)) return;  // no settings: the defaults
  size_t begin = 0;
  for (int number = 1; begin < bytes.size(); ++number) {
    size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(begin, end - begin);
    // A last line without a newline has `end` at the size, so `begin` goes one past it and the
    // loop ends.
    begin = end + 1;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // Here # begins a comment anywhere in the line, so a value cannot contain one. Without a #,
    // find gives npos and substr keeps the whole line.
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw PdfUsage(where + "not \"name = value\"");
    const std::string name = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    static const char* const kSettings[] = {"paper", "margins", "offset", "scale", "duplex"};
    if (std::find(std::begin(kSettings), std::end(kSettings), name) == std::end(kSettings)) {
      throw PdfUsage(where + "no setting '" + name + "' (paper, margins, offset, scale, duplex)");
    }
    // --duplex is a flag that can only switch duplex on, so the setting's yes or no is decided
    // here and does not reach applyPdfOption.
    if (name == "duplex") {
      if (value == "yes" || value == "true" || value == "1") {
        a.layout.duplex = true;
      } else if (value == "no" || value == "false" || value == "0") {
        a.layout.duplex = false;
      } else {
        throw PdfUsage(where + "duplex is yes or no, not '" + value + "'");
      }
      continue;
    }
    // applyPdfOption stores the paper's name unchecked, so an empty one has to be caught here. The
    // remaining settings are numbers, whose parsers refuse an empty text.
    if (name == "paper" && value.empty()) throw PdfUsage(where + "paper needs a paper's name");
    try {
      // The result can be ignored: a name in kSettings is a known option once the dashes are
      // added.
      applyPdfOption(a, "--" + name, [&] { return value; });
    } catch (const PdfUsage& u) {
      throw PdfUsage(where + u.what());
    }
  }
}

// A dot counts as the extension's only when it comes after the last slash: a.b/LETTER has none and
// becomes a.b/LETTER.PDL. Whatever extension there is gets replaced, and its first letter decides
// the case, so letter.frm gives letter.pdl.
std::string layoutFileFor(const std::string& formFile) {
  const size_t dot = formFile.rfind('.');
  const size_t slash = formFile.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return formFile + ".PDL";
  const std::string ext = formFile.substr(dot + 1);
  const bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext[0]));
  return formFile.substr(0, dot + 1) + (lower ? "pdl" : "PDL");
}

std::vector<std::pair<std::string, std::string>> readLayoutFile(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> options;
  std::string bytes;
  if (!readSmallFile(path, kMostSettingsBytes, bytes)) return options;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::vector<PdfOptionName> known = pdfOptionNames();
  // Serves for checking alone and is dropped at the end; the caller gets the pairs and applies
  // them to its own settings.
  PdfSettings check;  // each option checked as it is read, to name its line
  size_t begin = 0;
  for (int number = 1; begin < bytes.size(); ++number) {
    size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = trimmed(bytes.substr(begin, end - begin));
    begin = end + 1;
    // Unlike in the settings file, # counts only at the line's start, so a header's text may
    // contain one.
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // The name ends at the first blank or equals sign, whichever comes first. A line with neither
    // is a name with an empty value, as a flag has.
    const size_t cut = line.find_first_of(" \t=");
    std::string name = line.substr(0, cut);
    std::string value = cut == std::string::npos ? "" : trimmed(line.substr(cut + 1));
    // One pair of matching quotes is taken off after trimming, which lets a value keep blanks at
    // its ends. The length test keeps a lone quote from matching itself.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    const auto option = std::find_if(known.begin(), known.end(),
                                     [&](const PdfOptionName& o) { return o.name == name; });
    if (!name.starts_with("--") || option == known.end() || name == "--alignment-test") {
      throw PdfUsage(where + "no layout option '" + name + "'");
    }
    // Both checks are needed here: applyPdfOption would accept an empty header, and it never looks
    // at the value of a flag.
    if (option->takesValue && value.empty()) throw PdfUsage(where + name + " needs a value");
    if (!option->takesValue && !value.empty()) throw PdfUsage(where + name + " takes no value");
    // The value starts with the file's name, so the folder can go in front of the whole: in
    // forms/LETTER.PDL, logo.png@1,1,8x4 becomes forms/logo.png@1,1,8x4.
    if (name == "--image" && !value.empty() && value[0] != '/') value = folder + value;
    try {
      applyPdfOption(check, name, [&] { return value; });
    } catch (const PdfUsage& u) {
      throw PdfUsage(where + u.what());
    }
    options.emplace_back(name, value);
  }
  return options;
}

SmallFileRead readSmallRegularFile(const std::string& path, size_t most, std::string& bytes,
                                   int& error) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return error == ENOENT || error == ENOTDIR ? SmallFileRead::Missing : SmallFileRead::OpenFailed;
  }
  struct stat st {};
  SmallFileRead result = SmallFileRead::Read;
  // The type and size are asked of the open descriptor, not the path, so they belong to the very
  // file that is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    result = SmallFileRead::NotRegular;
  else if (static_cast<unsigned long long>(st.st_size) > most)
    result = SmallFileRead::TooLarge;
  if (result == SmallFileRead::Read) {
    // The size found by fstat is the most that is read: what a growing file gains afterwards is
    // left out, and if it shrinks, read returns 0 early and the resize drops the unused zeros.
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  }
  ::close(fd);
  return result;
}

}  // namespace tabulon::pdf
