// A PDF job's settings made a page geometry: the paper and the label stock
// looked up in the label database, the options checked together.
#pragma once

#include <optional>

#include "pdf/label_stock.h"
#include "pdf/page_image.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_job.h"
#include "pdf/pdf_options.h"

namespace tabulon::pdf {

// The options checked together, the paper and the label stock looked up,
// SOURCE_DATE_EPOCH read, and the geometry resolved. `db` keeps the label
// database the layout points into. Throws PdfUsage, PdfRefusal or StockError.
Geometry resolvePdfLayout(PdfSettings& settings, const FontMetrics& font,
                          std::optional<LabelDatabase>& db);

// The job's codes and images for the geometry: the codes' settings, and
// each image read and compressed once for all its documents. Throws
// RenderError for an image that cannot be read.
void addJobArt(const PdfSettings& settings, PdfJob& job);

}  // namespace tabulon::pdf
