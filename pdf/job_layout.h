// A PDF job's settings made a page geometry: the paper and the label stock
// looked up in the label database, the options checked together.
#pragma once

#include <optional>

#include "pdf/label_stock.h"
#include "pdf/page_layout.h"
#include "pdf/pdf_options.h"

namespace tabulon::pdf {

// The options checked together, the paper and the label stock looked up,
// SOURCE_DATE_EPOCH read, and the geometry resolved. `db` keeps the label
// database the layout points into. Throws PdfUsage, PdfRefusal or StockError.
Geometry resolvePdfLayout(PdfSettings& settings, const FontMetrics& font,
                          std::optional<LabelDatabase>& db);

}  // namespace tabulon::pdf
