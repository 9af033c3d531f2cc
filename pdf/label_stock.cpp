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

namespace tabulon::pdf {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstall =
    "the label database is missing (install the Debian package glabels-data: "
    "apt-get install glabels-data)";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string attribute(xmlNode* node, const char* name) {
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
constexpr off_t kMostFileBytes = 8 << 20;
constexpr int kMostLabels = 1000;
constexpr double kMostLength = 100 * 72;

// A regular file of at most kMostFileBytes, whole; false for anything else
// (a FIFO or a device is never waited on).
bool readRegularFile(const fs::path& file, std::string& bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMostFileBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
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
  return ok;
}

// Each document of the folder, parsed; `use` sees its root element.
template <typename Use>
void forEachFile(const std::string& folder, bool templates, Use use) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const bool isTemplates = name.size() > 14 && name.ends_with("-templates.xml");
    if (templates ? isTemplates : name == "paper-sizes.xml") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string bytes;
  for (const fs::path& file : files) {
    if (!readRegularFile(file, bytes)) continue;
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), file.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
    if (doc == nullptr) continue;  // a damaged file costs its own entries only
    use(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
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

LabelDatabase loadLabelDatabase(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw StockError(std::string(kInstall) + "; looked in " + folder);
  LabelDatabase db;
  db.papers = readPapers(folder);
  std::map<std::string, const PaperSize*> paperById;
  for (const PaperSize& p : db.papers)
    paperById[p.id] = &p;
  // Equivalent parts name a product of their brand, perhaps in another file.
  std::vector<std::pair<std::string, std::string>> equivalents;  // "brand part", part
  forEachFile(folder, true, [&](xmlNode* root) {
    for (xmlNode* t = root ? root->children : nullptr; t != nullptr; t = t->next) {
      if (!named(t, "Template")) continue;
      const std::string brand = attribute(t, "brand"), part = attribute(t, "part");
      if (brand.empty() || part.empty()) continue;
      const std::string equiv = attribute(t, "equiv");
      if (!equiv.empty()) {
        equivalents.emplace_back(lower(brand + " " + equiv), part);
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
      if (sane(s)) db.stock.push_back(s);
    }
  });
  if (db.stock.empty()) throw StockError(std::string(kInstall) + "; nothing found in " + folder);
  std::map<std::string, LabelStock*> byName;
  for (LabelStock& s : db.stock)
    byName[lower(s.name())] = &s;
  for (const auto& [target, part] : equivalents) {
    if (auto s = byName.find(target); s != byName.end()) s->second->equivalents.push_back(part);
  }
  return db;
}

const LabelStock& findLabelStock(const LabelDatabase& db, std::string_view name) {
  const std::string wanted = lower(name);
  std::vector<const LabelStock*> found;
  auto add = [&](const LabelStock& s) {
    if (std::find(found.begin(), found.end(), &s) == found.end()) found.push_back(&s);
  };
  // Brand and part, or brand and an equivalent part.
  for (const LabelStock& s : db.stock) {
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
