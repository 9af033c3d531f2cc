// The print file's sink for the plain run to a file on disk: the records,
// read from the mapped files, are merged straight into a chunk, which is
// written whole when the file reaches the next multiple of its size.
#pragma once

#include <string>

#include "output/output_pipeline.h"
#include "tools/print/print_options.h"
#include "tools/print/print_output.h"
#include "tools/print/print_run.h"

namespace tabulon::print {

// Whether the run is to be done in chunks, not record by record (output
// that takes each step, per-record work, a --limit or injected faults).
bool runsInChunks(const PrintOptions& options, const Output& out);

// The run of the pipeline over `in`, with the same output and counts as the
// run record by record; failures are thrown as there, in the order of the
// index, with the names of the files. The entries read from the index
// before its end (or the failure).
long long runInChunks(const PrintOptions& options, RunInput& in, const std::string& dataName,
                      const std::string& indexName, Output& out, RunCounts& counts);

// The run in groups to a print file on disk, each group merged straight
// into a chunk, with the counts, stop and failures of the run in groups
// record by record (its failures thrown as the pipeline throws them). The
// entries read from the index.
long long runGroupsInChunks(const PrintOptions& options, RunInput& in, const GroupPlan& plan,
                            Output& out, RunCounts& counts);

}  // namespace tabulon::print
