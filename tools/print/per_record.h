// One document per record: the file names of --split, files written whole,
// and the command of --each with the record's values in its environment.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "platform/replace_file.h"

namespace tabulon::print {

// A piece of a --split pattern: literal text, a field's value, or the
// record's position in the run ({#}, {#:4} zero-padded to 4).
struct SplitPiece {
  std::string text;
  int field = 0;
  bool position = false;
  int width = 0;
};

// A --split pattern, one list of pieces per part between "/".
struct SplitPattern {
  std::vector<std::vector<SplitPiece>> parts;
  std::vector<int> fields;  // the fields it names, in order, once each
};

// Parses PATTERN; `field` finds a field by name or number (0: none). The
// message of what is wrong, or empty.
std::string parseSplitPattern(std::string_view pattern, const FieldCatalog& catalog,
                              SplitPattern& out);

// The value of a field as names and the environment take it: trimmed, in
// UTF-8, without NUL bytes.
std::string fieldText(const DataRecord& record, int field);

// The file name of a record. A value is made safe: an empty one is "_", "/"
// and control characters become "_"; a part of the name that holds a value
// and begins with "." or "-" begins with "_" instead, and one longer than the
// file system takes is cut (its text after the last value kept).
std::string splitName(const SplitPattern& pattern, const DataRecord& record, long long position);

// The names given out in a run: one given before gets "-2", "-3"... before
// its extension.
struct SplitNames {
  std::set<std::string> used;
  long long renamed = 0;
  std::string take(const std::string& name);
};

// The split files of a run, each written whole or not at all as every file
// of the program is (platform/replace_file.h), put in place in batches at
// one sync a batch: a batch of thousands of files, or a second's worth.
// Folders on their way are made.
class SplitFiles {
 public:
  SplitFiles() = default;
  ~SplitFiles() { abandon(); }
  SplitFiles(const SplitFiles&) = delete;
  SplitFiles& operator=(const SplitFiles&) = delete;
  // 0 or the errno, `failedPath` naming the file; a file that fails is
  // removed, those written before stay to be put in place.
  int write(const std::string& path, std::string_view bytes);
  // The files written so far take their names: also when the run fails
  // later, so that --from-record goes on after them.
  int commit();
  // The files not yet in place are removed.
  void abandon() noexcept;
  std::string failedPath;

 private:
  std::vector<ReplaceFile> pending_;
  std::chrono::steady_clock::time_point batchStart_;
  std::set<std::string> folders_;
};

// A field name as a part of an environment variable's name: letters (in
// upper case) and digits as they are, anything else "_".
std::string variableName(std::string_view fieldName);

// The environment of --each for a record: TABULON_RECORD, then
// TABULON_FIELD_<NAME> and TABULON_FIELD_<n> for every field, and
// TABULON_FILE when the record has a split file.
std::vector<std::string> eachEnvironment(const FieldCatalog& catalog, const DataRecord& record,
                                         long long position, const std::string& file);

// Runs /bin/sh -c COMMAND with `input` on its standard input and `env` added
// to this program's environment; its wait status, or -1 when it could not
// be started.
int runEach(const std::string& command, std::string_view input,
            const std::vector<std::string>& env);

}  // namespace tabulon::print
