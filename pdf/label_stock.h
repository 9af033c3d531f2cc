// Label stock and paper sizes from the distribution's database of label
// templates (Debian package glabels-data): XML files with each product's
// label size, margin, layout on the sheet and paper, read with libxml2.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::pdf {

struct StockError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Lengths in points (72 an inch).
struct PaperSize {
  std::string id;    // "US-Letter", "A4", "dl"
  std::string name;  // "US Letter", "DL"
  double width = 0, height = 0;
};

// One block of equal labels on the sheet: nx across, ny down, the first at
// (x0, y0) from the sheet's top left, each next one dx across and dy down.
struct LabelLayout {
  int nx = 1, ny = 1;
  double x0 = 0, y0 = 0, dx = 0, dy = 0;
};

struct LabelStock {
  std::string brand, part, description;
  std::string shape;  // "rectangle", "round", "ellipse" or "cd"
  std::string paper;  // the paper's name, as the sheet's database names it
  double paperWidth = 0, paperHeight = 0;
  double width = 0, height = 0, round = 0;
  double margin = 0;  // the markup margin: text keeps this far from the edge
  std::vector<LabelLayout> layouts;
  std::vector<std::string> equivalents;  // other parts of the same stock

  std::string name() const { return brand + " " + part; }
  int count() const;
};

struct LabelDatabase {
  std::vector<LabelStock> stock;  // one entry per product with geometry
  std::vector<PaperSize> papers;
};

// The database's folder: $TABULON_LABEL_TEMPLATES, or where Debian puts it.
std::string labelDatabaseFolder();
// Reads every template file of the folder; throws StockError naming the
// package to install when the folder is missing.
LabelDatabase loadLabelDatabase(const std::string& folder);
// The database of the template files that can hold what findLabelStock
// finds for `name` (the product, its equivalent parts), which it finds
// there as in the whole database: a small part of it for most names. A
// name found nowhere or more than once gets the whole database, so that
// findLabelStock tells it alike.
LabelDatabase loadLabelDatabaseFor(const std::string& folder, std::string_view name);
// Only the paper sizes; none when the database is missing.
std::vector<PaperSize> loadPaperSizes(const std::string& folder);

// "Avery 5160", "avery 8160" (an equivalent part) or "5160" alone when only
// one brand has that part. Throws StockError when nothing or more than one
// product matches.
const LabelStock& findLabelStock(const LabelDatabase& db, std::string_view name);
// The products whose brand, part, description or equivalents hold every
// word (any case); all of them when there are no words.
std::vector<const LabelStock*> matchLabelStock(const LabelDatabase& db,
                                               const std::vector<std::string>& words);
// "2.625 x 1 in, 3 x 10 on US Letter"
std::string describeStock(const LabelStock& stock);

}  // namespace tabulon::pdf
