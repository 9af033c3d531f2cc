// What tabulon-print tells on standard error: the summary of a run, where
// a stopped run goes on, what a dry run found, and the failures.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "tools/print/job_errors.h"
#include "tools/print/print_options.h"
#include "tools/print/print_run.h"

namespace tabulon::print {

// A failure's message, then the lines a command wrote, indented.
void reportFailure(std::ostream& err, const std::string& message, std::string_view tail);

// A file error in words: the file, the program's words and code, the
// system's reason.
std::string describe(const FileError& e);

// The counts of a run, and the split files it wrote.
void summarize(const RunCounts& counts, std::ostream& err);

// Where a run that stopped goes on.
void resumeHint(const RunCounts& counts, std::ostream& err);

// A record whose --each command failed, on a line of its own.
void reportEachFailure(const EachFailure& f, std::ostream& err);

// The records whose --each command failed in a run that went on after them.
void reportEachFailures(const RunCounts& counts, std::ostream& err);

// What a dry run found: the counts, the split names, the first record.
void reportDryRun(const PrintOptions& options, const RunCounts& counts, std::ostream& err);

}  // namespace tabulon::print
