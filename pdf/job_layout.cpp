/*
 * Turns a PDF job's settings into a page geometry and loads its images. resolvePdfLayout checks
 * the options against each other, finds the paper and then the label stock, has the geometry
 * resolved, and last checks what depends on the page's size. addJobArt comes after it, since it
 * reads the geometry stored in the job. JobPreparation may do the slow set-up earlier on two
 * threads; the label data they leave is read only after a join.
 */
#include "pdf/job_layout.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pdf/pdf_render.h"
#include "platform/thread_without_signals.h"

namespace tabulon::pdf {

namespace {

// The form in which paper names are compared: "No. 10" becomes "no10" and "US Letter" "usletter".
// Hyphens stay, because the orientation suffixes and the "us-" of an id are matched with them.
std::string simplified(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '.' || c == '#' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Letter and A4 are known without the database; the other sizes come from
// it. Envelopes lie on their side, as a printer takes them.
void resolvePaper(const std::string& given, LayoutOptions& layout) {
  std::string name = simplified(given);
  bool landscape = false, portrait = false;
  for (const char* suffix : {"-landscape", "-portrait"}) {
    const std::string s = suffix;
    // The name must be longer than the suffix, so a bare "-landscape" is looked up as a name and
    // not cut to nothing.
    if (name.size() > s.size() && name.ends_with(s)) {
      name.resize(name.size() - s.size());
      (s == "-landscape" ? landscape : portrait) = true;
    }
  }
  double width = 0, height = 0;
  if (name == "letter" || name == "usletter") {
    width = kLetterWidth;
    height = kLetterHeight;
  } else if (name == "a4") {
    width = kA4Width;
    height = kA4Height;
  } else {
    // "#10" arrives here as "10", its hash already dropped; all three become the id that the
    // search and kEnvelopes use.
    if (name == "no10" || name == "10" || name == "com10") name = "number10";
    const std::vector<PaperSize> papers = loadPaperSizes(labelDatabaseFolder());
    if (papers.empty()) {
      throw PdfUsage("--paper " + given +
                     ": only letter and a4 are known without the label database (install the "
                     "Debian package glabels-data)");
    }
    // The first match wins. "legal" also finds an id "US-Legal", and a name matches without its
    // closing "envelope".
    for (const PaperSize& p : papers) {
      const std::string id = simplified(p.id);
      if (id == name || simplified(p.name) == name || id == "us-" + name ||
          simplified(p.name) == name + "envelope") {
        width = p.width;
        height = p.height;
        static const char* const kEnvelopes[] = {"number10", "monarch", "c5", "c6", "dl"};
        for (const char* e : kEnvelopes)
          if (id == e && !portrait) landscape = true;
        break;
      }
    }
    // Still 0 means no match, since loadPaperSizes leaves out sizes that are not above 0.
    if (width == 0) {
      std::string known = "letter, a4";
      for (const PaperSize& p : papers)
        known += ", " + p.id;
      throw PdfUsage("no paper '" + given + "'; known: " + known);
    }
  }
  // Swaps only when the sheet does not lie as wanted: 297 x 684 with landscape set becomes 684 x
  // 297, while a size stored as 684 x 297 stays. Without landscape, a size stored wider than high
  // is turned upright.
  if (landscape != (width > height)) std::swap(width, height);
  layout.paperWidth = width;
  layout.paperHeight = height;
}

// Returns -1 when the variable is unset or empty; negative values are refused, so -1 cannot be a
// date that was given.
long long sourceDateEpoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  // strtoll tells an overflow through errno but does not reset it on success, so an old value
  // would look like a failure.
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || n < 0) {
    throw PdfUsage("SOURCE_DATE_EPOCH must be seconds since 1970, not '" + std::string(text) + "'");
  }
  return n;
}

}  // namespace

// Both threads must end before the members go: the stock thread writes db_ and failure_, and
// destroying a std::thread that is still joinable terminates the process.
JobPreparation::~JobPreparation() {
  fontsReady();
  stockReady();
}

void JobPreparation::start(const PdfSettings& s) {
  try {
    fonts_ = threadWithoutSignals([] { prepareLibraries(); });
    if (!s.labels.empty()) {
      // Set before the thread starts, which reads both without a lock.
      folder_ = labelDatabaseFolder();
      name_ = s.labels;
      stock_ = threadWithoutSignals([this] {
        // An exception leaving a thread's function would end the process, so it is kept for
        // takeStock to throw on the caller's thread.
        try {
          db_ = loadLabelDatabaseFor(folder_, name_);
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    }
  } catch (const std::system_error&) {
    // No thread: the job does it all itself, as without a preparation.
    name_.clear();
  }
}

// Not joinable before start or after a join, so this and stockReady may be called early or
// repeatedly.
void JobPreparation::fontsReady() {
  if (fonts_.joinable()) fonts_.join();
}

void JobPreparation::stockReady() {
  if (stock_.joinable()) stock_.join();
}

bool JobPreparation::takeStock(const std::string& folder, const std::string& name,
                               std::optional<LabelDatabase>& db) {
  stockReady();
  // An empty name_ means nothing was prepared, or no thread could be started; the caller then
  // loads the database itself. The job's own options may also have named another stock.
  if (stockTaken_ || name_.empty() || folder != folder_ || name != name_) return false;
  // Set before the rethrow and the move, so a later call returns false instead of handing out a
  // moved-from database.
  stockTaken_ = true;
  if (failure_) std::rethrow_exception(failure_);
  db = std::move(db_);
  return true;
}

Geometry resolvePdfLayout(PdfSettings& s, const FontMetrics& font, std::optional<LabelDatabase>& db,
                          JobPreparation* prepared) {
  if (!s.measuredGiven && s.measuredOptionGiven) {
    throw PdfUsage("the --label-... options are for a sheet measured by hand (--labels CxR)");
  }
  if (s.labelsGiven && s.linesGiven) throw PdfUsage("--lines-per-page does not go with --labels");
  if (!s.labelsGiven && s.layout.startLabel != 1) throw PdfUsage("--start-label needs --labels");
  // The label database is read on one thread at a time (the paper's sizes
  // are in it too).
  if (prepared != nullptr) prepared->stockReady();
  resolvePaper(s.paper, s.layout);
  if (!s.labels.empty()) {
    const std::string folder = labelDatabaseFolder();
    if (prepared == nullptr || !prepared->takeStock(folder, s.labels, db))
      db = loadLabelDatabaseFor(folder, s.labels);
    // Points into db, so it is taken once db is filled; replacing or destroying db afterwards
    // leaves it dangling.
    s.layout.stock = &findLabelStock(*db, s.labels);
  }
  s.layout.headerLine = !s.header.empty();
  s.layout.footerLine = !s.footer.empty();
  s.info.date = sourceDateEpoch();
  // Emptied first, so that resolving the same settings again does not double the areas.
  s.layout.codeAreas.clear();
  for (const CodeSpec& c : s.codes)
    s.layout.codeAreas.push_back(c.area);
  s.layout.imageAreas.clear();
  for (const ImageSpec& i : s.images)
    s.layout.imageAreas.push_back({.area = i.area, .firstPageOnly = i.firstPageOnly});
  std::string error;
  const Geometry g = resolveGeometry(s.layout, font, error);
  // Tested before the text alone, which would turn this refusal into a PdfUsage.
  if (g.tooBig) throw PdfRefusal(error);
  if (!error.empty()) throw PdfUsage(error);
  if (std::abs(s.info.offsetX) >= g.pageWidth || std::abs(s.info.offsetY) >= g.pageHeight) {
    throw PdfUsage("--offset moves everything off the paper (" +
                   std::to_string(static_cast<int>(g.pageWidth)) + " x " +
                   std::to_string(static_cast<int>(g.pageHeight)) + " pt)");
  }
  const std::string grid = g.labels ? "a label's " : "a page's ";
  auto inside = [&](const GridArea& a, const std::string& option, const std::string& given) {
    if (a.line + a.height - 1 > g.cellLines || a.column + a.width - 1 > g.cellColumns) {
      throw PdfUsage(option + " " + given + ": the area reaches past " + grid +
                     std::to_string(g.cellLines) + " lines of " + std::to_string(g.cellColumns) +
                     " columns");
    }
  };
  for (const CodeSpec& c : s.codes)
    inside(c.area, "--barcode", c.given);
  for (const ImageSpec& i : s.images)
    inside(i.area, "--image", i.given);
  return g;
}

// The job's geometry must be set before this: an image's box is its area times the pitch, so 20
// columns at a pitch of 7.2 are 144 wide. Images keep the order of the settings.
void addJobArt(const PdfSettings& s, PdfJob& job) {
  job.codes = s.codes;
  job.dpi = s.dpi;
  job.images.clear();
  for (const ImageSpec& i : s.images) {
    job.images.push_back(encodeImage(loadImage(i.file, i.area.width * job.geometry.pitchX,
                                               i.area.height * job.geometry.pitchY, s.dpi)));
  }
}

}  // namespace tabulon::pdf
