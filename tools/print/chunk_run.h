// The plain run of a print file to a file on disk, in chunks: the records
// are read from the mapped files and merged straight into a chunk, which is
// written whole when the file reaches the next multiple of its size.
#pragma once

#include <string>

#include "datafiles/data_files.h"
#include "datafiles/index_walk.h"
#include "output/merge_plan.h"
#include "output/record_selection.h"
#include "tools/print/print_options.h"
#include "tools/print/print_output.h"
#include "tools/print/print_run.h"

namespace tabulon::print {

// What the run in chunks reads from: the files open, `record` laid out for
// the data file.
struct ChunkInput {
  const std::string& dataName;
  const std::string& indexName;
  DataFile& data;
  const DataRecord& record;
  IndexFile& index;
  const IndexWalk& walk;
  const FieldCatalog& catalog;
  const SelectionCriteria& selection;
  const JobMerge& merge;
};

// Whether the run is to be done in chunks, not record by record (output
// that takes each step, per-record work, a --limit or injected faults).
bool runsInChunks(const PrintOptions& options, const Output& out);

// The run, with the same output and counts as the run record by record;
// failures are thrown as there, in the order of the index. The entries
// read from the index before its end (or the failure).
long long runInChunks(const PrintOptions& options, const ChunkInput& in, Output& out,
                      RunCounts& counts);

}  // namespace tabulon::print
