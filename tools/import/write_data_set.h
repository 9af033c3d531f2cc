// The checked table on disk as one set of three files.
#pragma once

#include <string>
#include <vector>

#include "tools/common/data_set_path.h"
#include "tools/import/import_rows.h"

namespace tabulon::import {

// The files of an existing set that --force may replace; without it an
// existing set is refused.
std::vector<std::string> existingToReplace(const tools::DataSetPath& path, bool force);

// Writes BASE.HDR, BASE.DTA and BASE.INX beside temporary names and moves
// them into place only when all three are complete; nothing is left behind
// on failure. An existing set is refused unless `force`, and then replaced
// as a whole or not at all.
void writeDataSet(const tools::DataSetPath& path, const DataSetTable& table, bool force);

}  // namespace tabulon::import
