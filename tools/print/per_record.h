// One document per record: the file names of --split, files written whole,
// and the command of --each with the record's values in its environment.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "platform/replace_file.h"

namespace tabulon::print {

// A piece of a --split pattern: literal text, a field's value, or the
// record's place in the selection ({#}, {#:4} zero-padded to 4).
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
  // The parts before the first that holds a value or a place: folders the
  // user typed, taken as they are (links followed); the rest are walked
  // without following any link.
  size_t typedFolders = 0;
};

// The widest {#:N}.
inline constexpr int kMaxPlaceWidth = 99;

// Parses PATTERN; `field` finds a field by name or number (0: none). The
// message of what is wrong, or empty.
std::string parseSplitPattern(std::string_view pattern, const FieldCatalog& catalog,
                              SplitPattern& out);

// The value of a field as names and the environment take it: trimmed, in
// UTF-8, without NUL bytes.
std::string fieldText(const DataRecord& record, int field);

// Where the walk of a split name's folders begins: its first `typedFolders`
// folders as the pattern typed them ("." or "/" when there are none); `at`
// is where the walk goes on in `path`.
std::string typedStart(const std::string& path, size_t typedFolders, size_t& at);

// The file name of a record. A value is made safe: an empty one is "_", "/"
// and control characters become "_"; a part of the name that holds a value
// and begins with "." or "-" begins with "_" instead, and one longer than the
// file system takes is cut (its text after the last value kept).
std::string splitName(const SplitPattern& pattern, const DataRecord& record, long long position);

// The names given out in a run: one given before gets "-2", "-3"... before
// its extension. A resumed run takes the names of the records before it
// first, so that every record gets the name a whole run gives it.
struct SplitNames {
  std::set<std::string> used;
  long long renamed = 0;
  std::string take(const std::string& name);
};

// Whether a file name is one of a data set's files or a form's (.HDR, .DTA,
// .INX, .FRM in any letter case), which no record's file may replace.
bool isDataSetOrFormName(std::string_view path);

// A record's file that may not be written where its name leads: the job
// stops at that record.
inline constexpr int kSplitRefused = -1;

// The split files of a run, each written whole or not at all as every file
// of the program is (platform/replace_file.h). A new file is made without a
// name and takes it once whole, on a writer thread when the run asked for
// them (writeInParallel): the names are checked and the folders walked here,
// in order, and a few threads make the files, as creating files is kernel
// work that spreads over processors. A file that replaces one, or one where
// the file system makes none without a name, is a named temporary written
// here and put in place in a batch at one sync a batch: a batch of
// thousands of files, or a second's worth, or the files of some dozens of
// folders (each folder with files waiting holds a descriptor). Folders on
// their way are made; those past the typed ones are walked one at a time
// without following a link.
class SplitFiles {
 public:
  SplitFiles();
  ~SplitFiles();
  SplitFiles(const SplitFiles&) = delete;
  SplitFiles& operator=(const SplitFiles&) = delete;
  // Files no record's file may replace (OUTPUT), beside every data set's
  // and form's file.
  void protect(const std::vector<std::string>& paths) { protected_ = paths; }
  // New files from here on are made by writer threads, when `files` are
  // to be written and the machine has processors to spare (a few files are
  // written here).
  void writeInParallel(size_t files);
  // `typedFolders`: the leading folders of `path` taken as they are; `tag`:
  // the caller's number for the file. 0 or the errno, `failedPath` and
  // `failedTag` naming the file: that of an earlier call whose file failed
  // on its thread meanwhile, or this one; kSplitRefused with `refusal`
  // saying why this name may not be written. A file that fails is removed;
  // those written before it are whole and stay, as do any after it that
  // were on their way.
  int write(const std::string& path, std::string_view bytes, size_t typedFolders = 0,
            long long tag = 0);
  // Whether `path` may be written, the folders on its way walked (and made
  // unless `make` is false): 0, an errno, or kSplitRefused with `refusal`.
  int check(const std::string& path, size_t typedFolders, bool make);
  // The files on their way written: 0, or the errno of the first (in the
  // order of write) that failed, named as by write.
  int settle();
  // The files written so far take their names: also when the run fails
  // later, so that --from-record goes on after them.
  int commit();
  // The files not yet in place are removed (those a thread is making are
  // finished first).
  void abandon() noexcept;
  std::string failedPath;
  long long failedTag = 0;
  std::string refusal;
  long long replaced = 0;  // files of an earlier run written over

 private:
  struct Writers;
  int walkFolders(const std::string& path, size_t typedFolders, bool make);
  // check's two halves: the name and its folders, then what is there.
  int checkName(const std::string& path, size_t typedFolders, bool make);
  int checkTarget(const std::string& path);
  int commitPending();
  int writeHere(const std::string& path, std::string_view bytes);
  // The files on their way that are made taken off, in order, waiting for
  // them while more than `keep` are on their way (or their bytes are many);
  // once one failed, for all: the first failure, named.
  int collect(size_t keep);
  std::vector<ReplaceFile> pending_;
  std::vector<long long> pendingTags_;  // the tag of each pending file
  long long tag_ = 0;                   // that of the file in hand
  std::set<std::string> pendingFolders_;
  std::chrono::steady_clock::time_point batchStart_;
  std::set<std::string> folders_;      // walked and found to be folders
  std::set<std::string> madeFolders_;  // and of those, made by the walk
  // The folders of new files made on the threads, when each was swept.
  std::map<std::string, std::chrono::steady_clock::time_point> swept_;
  std::vector<std::string> protected_;
  bool replacing_ = false;  // the file in hand is there already
  size_t writerCount_ = 0;  // asked for by writeInParallel
  bool lookFirst_ = false;  // names were found taken: each is looked at here
  std::unique_ptr<Writers> writers_;
};

// A field name as a part of an environment variable's name: letters (in
// upper case) and digits as they are, anything else "_".
std::string variableName(std::string_view fieldName);

// Fields whose names give one variable name (NAME and name, A B and A-B, a
// field named 2 and field 2): the message naming them, or empty. Such a
// job is refused, as the command would get one of the values only.
std::string variableClash(const FieldCatalog& catalog);

// The environment of --each for a record: TABULON_RECORD, then
// TABULON_FIELD_<NAME> and TABULON_FIELD_<n> for every field (once where a
// field is named by its own number), and TABULON_FILE when the record has
// a split file.
std::vector<std::string> eachEnvironment(const FieldCatalog& catalog, const DataRecord& record,
                                         long long position, const std::string& file);

// How a command of a record ended.
struct CommandEnd {
  int status = 0;        // its wait status
  bool started = false;  // false: it could not be started
  bool stopped = false;  // a stop signal came: it was ended
};

// Runs ARGV (the program found on PATH) with `input` on its standard input
// and this program's environment without the job's own TABULON_ variables,
// `env` added. The command is a process group of its own: a stop signal
// ends the group (SIGTERM, SIGKILL after a few seconds), and what it leaves
// running in its group is ended once it has exited.
CommandEnd runCommand(const std::vector<std::string>& argv, std::string_view input,
                      const std::vector<std::string>& env);

// /bin/sh -c COMMAND, as runCommand.
CommandEnd runEach(const std::string& command, std::string_view input,
                   const std::vector<std::string>& env);

}  // namespace tabulon::print
