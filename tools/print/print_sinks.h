// Where tabulon-print's run puts a merged record, one sink per destination:
// the printer stream and the blocks of a print file (the combined output),
// the record's own document, its split file (or its place in the PDF
// spool) and the --each command. print_run.cpp hands each record to those
// the job asks for; the run in chunks (chunk_run.h) is the print file's
// sink for the plain run to a file on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datafiles/data_files.h"
#include "output/group_merge.h"
#include "output/merge_plan.h"
#include "tools/print/job_input.h"
#include "tools/print/per_record.h"
#include "tools/print/print_options.h"
#include "tools/print/print_output.h"

namespace tabulon::print {

struct RunCounts;
struct RecordSpool;
struct EachFailure;

// A record's key values for a message: the fields of the split pattern, or
// else the first two fields.
std::string keyValues(const FieldCatalog& catalog, const SplitPattern& pattern,
                      const DataRecord& record);

// A record whose command or message failed: the job stops (EachStopped) or,
// with --keep-going, goes on with it counted.
void recordFailed(const PrintOptions& options, EachFailure failure, RunCounts& counts);

// Appends a merged record as the print file takes it, or in UTF-8 lines.
void appendMerged(const MergedRecord& merged, bool utf8, std::string& out);
// The same for a group's document, whose pages end with a form feed.
void appendDocument(const GroupDocument& document, bool utf8, std::string& out);

// The combined output to the printer: each line a printer step under the
// 80-column rule, a form feed after each record, emphasized print around
// the job.
struct PrinterStreamSink {
  Output& out;
  bool emphasized = false;
  bool formFeed = false;
  int column = 0;
  std::string step;
  long long written = 0;  // the stream's bytes so far

  void begin();
  void take(const MergedRecord& merged);
  // A group's lines, each page ended by a form feed.
  void take(const GroupDocument& document);
  void end();

 private:
  void send(std::string_view text, bool lineEnd, int location);
};

// The combined output as a print file or UTF-8 lines, gathered in the
// output's blocks; a print file that is no terminal ends with 0x1A.
struct BlockSink {
  Output& out;
  bool utf8 = false;
  long long written = 0;  // the output's bytes so far

  void take(const MergedRecord& merged) {
    const size_t before = out.buffer().size();
    appendMerged(merged, utf8, out.buffer());
    written += static_cast<long long>(out.buffer().size() - before);
    out.flushIfFull();
  }
  void take(const GroupDocument& document) {
    const size_t before = out.buffer().size();
    appendDocument(document, utf8, out.buffer());
    written += static_cast<long long>(out.buffer().size() - before);
    out.flushIfFull();
  }
  void end();
};

// A record's own document: a whole printer stream or print file.
struct RecordDocument {
  bool printer = false;
  bool utf8 = false;
  bool emphasized = false;
  bool formFeed = false;
  std::string bytes;

  void make(const MergedRecord& merged);
  void make(const GroupDocument& document);

 private:
  void add(std::string_view text, bool lineEnd, int& column);
  std::string step_;
};

// --split: each record's document to a file of its own, named by the
// pattern (or, with --pdf, to the spool its PDF is drawn from; in a dry
// run only named). The files written whole take their names however the
// run ends (commit).
struct SplitSink {
  SplitSink(const PrintOptions& options, const JobFiles& job, RecordSpool* records);

  // The file of the record (or group) of index entry `entry`, the
  // `position`-th of the run, written; its name. A name that may not be
  // written stops the job there (RecordRefused).
  std::string take(const std::string& document, const DataRecord& record, long long entry,
                   long long position, RunCounts& counts);
  void commit();
  long long replaced() const { return files_.replaced; }

  SplitPattern pattern;
  SplitNames names;

 private:
  const PrintOptions& options_;
  const JobFiles& job_;
  RecordSpool* records_;
  SplitFiles files_;
};

class RecordMail;

// --mail: the record's message made and, unless it goes to a split file or
// the run is dry, handed to sendmail. A failure stops the job (EachStopped)
// or, with --keep-going, is counted.
struct MailSink {
  enum Result { Made, Failed, Stopped };
  MailSink(const PrintOptions& options, const JobFiles& job, const SplitPattern& pattern,
           RecordMail* mail)
      : options_(options), job_(job), pattern_(pattern), mail_(mail) {}
  bool wanted() const { return mail_ != nullptr; }

  // The record's message into `message`, made: Failed when it could not be
  // (counted, the record is done), Stopped when a stop signal ended the
  // sending.
  Result make(const std::string& document, const DataRecord& record, long long entry,
              RunCounts& counts, std::string& message);
  Result send(const std::string& message, const DataRecord& record, long long entry,
              RunCounts& counts);

 private:
  void failed(std::string status, const DataRecord& record, long long entry, RunCounts& counts);
  const PrintOptions& options_;
  const JobFiles& job_;
  const SplitPattern& pattern_;
  RecordMail* mail_;
};

// A record whose PDF is drawn after the run (RecordSpool): its document
// spooled under its split name (or none), with what its --each command or
// --mail message needs then. A mail form that gives no message is a
// failure of the record here already.
struct LaterSink {
  LaterSink(const PrintOptions& options, const JobFiles& job, const SplitPattern& pattern,
            RecordSpool* records, RecordMail* mail);
  bool wanted() const { return records_ != nullptr; }
  // `position`: its place in the run ({#}).
  void take(const std::string& document, const DataRecord& record, long long entry,
            long long position, const std::string& file, RunCounts& counts);

 private:
  const PrintOptions& options_;
  const JobFiles& job_;
  const SplitPattern& pattern_;
  RecordSpool* records_;
  RecordMail* mail_;
};

// The work of a record spooled by LaterSink, done once its PDF is drawn:
// the PDF to its split file, to the --each command (in TABULON_FILE, its
// split file or a temporary one, and on its standard input), or attached
// to the --mail message, which is sent or written to the split file.
// Failures as in the run; a stop signal that ends a command or a sending is
// PdfStopped at that record.
class LaterWork {
 public:
  LaterWork(const PrintOptions& options, const RecordSpool& records, SplitFiles& files,
            RecordMail* mail, RunCounts& counts);
  void done(size_t d, const std::string& pdf);
  // The files on their way made and all put in place; the first that
  // failed thrown, the counts at its record.
  void settle();

 private:
  // The counts as they stand at record d: its resume hint.
  void at(size_t d);
  void failed(size_t d, std::string status);
  void write(size_t d, const std::string& bytes);
  const PrintOptions& options_;
  const RecordSpool& records_;
  SplitFiles& files_;
  RecordMail* mail_;
  RunCounts& counts_;
};

// --each: the command run on each record's document, the record's values
// in its environment. A failure stops the job (EachStopped) or, with
// --keep-going, is counted.
struct EachSink {
  // Fields that give one variable name refuse the job.
  EachSink(const PrintOptions& options, const JobFiles& job, const SplitPattern& pattern);

  // False when a stop signal ended the command: the record in hand is done
  // again by the run that goes on.
  // `groupSize` above 0: the record is a group's first, of that many.
  bool take(const std::string& document, const DataRecord& record, long long entry,
            const std::string& file, RunCounts& counts, long long groupSize = 0);

 private:
  const PrintOptions& options_;
  const JobFiles& job_;
  const SplitPattern& pattern_;
};

}  // namespace tabulon::print
