#include "pdf/label_stock.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "pdf/pdf_options.h"

namespace tabulon::pdf {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstall =
    "the label database is missing (install the Debian package glabels-data: "
    "apt-get install glabels-data)";

std::string lower(std::string_view s) {
  std::string out(s);
  // Going through unsigned char matters: tolower is undefined for negative values, which bytes
  // above 127 are where char is signed.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string attribute(xmlNode* node, const char* name) {
  // xmlGetProp hands over an allocated copy, so it is freed here once the string holds the text. A
  // missing attribute and an empty one both come back as an empty string.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// "2.625in", "12.7mm", "1.5cm", "36pt" or a bare number of points.
double length(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  // `end` stops right after the number, so the rest is the unit: "12.7mm" gives 12.7 and "mm",
  // hence 36 points. Text without a number gives 0, which the loaders treat as no size.
  const double n = std::strtod(text.c_str(), &end);
  const std::string unit = end;
  if (unit == "in") return n * 72;
  if (unit == "mm") return n * 72 / 25.4;
  if (unit == "cm") return n * 72 / 2.54;
  return n;
}

// The largest file of the database read (the largest the distribution
// ships is about 200 KB), the most labels a sheet holds, and the largest
// length: beyond them an entry is damaged, not a product.
constexpr size_t kMostFileBytes = 8 << 20;
constexpr int kMostLabels = 1000;
constexpr double kMostLength = 100 * 72;

// A regular file of at most kMostFileBytes, whole; false for anything else
// (a FIFO or a device is never waited on).
bool readRegularFile(const fs::path& file, std::string& bytes) {
  int error = 0;
  return readSmallRegularFile(file.string(), kMostFileBytes, bytes, error) == SmallFileRead::Read;
}

// The folder's template files (or its paper sizes' file), in order.
std::vector<fs::path> databaseFiles(const std::string& folder, bool templates) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const bool isTemplates = name.size() > 14 && name.ends_with("-templates.xml");
    if (templates ? isTemplates : name == "paper-sizes.xml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The document parsed; `use` sees its root element. A damaged file costs
// its own entries only.
template <typename Use>
void parseFile(const std::string& bytes, const fs::path& file, Use use) {
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), file.c_str(), nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                  XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
  if (doc == nullptr) return;
  use(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
}

// Each document of the folder, parsed.
template <typename Use>
void forEachFile(const std::string& folder, bool templates, Use use) {
  std::string bytes;
  for (const fs::path& file : databaseFiles(folder, templates)) {
    if (readRegularFile(file, bytes)) parseFile(bytes, file, use);
  }
}

std::vector<PaperSize> readPapers(const std::string& folder) {
  std::vector<PaperSize> papers;
  forEachFile(folder, false, [&](xmlNode* root) {
    for (xmlNode* n = root ? root->children : nullptr; n != nullptr; n = n->next) {
      if (!named(n, "Paper-size")) continue;
      PaperSize p{attribute(n, "id"), attribute(n, "_name"), length(attribute(n, "width")),
                  length(attribute(n, "height"))};
      if (p.name.empty()) p.name = p.id;
      if (p.width > 0 && p.height > 0 && p.width <= kMostLength && p.height <= kMostLength)
        papers.push_back(p);
    }
  });
  return papers;
}

void readLabel(xmlNode* label, LabelStock& s) {
  const std::string element(reinterpret_cast<const char*>(label->name));
  s.shape = element.substr(6);  // after "Label-"
  s.width = length(attribute(label, "width"));
  s.height = length(attribute(label, "height"));
  s.round = length(attribute(label, "round"));
  if (s.shape == "round" || s.shape == "cd") {
    s.width = s.height = 2 * length(attribute(label, "radius"));
  }
  for (xmlNode* n = label->children; n != nullptr; n = n->next) {
    if (named(n, "Markup-margin")) s.margin = length(attribute(n, "size"));
    if (named(n, "Layout")) {
      LabelLayout l;
      l.nx = std::clamp(std::atoi(attribute(n, "nx").c_str()), 1, kMostLabels + 1);
      l.ny = std::clamp(std::atoi(attribute(n, "ny").c_str()), 1, kMostLabels + 1);
      l.x0 = length(attribute(n, "x0"));
      l.y0 = length(attribute(n, "y0"));
      l.dx = length(attribute(n, "dx"));
      l.dy = length(attribute(n, "dy"));
      s.layouts.push_back(l);
    }
  }
}

// Sizes within bounds, and a sheet of at most kMostLabels labels.
bool sane(const LabelStock& s) {
  auto within = [](double v) { return v >= 0 && v <= kMostLength; };
  if (!(s.paperWidth > 0 && s.paperHeight > 0 && within(s.paperWidth) && within(s.paperHeight)))
    return false;
  if (!within(s.width) || !within(s.height) || !within(s.margin) || s.layouts.empty()) return false;
  long long labels = 0;
  for (const LabelLayout& l : s.layouts) {
    labels += static_cast<long long>(l.nx) * l.ny;
    for (double v : {l.x0, l.y0, l.dx, l.dy})
      if (!within(v)) return false;
  }
  return labels <= kMostLabels;
}

// `word` must already be in lower case. The full name is searched too, so that a word with a
// space, such as "avery 51", can span brand and part.
bool holdsWord(const LabelStock& s, const std::string& word) {
  auto has = [&](const std::string& text) { return lower(text).find(word) != std::string::npos; };
  if (has(s.brand) || has(s.part) || has(s.description) || has(s.name())) return true;
  return std::any_of(s.equivalents.begin(), s.equivalents.end(), has);
}

std::string number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", value);
  return buf;
}

}  // namespace

int LabelStock::count() const {
  int n = 0;
  for (const LabelLayout& l : layouts)
    n += l.nx * l.ny;
  return n;
}

std::string labelDatabaseFolder() {
  const char* env = std::getenv("TABULON_LABEL_TEMPLATES");
  if (env != nullptr && *env != '\0') return env;
  return "/usr/share/libglabels-3.0/templates";
}

std::vector<PaperSize> loadPaperSizes(const std::string& folder) {
  return readPapers(folder);
}

namespace {

// One template file's entries, in its order.
struct FileEntries {
  std::vector<LabelStock> stock;
  // Equivalent parts name a product of their brand, perhaps in another
  // file: "brand part" of the product (lower case), and the equivalent part.
  std::vector<std::pair<std::string, std::string>> equivalents;
  // Of each equivalent part (lower case): the part it names.
  std::vector<std::pair<std::string, std::string>> links;
};

using PaperIndex = std::map<std::string, const PaperSize*>;

PaperIndex indexPapers(const std::vector<PaperSize>& papers) {
  PaperIndex byId;
  for (const PaperSize& p : papers)
    byId[p.id] = &p;
  return byId;
}

void readTemplates(xmlNode* root, const PaperIndex& paperById, FileEntries& out) {
  for (xmlNode* t = root ? root->children : nullptr; t != nullptr; t = t->next) {
    if (!named(t, "Template")) continue;
    const std::string brand = attribute(t, "brand"), part = attribute(t, "part");
    if (brand.empty() || part.empty()) continue;
    const std::string equiv = attribute(t, "equiv");
    if (!equiv.empty()) {
      out.equivalents.emplace_back(lower(brand + " " + equiv), part);
      out.links.emplace_back(lower(part), lower(equiv));
      continue;
    }
    LabelStock s;
    s.brand = brand;
    s.part = part;
    s.description = attribute(t, "_description");
    const std::string size = attribute(t, "size");
    if (auto p = paperById.find(size); p != paperById.end()) {
      s.paper = p->second->name;
      s.paperWidth = p->second->width;
      s.paperHeight = p->second->height;
    } else {
      s.paper = size;
      s.paperWidth = length(attribute(t, "width"));
      s.paperHeight = length(attribute(t, "height"));
    }
    for (xmlNode* n = t->children; n != nullptr; n = n->next) {
      if (n->type == XML_ELEMENT_NODE &&
          xmlStrncmp(n->name, reinterpret_cast<const xmlChar*>("Label-"), 6) == 0) {
        readLabel(n, s);
        break;  // one kind of label a sheet
      }
    }
    if (sane(s)) out.stock.push_back(std::move(s));
  }
}

void checkFolder(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw StockError(std::string(kInstall) + "; looked in " + folder);
}

// The database of the files' entries, in the files' order.
LabelDatabase assemble(std::vector<PaperSize> papers, std::vector<FileEntries>& files,
                       const std::string& folder) {
  LabelDatabase db;
  db.papers = std::move(papers);
  for (FileEntries& f : files)
    for (LabelStock& s : f.stock)
      db.stock.push_back(std::move(s));
  if (db.stock.empty()) throw StockError(std::string(kInstall) + "; nothing found in " + folder);
  std::map<std::string, LabelStock*> byName;
  for (LabelStock& s : db.stock)
    byName[lower(s.name())] = &s;
  for (const FileEntries& f : files)
    for (const auto& [target, part] : f.equivalents) {
      if (auto s = byName.find(target); s != byName.end()) s->second->equivalents.push_back(part);
    }
  return db;
}

// The file in lower case (ASCII: the names searched are).
std::string searchable(const std::string& bytes) {
  std::string out(bytes);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
  }
  return out;
}

// What a file holding `part` as an attribute's value holds as text: its
// last word (the blanks in a value may be tabs or line ends in the file).
// Empty when it has none.
std::string_view searchKey(std::string_view part) {
  const size_t end = part.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  const size_t space = part.find_last_of(' ', end);
  const size_t begin = space == std::string_view::npos ? 0 : space + 1;
  return part.substr(begin, end + 1 - begin);
}

}  // namespace

LabelDatabase loadLabelDatabase(const std::string& folder) {
  checkFolder(folder);
  std::vector<PaperSize> papers = readPapers(folder);
  const PaperIndex paperById = indexPapers(papers);
  std::vector<FileEntries> files;
  forEachFile(folder, true,
              [&](xmlNode* root) { readTemplates(root, paperById, files.emplace_back()); });
  return assemble(std::move(papers), files, folder);
}

LabelDatabase loadLabelDatabaseFor(const std::string& folder, std::string_view name) {
  checkFolder(folder);
  const std::string wanted = lower(name);
  // A name with a character markup could stand for, or beyond ASCII (a
  // file may be in another encoding), is looked up in the whole database.
  const bool plain = !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && std::string_view("&<>\"'").find(c) == std::string_view::npos;
  });
  if (!plain) return loadLabelDatabase(folder);

  // What findLabelStock compares with the name is a part (or an equivalent
  // part): the name whole or what follows one of its spaces. The product an
  // equivalent part names, and the other equivalents of a product, are in
  // the files holding the product's part. So the files are taken that hold
  // one of these parts as text, until no file adds another.
  std::vector<std::string> needles{wanted};
  for (size_t at = wanted.find(' '); at != std::string::npos; at = wanted.find(' ', at + 1)) {
    const std::string part = wanted.substr(at + 1);
    if (!part.empty() && std::find(needles.begin(), needles.end(), part) == needles.end())
      needles.push_back(part);
  }
  // Those the name can be; an equivalent part among them adds the part it
  // names.
  const size_t parts = needles.size();
  const std::vector<fs::path> paths = databaseFiles(folder, true);
  std::vector<std::string> text(paths.size());
  std::vector<bool> readable(paths.size()), taken(paths.size());
  std::vector<std::string> bytes(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    readable[i] = readRegularFile(paths[i], bytes[i]);
    if (!readable[i]) continue;
    text[i] = searchable(bytes[i]);
    // Character references and entities can spell any name: parsed always.
    taken[i] =
        text[i].find("&#") != std::string::npos || text[i].find("<!entity") != std::string::npos;
  }
  std::vector<PaperSize> papers = readPapers(folder);
  const PaperIndex paperById = indexPapers(papers);
  std::vector<FileEntries> entries(paths.size());
  std::vector<bool> parsed(paths.size());
  for (size_t searched = 0;;) {
    for (; searched < needles.size(); ++searched)
      for (size_t i = 0; i < paths.size(); ++i)
        if (readable[i] && !taken[i]) {
          const std::string_view key = searchKey(needles[searched]);
          taken[i] = key.empty() || text[i].find(key) != std::string::npos;
        }
    bool more = false;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!taken[i] || parsed[i]) continue;
      parsed[i] = true;
      parseFile(bytes[i], paths[i],
                [&](xmlNode* root) { readTemplates(root, paperById, entries[i]); });
      for (const auto& [part, target] : entries[i].links) {
        if (std::find(needles.begin(), needles.begin() + parts, part) != needles.begin() + parts &&
            std::find(needles.begin(), needles.end(), target) == needles.end()) {
          needles.push_back(target);
          more = true;
        }
      }
    }
    if (!more) break;
  }
  std::vector<FileEntries> files;
  bool whole = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (parsed[i]) files.push_back(std::move(entries[i]));
    whole = whole && (parsed[i] || !readable[i]);
  }
  if (whole) return assemble(std::move(papers), files, folder);
  // A name found in no file, or more than one product, is told as the
  // whole database tells it.
  try {
    LabelDatabase db = assemble(std::move(papers), files, folder);
    findLabelStock(db, name);
    return db;
  } catch (const StockError&) {
    return loadLabelDatabase(folder);
  }
}

const LabelStock& findLabelStock(const LabelDatabase& db, std::string_view name) {
  const std::string wanted = lower(name);
  std::vector<const LabelStock*> found;
  auto add = [&](const LabelStock& s) {
    // Compared by address, so a product matching through both its part and an equivalent counts
    // once and is not reported as ambiguous.
    if (std::find(found.begin(), found.end(), &s) == found.end()) found.push_back(&s);
  };
  // Brand and part, or brand and an equivalent part.
  for (const LabelStock& s : db.stock) {
    // An exact brand and part wins at once, even over equivalents already collected.
    if (lower(s.name()) == wanted) return s;
    for (const std::string& e : s.equivalents)
      if (lower(s.brand + " " + e) == wanted) add(s);
  }
  // A part number alone.
  if (found.empty()) {
    for (const LabelStock& s : db.stock) {
      if (lower(s.part) == wanted) add(s);
      for (const std::string& e : s.equivalents)
        if (lower(e) == wanted) add(s);
    }
  }
  if (found.size() == 1) return *found.front();
  const std::string quoted = "'" + std::string(name) + "'";
  if (found.empty()) {
    throw StockError("no label stock " + quoted + " in the database (see --list-labels " + quoted +
                     ")");
  }
  std::string names;
  for (size_t i = 0; i < found.size() && i < 6; ++i)
    names += (i ? ", " : "") + found[i]->name();
  if (found.size() > 6) names += ", ...";
  throw StockError(quoted + " is more than one label stock (" + names + "): name the brand too");
}

std::vector<const LabelStock*> matchLabelStock(const LabelDatabase& db,
                                               const std::vector<std::string>& words) {
  std::vector<const LabelStock*> out;
  for (const LabelStock& s : db.stock) {
    // Starts true, so an empty word list keeps each product.
    bool all = true;
    for (const std::string& w : words)
      all = all && holdsWord(s, lower(w));
    if (all) out.push_back(&s);
  }
  return out;
}

std::string describeStock(const LabelStock& s) {
  // Inches on the American papers, millimetres elsewhere.
  const bool inches = s.paper.rfind("US", 0) == 0 || s.paper.find('#') != std::string::npos;
  // Points per unit shown: a width of 189 points prints as 2.625 in, one of 180 points as 63.5 mm.
  const double unit = inches ? 72 : 72 / 25.4;
  std::string text =
      number(s.width / unit) + " x " + number(s.height / unit) + (inches ? " in" : " mm");
  if (s.shape != "rectangle") text += " " + s.shape;
  std::string layout;
  for (const LabelLayout& l : s.layouts)
    layout += (layout.empty() ? "" : " + ") + std::to_string(l.nx) + " x " + std::to_string(l.ny);
  return text + ", " + layout + " on " + s.paper;
}

}  // namespace tabulon::pdf
