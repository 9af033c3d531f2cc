// Replacing a file whole, for the program and every tool alike. The new
// bytes go to a hidden file (".tabulon-" and six characters) beside the
// target, marked as ours, locked and registered for the terminating
// signals' clean-up, and take the target's name only once complete; any
// failure removes it and leaves the old file as it was. A target that is no regular file (a
// device, a FIFO, a link to a descriptor such as /dev/stdout) is written
// straight to, never renamed over.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

inline constexpr char kHiddenPrefix[] = ".tabulon-";
// How many files may be being replaced at a time: a pending file holds no
// descriptor of its own (those of its directory are shared), so this is the
// size of a table, not of the open-file limit.
inline constexpr int kMaxReplacing = 8192;
// The journal of a set being swapped (replaceFileSet), one per directory.
inline constexpr char kSwapJournalName[] = ".tabulon-swap";
// How long a DirectoryLock waits for another process to let go of it.
inline constexpr int kLockWaitSeconds = 5;

// The one sync rule. The user's own work (a form, a data set's files) is
// synced to the disk before it takes its name, and its directory after, so
// that after a crash the name holds the old bytes or the new ones. A file
// made from them (a print file, a printer stream, a CSV, a PDF, a file per
// record) is not: it too takes its name only when whole, so every failure
// of a run leaves the old file, but a crash of the machine may lose it, and
// the run makes it again. Syncing those would cost more than writing them.
enum class FileKind { Work, Made };

struct ReplaceFile {
  int fd = -1;
  FileKind kind = FileKind::Made;
  std::string path;      // the target, as given
  std::string tempPath;  // where the bytes go meanwhile; empty: straight to the target
  int entry = -1;        // its row in the table the signal handler reads
  mode_t mode = 0;       // the permissions it takes with the target's name
  bool unnamed = false;  // made without a name: takes the target's when closed
  bool direct() const { return tempPath.empty() && !unnamed; }
};

// Opens `path` to be written. A regular file or a new name gets a hidden
// temporary in its directory: with the old file's permissions and group
// when one is replaced (that of `modeFrom` when given, another spelling of
// it), as the umask says when new. Never set-user-ID, set-group-ID or
// sticky; the old group only where this process may give it, and when it
// may not, that group's permissions no more than the others had.
// Left-overs of killed runs in that directory are removed first. 0 or the errno: EISDIR for a
// directory, EACCES for a file that may not be written, EMFILE when too many are being written.
// `linkWhenClosed`: a new file of kind Made is made without a name
// (O_TMPFILE, where the file system has it) and takes its name in
// closeReplace, whole: a kill leaves nothing of it, and it needs no row,
// lock, mark or rename.
int beginReplace(const std::string& path, ReplaceFile& out, const std::string& modeFrom = {},
                 FileKind kind = FileKind::Made, bool linkWhenClosed = false);
// Many new files of kind Made written from several threads (a file per
// record), on the thread that registers temporaries: whether `path` may be
// made by writeUnnamed (on any thread); `unnamed` unset: it goes through
// beginReplace. `sweep`: its
// directory swept for left-overs as beginReplace sweeps it, which the
// caller asks for its first file there and once a minute after. 0 or the
// errno.
int prepareUnnamed(const std::string& path, bool sweep, bool& unnamed);
// `bytes` made a file without a name (O_TMPFILE) that takes the name `path`
// once whole, as beginReplace(..., linkWhenClosed), a write and closeReplace
// do for a new file. It registers nothing, so any thread may call it; a
// failure or a kill leaves nothing of it. 0 or the errno; EEXIST when the
// name is taken (beginReplace then replaces that file), EOPNOTSUPP when the
// file system makes no file without a name (beginReplace makes a named one).
int writeUnnamed(const std::string& path, std::string_view bytes);
// All bytes written: the temporary is closed (it keeps its row), synced
// first when it is Work; one made without a name takes its name first. 0 or the errno; a straight
// target is only closed. Unsynced only for commitReplaceBatch, which syncs.
int closeReplace(ReplaceFile& f, bool sync = true);
// Closes (if still open) and gives the temporary the target's name, then
// syncs the directory of Work. 0 or the errno; on a failure the temporary is
// gone.
int commitReplace(ReplaceFile& f);
// Many files written whole (a file per record) put in place at one sync
// rather than one each: the file systems of their Work temporaries are
// synced (syncfs), then each takes its name, then the directories of Work
// are synced (once each).
// The same guarantee as commitReplace for each. 0, or the errno with the
// file in `failedPath`; the files not yet in place are then removed.
// `files` is emptied.
int commitReplaceBatch(std::vector<ReplaceFile>& files, std::string& failedPath);
// Closes and removes the temporary: the old file stays. Never fails.
void abandonReplace(ReplaceFile& f) noexcept;

// Readers of a set of files that replaceFileSet swaps hold its directory's
// lock shared while they open them, so that they never open files of two
// generations. A directory that cannot be opened (no read permission) is
// not locked; a read-only one is. The lock is waited for at most
// kLockWaitSeconds. Taken, it first mends a swap that a kill left half done
// (see replaceFileSet), where the directory may be written, and tells it
// (tellSetRepairs).
class DirectoryLock {
 public:
  enum class State {
    Held,
    NotLocked,     // the directory could not be opened
    Busy,          // another process held the lock for the whole wait
    Stopped,       // a stop came while waiting (stopLockWaitsOn)
    HalfReplaced,  // a swap left half done that this process may not mend
  };
  DirectoryLock(const std::string& directory, bool exclusive);
  ~DirectoryLock() { release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  void release();
  State state() const { return state_; }
  // Whether the set's files may be read (or swapped): Held or NotLocked.
  bool usable() const { return state_ == State::Held || state_ == State::NotLocked; }

 private:
  bool waitFor(int operation);
  int fd_ = -1;
  State state_ = State::NotLocked;
};

// Several closed temporaries put in place at once: `news` take their paths
// and `olds` (existing files of the set under other spellings, or the same
// names) go, so that the directory holds either all the old files or all the
// new ones. A failure or a terminating signal puts the old ones back; a kill
// or a power cut leaves the journal (kSwapJournalName), by which the next
// DirectoryLock taken there completes the swap or undoes it. The swap holds
// the directory's lock exclusively. 0, or the errno with `path` and
// `settingAside` (the old file could not be linked aside) saying where it
// failed, `lock` when the directory's lock was not taken (then `path` is
// the directory); the old files are then in place.
struct SetFailure {
  int err = 0;
  std::string path;
  bool settingAside = false;
  DirectoryLock::State lock = DirectoryLock::State::Held;
};
SetFailure replaceFileSet(const std::vector<ReplaceFile*>& news,
                          const std::vector<std::string>& olds);
// Tests only: called after each step of replaceFileSet (from 1), so that a
// test can fail or interrupt it there.
extern std::function<void(int)> replaceSetStepHook;

// While `*flag` is set (by a signal handler) a wait for a directory lock
// ends at once; null: waits end only by their time.
void stopLockWaitsOn(const volatile std::sig_atomic_t* flag);
// Where the notes of mended swaps go: the folder as the lock was given it,
// and what was found and done; empty: nowhere.
void tellSetRepairs(std::function<void(const std::string& folder, const std::string& note)> tell);
// Tests only: the lock wait in seconds (kLockWaitSeconds).
extern double lockWaitSeconds;
// Tests only: forgets which directories were swept for left-overs.
void forgetSweptDirectories();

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
