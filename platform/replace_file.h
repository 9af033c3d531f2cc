// Replacing a file whole, for the program and every tool alike. The new
// bytes go to a hidden file (".tabulon-" and six characters) beside the
// target, locked and registered for the terminating signals' clean-up, and
// take the target's name only once complete; any failure removes it and
// leaves the old file as it was. A target that is no regular file (a
// device, a FIFO, a link to a descriptor such as /dev/stdout) is written
// straight to, never renamed over.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tabulon {

inline constexpr char kHiddenPrefix[] = ".tabulon-";
// How many files may be being replaced at a time: a pending file holds no
// descriptor of its own (those of its directory are shared), so this is the
// size of a table, not of the open-file limit.
inline constexpr int kMaxReplacing = 8192;

struct ReplaceFile {
  int fd = -1;
  std::string path;      // the target, as given
  std::string tempPath;  // where the bytes go meanwhile; empty: straight to the target
  int entry = -1;        // its row in the table the signal handler reads
  bool direct() const { return tempPath.empty(); }
};

// Opens `path` to be written. A regular file or a new name gets a hidden
// temporary in its directory: with the old file's mode and group when one
// is replaced (that of `modeFrom` when given, another spelling of it), as
// the umask says when new. Left-overs of killed runs in that directory are
// removed first. 0 or the errno: EISDIR for a directory, EACCES for a file
// that may not be written, EMFILE when too many are being written.
int beginReplace(const std::string& path, ReplaceFile& out, const std::string& modeFrom = {});
// All bytes written: the temporary is synced and closed (it keeps its row).
// 0 or the errno; a straight target is only closed. Unsynced only for
// commitReplaceBatch, which syncs.
int closeReplace(ReplaceFile& f, bool sync = true);
// Closes (if still open) and gives the temporary the target's name, then
// syncs the directory. 0 or the errno; on a failure the temporary is gone.
int commitReplace(ReplaceFile& f);
// Many files written whole (a file per record) put in place at one sync
// rather than one each: the file systems of their temporaries are synced
// (syncfs), then each takes its name, then their directories are synced
// (once each).
// The same guarantee as commitReplace for each. 0, or the errno with the
// file in `failedPath`; the files not yet in place are then removed.
// `files` is emptied.
int commitReplaceBatch(std::vector<ReplaceFile>& files, std::string& failedPath);
// Closes and removes the temporary: the old file stays. Never fails.
void abandonReplace(ReplaceFile& f) noexcept;

// Several closed temporaries put in place at once: `news` take their paths
// and `olds` (existing files of the set under other spellings, or the same
// names) go, so that the directory holds either all the old files or all the
// new ones, also when a terminating signal comes in between. The swap holds
// the directory's lock (lockDirectory) exclusively. 0, or the errno with
// `failedPath` and `settingAside` (the old file could not be linked aside)
// saying where it failed; the old files are then back.
struct SetFailure {
  int err = 0;
  std::string path;
  bool settingAside = false;
};
SetFailure replaceFileSet(const std::vector<ReplaceFile*>& news,
                          const std::vector<std::string>& olds);
// Tests only: called after each step of replaceFileSet (from 1), so that a
// test can fail or interrupt it there.
extern std::function<void(int)> replaceSetStepHook;

// Readers of a set of files that replaceFileSet swaps hold its directory's
// lock shared while they open them, so that they never open files of two
// generations. A directory that cannot be opened (no read permission) is
// not locked; a read-only one is.
class DirectoryLock {
 public:
  DirectoryLock(const std::string& directory, bool exclusive);
  ~DirectoryLock() { release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  void release();

 private:
  int fd_ = -1;
};

// A file kept open (outside the program's file numbers) so that its device
// and inode stay its own while it is held: whether a name still leads to it
// then tells whether the file was replaced since. replaceFileSet puts new
// files in place, so a data set's header held this way stands for the
// generation of the set that was read.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { release(); }
  HeldFile(HeldFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldFile& operator=(HeldFile&& other) noexcept;
  // Holds the file `path` names now; nothing when it cannot be opened.
  void hold(const std::string& path);
  void release();
  // Whether `path` names a file other than the one held: false when nothing
  // is held or no file has that name.
  bool replacedAt(const std::string& path) const;

 private:
  int fd_ = -1;
};

// Whether writing `output` would write one of `inputs`: the same file, or
// a name in the same directory that differs only in letter case (which the
// program's lookup could take for it).
bool namesOneOf(const std::string& output, const std::vector<std::string>& inputs);

// Removes the temporaries being written (and puts back a set being
// swapped), nothing else. Async-signal-safe: for the handlers of the
// terminating signals.
void removeTemporaryFiles();
// For the tools: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the
// temporaries and then end the process by the signal; SIGXFSZ is ignored,
// so that a file-size limit is a write failing with EFBIG.
void cleanUpOnTerminatingSignals();

}  // namespace tabulon
