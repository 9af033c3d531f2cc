// A PDF job's settings made a page geometry: the paper and the label stock
// looked up in the label database, the options checked together.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "pdf/label_stock.h"
#include "pdf/page_image.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_job.h"
#include "pdf/pdf_options.h"

namespace tabulon::pdf {

// What a job's set-up takes milliseconds for and the command line alone
// decides, begun on threads of its own while the caller reads and merges
// its records: fontconfig's set-up (the font's lookup then finds it done)
// and the database of the command line's label stock. The job takes what
// was done where it would have done it, so a failure comes at the same
// point with the same words. Joined at the latest when destroyed.
class JobPreparation {
 public:
  JobPreparation() = default;
  ~JobPreparation();
  JobPreparation(const JobPreparation&) = delete;
  JobPreparation& operator=(const JobPreparation&) = delete;

  // `settings` as the command line's options left them (the job's other
  // options come before them, so its stock is this one when it names one).
  void start(const PdfSettings& settings);
  // The set-up of fontconfig done; before the job's fonts are looked up.
  void fontsReady();
  // The stock's database read; before the job reads the database itself.
  void stockReady();
  // The stock's database read for `folder` and `name`, or why it could not
  // be (thrown); false when it was not prepared (or was taken already).
  bool takeStock(const std::string& folder, const std::string& name,
                 std::optional<LabelDatabase>& db);

 private:
  std::thread fonts_, stock_;
  std::string folder_, name_;
  std::optional<LabelDatabase> db_;
  std::exception_ptr failure_;
  bool stockTaken_ = false;
};

// The options checked together, the paper and the label stock looked up
// (taken from `prepared` when it read it), SOURCE_DATE_EPOCH read, and the
// geometry resolved. `db` keeps the label database the layout points into.
// Throws PdfUsage, PdfRefusal or StockError.
Geometry resolvePdfLayout(PdfSettings& settings, const FontMetrics& font,
                          std::optional<LabelDatabase>& db, JobPreparation* prepared = nullptr);

// The job's codes and images for the geometry: the codes' settings, and
// each image read and compressed once for all its documents. Throws
// RenderError for an image that cannot be read.
void addJobArt(const PdfSettings& settings, PdfJob& job);

}  // namespace tabulon::pdf
