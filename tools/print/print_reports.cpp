/*
 * Turns the counts and errors of a run into plain text on the stream the caller passes. Nothing is
 * kept between calls and the counts are only read, so the reports depend wholly on what runJob and
 * its sinks left in RunCounts. runJob copies the renamed and replaced totals and clears `entry`
 * near its end, so the summary and the dry run's report belong after it returns. Names, key values
 * and commands pass through terminalSafe, as they may hold bytes a terminal would act on.
 */
#include "tools/print/print_reports.h"

#include <algorithm>

#include "common/failure.h"
#include "tools/common/tool_messages.h"
#include "tools/print/mail.h"
#include "tools/print/print_output.h"

namespace tabulon::print {

void reportFailure(std::ostream& err, const std::string& message, std::string_view tail) {
  err << kProgram << ": " << tools::terminalSafe(message) << "\n";
  while (!tail.empty()) {
    const size_t nl = tail.find('\n');
    err << "  " << tools::terminalSafe(tail.substr(0, nl)) << "\n";
    // Without a last newline the whole rest goes: npos + 1 would wrap to 0, remove nothing and
    // loop forever. "a\nb" loses two characters, then one.
    tail.remove_prefix(nl == std::string_view::npos ? tail.size() : nl + 1);
  }
}

// Gives for example "x.dat: Error (error 5: reason)"; a code without words of its own still gets
// "Error", and an empty reason leaves out the colon.
std::string describe(const FileError& e) {
  std::string text = e.file + ": ";
  const std::string_view words = failureWords(e.code);
  text += words.empty() ? std::string_view("Error") : words;
  text += " (error " + std::to_string(e.code);
  if (!e.reason.empty()) text += ": " + e.reason;
  return text + ")";
}

namespace {

// " in N groups" for a run in groups.
std::string inGroups(const RunCounts& counts) {
  if (!counts.grouped) return {};
  return " in " + std::to_string(counts.groups) + (counts.groups == 1 ? " group" : " groups");
}

}  // namespace

// The sinks count a failed record in `printed` too, so failures are subtracted: 10 printed with 2
// failures reads "Printed 8". The cast keeps the subtraction signed.
void summarize(const RunCounts& counts, std::ostream& err) {
  // Records whose command or message failed were not done.
  err << "Printed " << counts.printed - static_cast<long long>(counts.failures.size()) << " of "
      << counts.read << " records" << inGroups(counts);
  if (!counts.failures.empty()) err << "; " << counts.failures.size() << " failed";
  err << (counts.stopped ? " before stopped." : ".") << "\n";
  if (counts.files > 0) {
    err << "Split into " << counts.files << " files";
    if (counts.renamed > 0) {
      err << "; " << counts.renamed << (counts.renamed == 1 ? " name was" : " names were")
          << " taken already and got -2, -3 and so on";
    }
    if (counts.replaced > 0) {
      err << "; " << counts.replaced
          << (counts.replaced == 1 ? " file was there and was" : " files were there and were")
          << " replaced";
    }
    err << ".\n";
  }
}

void resumeHint(const RunCounts& counts, std::ostream& err) {
  // `entry` is 0 after a run that reached its end. In a grouped run it is the first entry of the
  // group in hand, so resuming there repeats no finished group and splits none.
  if (counts.entry > 0 && counts.printed > 0) {
    err << kProgram << ": --from-record " << counts.entry << " goes on from the "
        << (counts.grouped ? "group" : "record") << " in hand\n";
  }
}

void reportEachFailure(const EachFailure& f, std::ostream& err) {
  err << "  record " << f.position;
  if (!f.keys.empty()) err << " (" << tools::terminalSafe(f.keys) << ")";
  err << ": " << f.status << "\n";
}

void reportEachFailures(const RunCounts& counts, std::ostream& err) {
  if (counts.failures.empty()) return;
  // `failing` names what failed, so the same heading serves commands and messages.
  err << kProgram << ": " << counts.failing << " failed for " << counts.failures.size()
      << (counts.failures.size() == 1 ? " record:\n" : " records:\n");
  for (const EachFailure& f : counts.failures)
    reportEachFailure(f, err);
}

void reportDryRun(const PrintOptions& options, const RunCounts& counts, std::ostream& err) {
  err << "Dry run, nothing written: " << counts.printed << " of " << counts.read << " records"
      << inGroups(counts) << " would be printed";
  if (options.fromRecord > 1) err << " from record " << options.fromRecord;
  err << ".\n";
  // `firstNames` holds just the first names, while `files` counts them all.
  if (!counts.firstNames.empty()) {
    err << "Split into " << counts.files << " files";
    if (counts.renamed > 0) {
      err << " (" << counts.renamed
          << (counts.renamed == 1 ? " name is taken already and gets"
                                  : " names are taken already and get")
          << " -2, -3 and so on)";
    }
    err << ", the first:\n";
    for (const std::string& name : counts.firstNames)
      err << "  " << tools::terminalSafe(name) << "\n";
  }
  if (!options.each.empty()) {
    err << (counts.grouped ? "Each group to: " : "Each record to: ")
        << tools::terminalSafe(options.each) << "\n";
  }
  if (!options.mail.empty()) {
    std::string command;
    // Joined with spaces for display only; nothing runs this string.
    for (const std::string& word : Mailer::sendmailCommand())
      command += (command.empty() ? "" : " ") + word;
    err << "Each record's message to: " << tools::terminalSafe(command) << "\n";
  }
  if (counts.printed > 0 && !options.mail.empty()) {
    err << "The first record's message:\n";
    for (std::string_view rest = counts.firstOutput; !rest.empty();) {
      const size_t nl = std::min(rest.find('\n'), rest.size());
      err << tools::terminalSafe(rest.substr(0, nl)) << "\n";
      rest.remove_prefix(std::min(nl + 1, rest.size()));
    }
  } else if (counts.printed > 0) {
    // As the screen shows it: no control byte of the data reaches a terminal.
    std::string shown;
    if (options.utf8) {
      shown = counts.firstOutput;
    } else {
      std::string_view bytes = counts.firstOutput;
      // Shortens the view alone, as the counts are const; a printer stream has no such byte to
      // drop.
      if (!options.printer) bytes.remove_suffix(1);  // the print file's end byte
      screenText(bytes, shown);
    }
    err << (counts.grouped ? "The first group's output:\n" : "The first record's output:\n")
        << shown;
    // Ends an unfinished last line, so that what is written next starts on its own.
    if (!shown.empty() && shown.back() != '\n') err << "\n";
  }
}

}  // namespace tabulon::print
