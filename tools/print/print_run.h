// The run of a tabulon-print job: the records read, selected, merged and
// written, with what it counted for the reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/field_references.h"
#include "output/record_selection.h"
#include "platform/replace_file.h"
#include "tools/print/job_input.h"
#include "tools/print/mail.h"
#include "tools/print/print_options.h"
#include "tools/print/print_output.h"

namespace tabulon::print {

// A record whose --each command failed: its position, key values and the
// command's status.
struct EachFailure {
  long long position;
  std::string keys;
  std::string status;
};

struct RunCounts {
  long long read = 0;
  long long printed = 0;
  // The records a whole run selects before --from-record: a resumed run
  // gives each record the place ({#}) a whole run gives it.
  long long placesBefore = 0;
  long long place() const { return placesBefore + printed + 1; }  // the record's in hand
  bool stopped = false;
  // The index entry in hand while the run is under way, else 0: the
  // --from-record that goes on after a failure.
  long long entry = 0;
  long long files = 0;     // split files written (or named, in a dry run)
  long long renamed = 0;   // of them, names given before that got "-2"...
  long long replaced = 0;  // files of an earlier run written over
  // With --group-by: the documents, one a group (`printed` counts their
  // records).
  bool grouped = false;
  long long groups = 0;
  long long groupsBefore = 0;  // as placesBefore, in groups
  long long groupPlace() const { return groupsBefore + groups + 1; }
  // With --page-numbers document: where each group's document begins in
  // the combined output.
  std::vector<long long> documentStarts;
  std::vector<EachFailure> failures;
  std::string failing = "the command of --each";  // what failed for them
  // A dry run: the first record's (group's) output and the first split
  // names.
  std::string firstOutput;
  std::vector<std::string> firstNames;
};

// The --each command failed and the job stops.
struct EachStopped {
  EachFailure failure;
};

// A record's file may not be written under its name: the job stops there.
struct RecordRefused {
  EachFailure failure;  // its status: why
};

// A stop signal came while the PDFs were drawn after the run: the records
// spooled before `next` are done.
struct PdfStopped {
  size_t next;
};

// What a record's command or message needs once its PDF is drawn after
// the run (--pdf with --each, --mail with --attach-pdf).
struct RecordLater {
  long long entry = 0;
  std::string keys;                // its key values, for a failure
  std::vector<std::string> env;    // --each: its environment but TABULON_FILE
  MailText mail;                   // --mail: its message's text,
  std::string pdfName;             // its PDF's name
  std::vector<std::string> files;  // and the files to attach
};

// With --pdf and --split or --each, or --mail and --attach-pdf: each
// record's own document, kept in a spool one after the other with its split
// name, to be drawn as a PDF of its own once the run is done (all in one
// job of the PDF module, which is much quicker than a job a record).
struct RecordSpool {
  int fd = -1;
  std::vector<long long> ends;  // where each record's document ends
  std::vector<std::string> names;
  std::vector<long long> positions;      // each record's place in the run
  std::vector<long long> entries;        // and its index entry
  std::vector<long long> printedBefore;  // the records printed before it
  size_t typedFolders = 0;               // of the split pattern
  std::vector<RecordLater> later;        // with --each or --mail, each record's

  // The documents go to the spool in blocks: flush() writes the last one,
  // before the spool is read.
  void add(const std::string& name, std::string_view document, long long position, long long entry);
  void flush();
  std::string block;
};

// What the run selects and merges: the form's references and the --where
// conditions.
struct RunPlan {
  ReferenceList references;
  SelectionCriteria selection;
};

// The run: the live index entries in order from --from-record, read,
// selected and merged by the output pipeline (output/output_pipeline.h) as
// the program's output run does it, and written by the job's sinks
// (print_sinks.h); with --split, --each and --mail also each record's own
// document (into `records` when it is to become a PDF).
class RecordMail;
void runJob(const PrintOptions& options, JobFiles& job, const RunPlan& plan, DirectoryLock& setLock,
            Output& out, RunCounts& counts, RecordSpool* records = nullptr,
            RecordMail* mail = nullptr);

}  // namespace tabulon::print
