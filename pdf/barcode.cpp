#include "pdf/barcode.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pdf/drawing_libraries.h"
#include "pdf/pdf_options.h"

namespace tabulon::pdf {

namespace {

struct SymbolFree {
  void operator()(zint_symbol* s) const { zintCalls().destroy(s); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolFree>;

int symbologyOf(const std::string& type) {
  static const std::pair<const char*, int> kTypes[] = {{"code128", BARCODE_CODE128},
                                                       {"code39", BARCODE_CODE39},
                                                       {"ean13", BARCODE_EANX},
                                                       {"ean8", BARCODE_EANX},
                                                       {"upca", BARCODE_UPCA},
                                                       {"itf14", BARCODE_ITF14},
                                                       {"qr", BARCODE_QRCODE},
                                                       {"datamatrix", BARCODE_DATAMATRIX},
                                                       {"pdf417", BARCODE_PDF417},
                                                       {"aztec", BARCODE_AZTEC},
                                                       {"usps-imb", BARCODE_USPS_IMAIL},
                                                       {"rm4scc", BARCODE_RM4SCC},
                                                       {"kix", BARCODE_KIX}};
  for (const auto& [name, id] : kTypes)
    if (type == name) return id;
  return 0;
}

// The check digit of the GS1 codes (EAN, UPC, ITF-14): weights 3 and 1
// from the right.
char gs1CheckDigit(std::string_view digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[digits.size() - 1 - i] - '0';
    sum += i % 2 == 0 ? 3 * d : d;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The digits of a GS1 code as zint takes them: without the check digit
// when the text has it (which must be right), refused when it is neither
// length.
bool gs1Digits(const std::string& type, std::string& data, std::string& reason) {
  size_t length = 0;
  if (type == "ean13") length = 12;
  if (type == "ean8") length = 7;
  if (type == "upca") length = 11;
  if (type == "itf14") length = 13;
  if (length == 0) return true;
  if (!std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    reason = "an " + type + " holds digits only";
    return false;
  }
  if (data.size() != length && data.size() != length + 1) {
    reason = "an " + type + " has " + std::to_string(length) + " digits and its check digit, not " +
             std::to_string(data.size()) + " digits";
    return false;
  }
  if (data.size() == length + 1) {
    const char want = gs1CheckDigit(std::string_view(data).substr(0, length));
    if (data.back() != want) {
      reason =
          std::string("the check digit is ") + data.back() + ", the digits before it give " + want;
      return false;
    }
    data.resize(length);  // zint adds it again
  }
  return true;
}

// zint's message without its number ("Error 275: ").
std::string zintReason(const zint_symbol& s) {
  std::string text = s.errtxt;
  if (text.starts_with("Error ") || text.starts_with("Warning ")) {
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) text = text.substr(colon + 2);
  }
  return text.empty() ? "the code cannot be made" : text;
}

// The quiet zone zint's BARCODE_QUIET_ZONES gives a matrix code, in
// modules on every side; -1: not a matrix code of square modules.
int matrixQuietZone(int symbology) {
  switch (symbology) {
    case BARCODE_QRCODE:
      return 4;
    case BARCODE_DATAMATRIX:
      return 1;
    case BARCODE_AZTEC:
      return 0;
    default:
      return -1;
  }
}

// One symbol for the process, cleared for each code: a symbol is 30 KB,
// made and freed for every label otherwise.
zint_symbol* theSymbol() {
  static Symbol symbol(zintCalls().create());
  return symbol.get();
}

// Encodes into the process's symbol, with zint's vector output unless
// `vector` is false (a matrix code is drawn from its modules).
zint_symbol* encode(const CodeSpec& code, int symbology, const std::string& data, float height,
                    bool vector, std::string& reason) {
  zint_symbol* symbol = theSymbol();
  if (symbol == nullptr) {
    reason = "out of memory";
    return nullptr;
  }
  zintCalls().clear(symbol);
  zint_symbol& s = *symbol;
  s.symbology = symbology;
  s.input_mode = UNICODE_MODE;
  s.output_options = BARCODE_QUIET_ZONES;
  s.show_hrt = code.text ? 1 : 0;
  s.height = height;
  s.option_1 = s.option_2 = s.option_3 = 0;
  // QR codes are made with error correction M unless asked otherwise.
  if (symbology == BARCODE_QRCODE) {
    s.option_1 = 1 + static_cast<int>(std::string_view("LMQH").find(
                         code.correction != 0 ? code.correction : 'M'));
    // One mask (the checkerboard) rather than zint's trial of all eight:
    // any mask is a valid code, the trial took 90% of a label job's time,
    // and zbarimg read every code of the tests with each mask alike.
    s.option_3 = (0 + 1) << 8;
  }
  const int status = zintCalls().encode(&s, reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()));
  if (status >= ZINT_ERROR) {
    reason = zintReason(s);
    return nullptr;
  }
  if (vector && (zintCalls().bufferVector(&s, 0) >= ZINT_ERROR || s.vector == nullptr)) {
    reason = zintReason(s);
    return nullptr;
  }
  return symbol;
}

bool dark(const zint_symbol& s, int row, int column) {
  return (s.encoded_data[row][column / 8] >> (column % 8) & 1) != 0;
}

// A matrix code's dark modules as rectangles: the runs of each row, a run
// that repeats in the rows below it taken together with them.
void matrixCells(const zint_symbol& s, std::vector<int>& out) {
  struct Open {
    int begin, end, top;
  };
  std::vector<Open> open, next;
  auto close = [&](const Open& o, int bottom) {
    out.insert(out.end(), {o.begin, o.top, o.end - o.begin, bottom - o.top});
  };
  for (int row = 0; row <= s.rows; ++row) {
    next.clear();
    size_t k = 0;  // the open runs are in column order
    for (int c = 0; row < s.rows && c < s.width;) {
      if (!dark(s, row, c)) {
        ++c;
        continue;
      }
      int e = c;
      while (e < s.width && dark(s, row, e))
        ++e;
      while (k < open.size() && open[k].begin < c)
        close(open[k++], row);
      if (k < open.size() && open[k].begin == c && open[k].end == e) {
        next.push_back(open[k++]);
      } else {
        next.push_back({c, e, row});
      }
      c = e;
    }
    while (k < open.size())
      close(open[k++], row);
    open.swap(next);
  }
}

}  // namespace

bool drawBarcode(const CodeSpec& code, std::string_view text, double x, double y, double width,
                 double height, int dpi, Shapes& out, std::string& reason) {
  const int symbology = symbologyOf(code.type);
  if (symbology == 0) {
    reason = "no such code";
    return false;
  }
  std::string data(text);
  if (!gs1Digits(code.type, data, reason)) return false;
  const int quiet = matrixQuietZone(symbology);
  zint_symbol* symbol = encode(code, symbology, data, 0, quiet < 0, reason);
  if (symbol == nullptr) return false;
  // zint's vector units: two to a module.
  const double dot = 72.0 / dpi;
  double across = quiet < 0 ? symbol->vector->width / 2.0 : symbol->width + 2.0 * quiet;
  double down = quiet < 0 ? symbol->vector->height / 2.0 : symbol->rows + 2.0 * quiet;
  const bool linear = isLinearBarcode(code.type);
  const double perModule = linear ? width / across : std::min(width / across, height / down);
  const int dots = static_cast<int>(std::floor(perModule / dot + 1e-9));
  if (dots < 1) {
    const int holds =
        static_cast<int>(std::floor((linear ? width : std::min(width, height)) / dot));
    reason = "too long for its area: the code is " + std::to_string(std::lround(across)) + " by " +
             std::to_string(std::lround(down)) + " modules, the area holds " +
             std::to_string(holds) + " dots of " + std::to_string(dpi) + " dpi";
    return false;
  }
  // Printers of 600 and 1200 dpi also print (and viewers render) at 300:
  // modules and their origin on that coarser grid where the code keeps at
  // least one of its dots, so that the code is as sharp there.
  const int grid = dpi % 300 == 0 && dots >= dpi / 300 ? dpi / 300 : 1;
  const int whole = dots / grid * grid;
  const double module = whole * dot;
  if (linear) {
    // The bars fill the area's height: what is not bars (the text, a
    // bearer box) stays as zint has it.
    const double other = down - symbol->height;
    const double bars = height / module - other;
    if (bars < 1) {
      reason = "the area is too low for the code";
      return false;
    }
    symbol = encode(code, symbology, data, static_cast<float>(bars), true, reason);
    if (symbol == nullptr) return false;
    across = symbol->vector->width / 2;
    down = symbol->vector->height / 2;
  }
  const double f = module / 2;
  // Centred, on the printer's dots.
  const double step = grid * dot;
  const double ox = std::round((x + (width - across * module) / 2) / step) * step;
  const double oy = std::round((y + (height - down * module) / 2) / step) * step;
  if (quiet >= 0) {
    ModuleGrid& modules = out.grids.emplace_back();
    modules = {ox + quiet * module, oy + quiet * module, module, {}};
    matrixCells(*symbol, modules.cells);
    return true;
  }
  const zint_vector& v = *symbol->vector;
  for (const zint_vector_rect* r = v.rectangles; r != nullptr; r = r->next) {
    if (r->colour > 0 && r->colour != 7) continue;  // white or a colour: not ink
    out.rects.push_back({ox + r->x * f, oy + r->y * f, r->width * f, r->height * f});
  }
  for (const zint_vector_hexagon* h = v.hexagons; h != nullptr; h = h->next)
    out.hexagons.push_back({ox + h->x * f, oy + h->y * f, h->diameter * f, h->rotation});
  for (const zint_vector_circle* c = v.circles; c != nullptr; c = c->next)
    out.circles.push_back({ox + c->x * f, oy + c->y * f, c->diameter * f, c->colour != 0});
  for (const zint_vector_string* s = v.strings; s != nullptr; s = s->next) {
    out.texts.push_back({ox + s->x * f, oy + s->y * f, s->fsize * f, s->halign,
                         std::string(reinterpret_cast<const char*>(s->text))});
  }
  return true;
}

}  // namespace tabulon::pdf
