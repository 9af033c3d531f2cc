// A data set and a form letter of the size of a large mailing, for the
// benchmark: 8 fields, a live index in record order and a 66-line letter.
#pragma once

#include <filesystem>

namespace tabulon::bench {

// Writes BENCH.HDR, BENCH.DTA and BENCH.INX with `records` records. Some
// records have no company and some no street, so their address lines are
// dropped by the merge.
void writeBenchDataSet(const std::filesystem::path& dir, int records);

// Writes LETTER.FRM: 66 lines (no end marker) with 13 field references.
void writeBenchLetter(const std::filesystem::path& dir);

}  // namespace tabulon::bench
