#include "tools/print/per_record.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "platform/code_page.h"
#include "platform/thread_without_signals.h"
#include "platform/write_all.h"
#include "tools/print/print_job.h"
#include "tools/print/stop_signal.h"

extern char** environ;

namespace tabulon::print {

namespace {

// Room kept in a cut name for a "-N" of a name given out before.
constexpr size_t kRenameRoom = 8;

// Folders that may have files waiting in one batch: each holds a
// descriptor until the batch is put in place.
constexpr size_t kMaxPendingFolders = 64;

// Cuts UTF-8 text to at most `n` bytes without splitting a character.
void cutUtf8(std::string& text, size_t n) {
  // text[n] is the first byte to go. While it is a continuation byte, the cut moves back to the
  // start of its character: "aé" cut to 2 bytes becomes "a", as byte 2 is the second half of the
  // é.
  if (text.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  text.resize(n);
}

// A "/" in a value would start another folder, so it becomes "_", as control bytes do. Bytes from
// 128 on pass unchanged, which keeps UTF-8 characters whole.
void appendSafe(std::string& out, std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 32 || b == 127 || c == '/' ? '_' : c;
  }
}

}  // namespace

std::string parseSplitPattern(std::string_view pattern, const FieldCatalog& catalog,
                              SplitPattern& out) {
  out = {};
  out.parts.emplace_back();
  std::string literal;
  auto endLiteral = [&] {
    if (!literal.empty()) out.parts.back().push_back({literal, 0, false, 0});
    literal.clear();
  };
  for (size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '/') {
      endLiteral();
      out.parts.emplace_back();
      continue;
    }
    if (c != '{') {
      if (c == '}') return "a \"}\" without its \"{\"";
      literal += c;
      continue;
    }
    const size_t close = pattern.find('}', at);
    if (close == std::string_view::npos) return "a \"{\" without its \"}\"";
    const std::string_view name = pattern.substr(at + 1, close - at - 1);
    endLiteral();
    SplitPiece piece;
    if (name == "#" || name.rfind("#:", 0) == 0) {
      piece.position = true;
      if (name.size() > 2) {
        const std::string_view width = name.substr(2);
        if (width.size() > 2 || width.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(width)) < 1) {
          return "{" + std::string(name) + "}: a width of 1 to 99 digits after \"#:\"";
        }
        piece.width = std::stoi(std::string(width));
      }
    } else {
      piece.field = findField(catalog, trimmedView(name));
      if (piece.field == 0) return "{" + std::string(name) + "}: no such field";
      if (std::find(out.fields.begin(), out.fields.end(), piece.field) == out.fields.end())
        out.fields.push_back(piece.field);
    }
    out.parts.back().push_back(piece);
    at = close;
  }
  endLiteral();
  if (out.parts.back().empty()) return "ends with \"/\": no file name";
  if (const SplitPiece& end = out.parts.back().back(); end.field == 0 && !end.position &&
                                                       end.text.find('.') != std::string::npos &&
                                                       isDataSetOrFormName(end.text)) {
    return "its files would be named as a data set's or a form's (.HDR, .DTA, .INX, .FRM)";
  }
  while (out.typedFolders + 1 < out.parts.size() &&
         std::all_of(out.parts[out.typedFolders].begin(), out.parts[out.typedFolders].end(),
                     [](const SplitPiece& piece) { return piece.field == 0 && !piece.position; }))
    ++out.typedFolders;
  return {};
}

std::string fieldText(const DataRecord& record, int field) {
  std::string text = activeCodePage().toUtf8(trimmedView(record.value(field)));
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

std::string splitName(const SplitPattern& pattern, const DataRecord& record, long long position) {
  std::string name;
  for (size_t p = 0; p < pattern.parts.size(); ++p) {
    if (p > 0) name += '/';
    std::string part;
    size_t afterValue = 0;  // where the text after the last value begins
    bool valued = false;
    for (const SplitPiece& piece : pattern.parts[p]) {
      if (piece.field != 0) {
        const std::string value = fieldText(record, piece.field);
        appendSafe(part, value.empty() ? std::string_view("_") : std::string_view(value));
        valued = true;
        afterValue = part.size();
      } else if (piece.position) {
        const std::string digits = std::to_string(position);
        if (digits.size() < static_cast<size_t>(piece.width))
          part.append(static_cast<size_t>(piece.width) - digits.size(), '0');
        part += digits;
      } else {
        part += piece.text;
      }
    }
    if (valued) {
      if (part.empty()) part = "_";
      if (part[0] == '.' || part[0] == '-') part[0] = '_';
      if (part.size() > NAME_MAX - kRenameRoom) {
        std::string tail = part.substr(afterValue);
        cutUtf8(tail, (NAME_MAX - kRenameRoom) / 2);
        std::string head = part.substr(0, afterValue);
        cutUtf8(head, NAME_MAX - kRenameRoom - tail.size());
        part = head + tail;
      }
    }
    name += part;
  }
  return name;
}

// The second a/b.pdf becomes a/b-2.pdf, the next a/b-3.pdf. A numbered name may itself have been
// given out before, so the count goes on until one is new.
std::string SplitNames::take(const std::string& name) {
  if (used.insert(name).second) return name;
  ++renamed;
  const size_t slash = name.rfind('/');
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot in a folder's name, or one that begins the file's name, starts no extension: x.d/report
  // becomes x.d/report-2.
  if (dot == std::string::npos || dot <= begin) dot = name.size();
  for (long long n = 2;; ++n) {
    std::string other = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
    if (used.insert(other).second) return other;
  }
}

bool isDataSetOrFormName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  for (const char* kept : {"HDR", "DTA", "INX", "FRM"}) {
    if (extension.size() == 3 && ::strncasecmp(extension.data(), kept, 3) == 0) return true;
  }
  return false;
}

// The folders of `path` made where missing and checked to be folders: the
// first `typedFolders` as one path, as typed; each after it opened from the
// one before without following a link, so that no name a value gave (or a
// link someone put in the pattern's folders) leads out of them.
std::string typedStart(const std::string& path, size_t typedFolders, size_t& at) {
  at = 0;
  for (size_t k = 0; k < typedFolders; ++k)
    at = path.find('/', at) + 1;
  if (at == 0) {
    if (path[0] == '/') at = 1;
    return path[0] == '/' ? "/" : ".";
  }
  std::string typed = path.substr(0, at - 1);
  return typed.empty() ? "/" : typed;
}

int SplitFiles::walkFolders(const std::string& path, size_t typedFolders, bool make) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos) return 0;
  const std::string folder = last == 0 ? "/" : path.substr(0, last);
  if (folders_.count(folder) != 0) return 0;
  size_t at = 0;  // where the walk goes on in `path`
  const std::string typed = typedStart(path, typedFolders, at);
  int fd = ::open(typed.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && !make) return 0;  // it would be made
  bool made = false;                                 // the folder of the file is one this walk made
  if (fd < 0 && errno == ENOENT) {
    // The typed folders are made as typed.
    std::error_code ec;
    made = std::filesystem::create_directories(typed, ec);
    fd = ::open(typed.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  int err = 0;
  while (err == 0 && at <= last) {
    size_t end = path.find('/', at);
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    made = false;
    if (next < 0 && errno == ENOENT && make) {
      made = ::mkdirat(fd, name.c_str(), 0777) == 0;
      if (!made && errno != EEXIST) {
        err = errno;
        break;
      }
      next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      struct stat st;
      if (errno == ENOENT && !make) {
        ::close(fd);
        return 0;  // the rest would be made
      }
      if (errno == ENOENT) {
        err = ENOENT;
      } else if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode)) {
        refusal = path.substr(0, end) + " is a link, and links on a file's way are not followed";
        err = kSplitRefused;
      } else if (errno == ENOTDIR) {
        refusal = path.substr(0, end) + " is no folder";
        err = kSplitRefused;
      } else {
        err = errno;
      }
    }
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  if (err == 0) folders_.insert(folder);
  if (err == 0 && made) madeFolders_.insert(folder);
  return err;
}

int SplitFiles::check(const std::string& path, size_t typedFolders, bool make) {
  if (const int err = checkName(path, typedFolders, make); err != 0) return err;
  // A folder this run made holds no file but the run's own, whose names
  // are all its own (SplitNames): no lookup in it, which costs more as it
  // fills. A name taken meanwhile is still found as the file is written.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos &&
      madeFolders_.count(slash == 0 ? "/" : path.substr(0, slash)) != 0) {
    return 0;
  }
  return checkTarget(path);
}

int SplitFiles::checkName(const std::string& path, size_t typedFolders, bool make) {
  failedPath = path;
  refusal.clear();
  replacing_ = false;
  if (isDataSetOrFormName(path)) {
    refusal = path + " would be a data set's or a form's file";
    return kSplitRefused;
  }
  if (!protected_.empty() && namesOneOf(path, protected_)) {
    refusal = path + " is the job's OUTPUT";
    return kSplitRefused;
  }
  return walkFolders(path, typedFolders, make);
}

int SplitFiles::checkTarget(const std::string& path) {
  replacing_ = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) {
    refusal = path + " is a link, and a record's file replaces no link";
  } else if (!S_ISREG(st.st_mode)) {
    refusal = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is no regular file");
  } else {
    replacing_ = true;
    return 0;
  }
  return kSplitRefused;
}

// The threads that make new split files, and the files on their way, in
// the order they were written.
struct SplitFiles::Writers {
  struct File {
    std::string path;
    std::string bytes;
    long long tag = 0;
    int err = 0;
    bool done = false;  // under `mutex`, as is `err`
  };
  std::mutex mutex;
  std::condition_variable work;     // a file to make, or the end
  std::condition_variable written;  // a file made
  std::deque<File*> queue;          // not yet taken by a thread
  std::deque<std::unique_ptr<File>> onTheirWay;
  size_t bytesOnTheirWay = 0;
  size_t idle = 0;  // threads waiting for a file
  bool ending = false;
  std::vector<std::thread> threads;

  explicit Writers(size_t count) {
    // The signals stay with the calling thread, whose handlers stop the run
    // or clean up the temporaries it registers.
    try {
      while (threads.size() < count)
        threads.push_back(threadWithoutSignals([this] { run(); }));
    } catch (const std::system_error&) {
      // Fewer threads, or none: the files are then made by the caller.
    }
  }
  ~Writers() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ending = true;
    }
    work.notify_all();
    for (std::thread& t : threads)
      t.join();
  }
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [&] { return ending || !queue.empty(); });
      --idle;
      if (queue.empty()) return;
      File* f = queue.front();
      queue.pop_front();
      lock.unlock();
      const int err = writeUnnamed(f->path, f->bytes);
      lock.lock();
      f->err = err;
      f->done = true;
      written.notify_all();
    }
  }
};

namespace {

// Runs of fewer files are written by the caller alone.
constexpr size_t kFewFiles = 32;
// Creating files spreads over up to about four processors.
constexpr size_t kMaxWriters = 4;
// A waiting thread is woken once this many files wait for one (or the
// caller waits for them), not for every file: a wake costs the caller
// about as much as a file's checks.
constexpr size_t kWakeBatch = 8;
// Files on their way at most, and their bytes: the memory they hold.
constexpr size_t kMaxOnTheirWay = 64;
constexpr size_t kMaxBytesOnTheirWay = 8u << 20;

}  // namespace

SplitFiles::SplitFiles() = default;

SplitFiles::~SplitFiles() {
  abandon();
  writers_.reset();
}

void SplitFiles::writeInParallel(size_t files) {
  const unsigned processors = std::thread::hardware_concurrency();
  writerCount_ = files < kFewFiles || processors <= 1
                     ? 0
                     : std::min<size_t>(kMaxWriters, static_cast<size_t>(processors) - 1);
}

int SplitFiles::collect(size_t keep) {
  if (!writers_) return 0;
  Writers& w = *writers_;
  int first = 0;
  std::string firstRefusal;
  std::unique_lock<std::mutex> lock(w.mutex);
  while (!w.onTheirWay.empty()) {
    Writers::File& f = *w.onTheirWay.front();
    if (!f.done) {
      if (w.onTheirWay.size() <= keep && w.bytesOnTheirWay <= kMaxBytesOnTheirWay) break;
      if (!w.queue.empty() && w.idle > 0) w.work.notify_all();
      w.written.wait(lock, [&] { return f.done; });
    }
    std::unique_ptr<Writers::File> file = std::move(w.onTheirWay.front());
    w.onTheirWay.pop_front();
    w.bytesOnTheirWay -= file->bytes.size();
    int err = file->err;
    if (err == EEXIST || err == EOPNOTSUPP) {
      // Its name is taken (a file of an earlier run, replaced as such, or
      // what may not be replaced), or the file system makes no file without
      // a name (a named one then, as for every later file): made here.
      if (err == EOPNOTSUPP) writerCount_ = 0;
      // A run over the files of an earlier one: later names are looked at
      // here first, so that no thread makes a file only to find its name
      // taken.
      if (err == EEXIST) lookFirst_ = true;
      const long long tag = tag_;
      const bool replacing = replacing_;
      lock.unlock();
      tag_ = file->tag;
      err = checkTarget(file->path);
      if (err == 0) err = writeHere(file->path, file->bytes);
      if (err == 0 && replacing_) ++replaced;
      tag_ = tag;
      replacing_ = replacing;
      lock.lock();
    }
    if (err != 0 && first == 0) {
      first = err;
      failedPath = file->path;
      failedTag = file->tag;
      firstRefusal = refusal;
      keep = 0;  // the rest are waited for: none is being made once told
    }
  }
  if (first == kSplitRefused) refusal = firstRefusal;
  return first;
}

int SplitFiles::settle() {
  return collect(0);
}

int SplitFiles::writeHere(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  pendingFolders_.insert(slash == std::string::npos ? "." : path.substr(0, slash));
  ReplaceFile& file = pending_.emplace_back();
  // A new file takes its name once written (platform/replace_file.h).
  if (const int err = beginReplace(path, file, {}, FileKind::Made, true); err != 0) {
    pending_.pop_back();
    return err;
  }
  int err = writeAll(file.fd, bytes.data(), bytes.size()) ? 0 : errno;
  if (err == 0) err = closeReplace(file, false);
  if (err != 0) {
    // Only whole files wait for their names.
    abandonReplace(file);
    pending_.pop_back();
    return err;
  }
  if (file.direct()) pending_.pop_back();  // in place already
  pendingTags_.resize(pending_.size(), tag_);
  return 0;
}

int SplitFiles::write(const std::string& path, std::string_view bytes, size_t typedFolders,
                      long long tag) {
  tag_ = tag;
  // An earlier file that failed on its thread is told first.
  if (const int err = collect(kMaxOnTheirWay); err != 0) return err;
  // A failure of this file (or of `which`, one of the batch put in place),
  // told once the files on their way are made: one of those that fails
  // before it comes first.
  auto failed = [&](int err, long long which) {
    const std::string named = failedPath;
    if (const int earlier = collect(0); earlier != 0 && failedTag < which) return earlier;
    failedPath = named;
    failedTag = which;
    return err;
  };
  // A batch is put in place once it is large (room kept for the combined
  // output, a printer file and the files on their way), holds files of many
  // folders (one descriptor each), or is a second old, so that a run killed
  // or a machine that fails loses at most a second's worth of files to redo.
  const auto now = std::chrono::steady_clock::now();
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (pending_.empty()) {
    batchStart_ = now;
  } else if (pending_.size() + 64 + kMaxOnTheirWay >= static_cast<size_t>(kMaxReplacing) ||
             (pendingFolders_.size() >= kMaxPendingFolders && pendingFolders_.count(folder) == 0) ||
             now - batchStart_ >= std::chrono::seconds(1)) {
    if (const int err = commitPending(); err != 0) return failed(err, failedTag);
    batchStart_ = now;
  }
  // A file made on a thread finds there whether its name is taken: a name
  // checked here costs a lookup in a folder of thousands of files.
  const bool threads = writerCount_ > 0;
  if (const int err =
          threads ? checkName(path, typedFolders, true) : check(path, typedFolders, true);
      err != 0) {
    return failed(err, tag);
  }
  bool unnamed = false;
  if (threads) {
    // Its folder swept for left-overs first, and once a minute after.
    auto swept = swept_.find(folder);
    const bool sweep = swept == swept_.end() || now - swept->second >= std::chrono::minutes(1);
    if (const int err = prepareUnnamed(path, sweep, unnamed); err != 0) return failed(err, tag);
    if (sweep) swept_[folder] = now;
    if (unnamed && !writers_) {
      writers_ = std::make_unique<Writers>(writerCount_);
      if (writers_->threads.empty()) {
        writers_.reset();
        writerCount_ = 0;
        unnamed = false;
      }
    }
  }
  if (threads && (!unnamed || lookFirst_)) {
    if (const int err = checkTarget(path); err != 0) return failed(err, tag);
    if (replacing_) unnamed = false;
  }
  if (!unnamed) {
    if (const int err = writeHere(path, bytes); err != 0) return failed(err, tag);
    if (replacing_) ++replaced;
    return 0;
  }
  Writers& w = *writers_;
  auto file = std::make_unique<Writers::File>();
  file->path = path;
  file->bytes.assign(bytes);
  file->tag = tag;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.queue.push_back(file.get());
    w.bytesOnTheirWay += file->bytes.size();
    w.onTheirWay.push_back(std::move(file));
    wake = w.idle > 0 && w.queue.size() >= kWakeBatch;
  }
  if (wake) w.work.notify_one();
  // Room kept for the next.
  return collect(kMaxOnTheirWay - 1);
}

int SplitFiles::commitPending() {
  std::vector<std::pair<std::string, long long>> named;
  for (size_t i = 0; i < pending_.size(); ++i)
    named.emplace_back(pending_[i].path, i < pendingTags_.size() ? pendingTags_[i] : tag_);
  pendingTags_.clear();
  pendingFolders_.clear();
  std::string path;
  const int err = commitReplaceBatch(pending_, path);
  if (err != 0) {
    // The files after it in the batch are gone with it.
    failedPath = path;
    failedTag = tag_;
    for (const auto& [name, tag] : named) {
      if (name == path) {
        failedTag = tag;
        break;
      }
    }
  }
  return err;
}

int SplitFiles::commit() {
  failedPath.clear();
  const int err = settle();
  const std::string path = failedPath;
  const long long tag = failedTag;
  const int committed = commitPending();
  // The first in the order written is told.
  if (err == 0 || (committed != 0 && failedTag < tag)) return committed;
  failedPath = path;
  failedTag = tag;
  return err;
}

void SplitFiles::abandon() noexcept {
  if (writers_) {
    Writers& w = *writers_;
    std::unique_lock<std::mutex> lock(w.mutex);
    // Those no thread has taken are not made; those being made are finished.
    for (Writers::File* f : w.queue)
      f->done = true;
    w.queue.clear();
    w.written.wait(lock, [&] {
      return std::all_of(w.onTheirWay.begin(), w.onTheirWay.end(),
                         [](const std::unique_ptr<Writers::File>& f) { return f->done; });
    });
    w.onTheirWay.clear();
    w.bytesOnTheirWay = 0;
  }
  for (ReplaceFile& file : pending_)
    abandonReplace(file);
  pending_.clear();
  pendingTags_.clear();
  pendingFolders_.clear();
}

// Works byte by byte: "Ship-to 2" gives SHIP_TO_2. Different fields can give the same result, as
// A-B and A B both give A_B.
std::string variableName(std::string_view fieldName) {
  std::string name;
  for (char c : fieldName) {
    if (c >= 'a' && c <= 'z') {
      name += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else {
      name += '_';
    }
  }
  return name;
}

std::string variableClash(const FieldCatalog& catalog) {
  // Each variable name with the first field that gives it.
  std::vector<std::pair<std::string, int>> given;
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    const std::string names[] = {variableName(catalog.fieldName[f]), std::to_string(f)};
    for (const std::string& name : names) {
      const auto at =
          std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == name; });
      if (at == given.end()) {
        given.emplace_back(name, f);
      } else if (at->second != f) {
        return "the fields " + std::to_string(at->second) + " (" +
               activeCodePage().toUtf8(catalog.fieldName[at->second]) + ") and " +
               std::to_string(f) + " (" + activeCodePage().toUtf8(catalog.fieldName[f]) +
               ") would both be TABULON_FIELD_" + name;
      }
    }
  }
  return {};
}

std::vector<std::string> eachEnvironment(const FieldCatalog& catalog, const DataRecord& record,
                                         long long position, const std::string& file) {
  std::vector<std::string> env;
  env.push_back("TABULON_RECORD=" + std::to_string(position));
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    const std::string value = fieldText(record, f);
    const std::string name = variableName(catalog.fieldName[f]);
    env.push_back("TABULON_FIELD_" + name + "=" + value);
    if (name != std::to_string(f))
      env.push_back("TABULON_FIELD_" + std::to_string(f) + "=" + value);
  }
  if (!file.empty()) env.push_back("TABULON_FILE=" + file);
  return env;
}

namespace {

// How long a command has to end once it is asked to on a stop.
constexpr auto kStopGrace = std::chrono::seconds(3);

// The variables a job sets for its commands: one inherited from outside
// would pass for the record's.
bool isJobVariable(const char* entry) {
  return std::strncmp(entry, "TABULON_RECORD=", 15) == 0 ||
         std::strncmp(entry, "TABULON_FILE=", 13) == 0 ||
         std::strncmp(entry, "TABULON_GROUP_SIZE=", 19) == 0 ||
         std::strncmp(entry, "TABULON_FIELD_", 14) == 0;
}

// Waits for `pid` to end without reaping it (so that its process group
// stays its own): false when the wait failed.
bool waitForEnd(pid_t pid, bool& stopped) {
  auto deadline = std::chrono::steady_clock::time_point::max();
  bool killed = false;
  for (;;) {
    if (stopSignal != 0 && !stopped) {
      // The stop signal's handler has asked the group to end already.
      stopped = true;
      ::kill(-pid, SIGTERM);
      deadline = std::chrono::steady_clock::now() + kStopGrace;
    }
    if (stopped && !killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (stopped ? WNOHANG : 0);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      return false;
    }
    if (stopped) ::usleep(10000);
  }
}

}  // namespace

CommandEnd runCommand(const std::vector<std::string>& argv, std::string_view input,
                      const std::vector<std::string>& env) {
  CommandEnd end;
  // This program's environment without the job's own variables, ours added.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!isJobVariable(*e)) envp.push_back(*e);
  }
  for (const std::string& v : env)
    envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return end;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // This program ignores SIGPIPE and SIGXFSZ for itself (a full pipe or
  // file is a failure it reports); a command gets them as usual.
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // No signal blocked that this program blocks for itself.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A group of its own, so that a stop ends it and all it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (err != 0) {
    ::close(fds[1]);
    return end;
  }
  end.started = true;
  commandGroup = pid;
  // A command that does not read its input is no failure of ours; a stop
  // ends the write.
  for (std::string_view rest = input; !rest.empty() && stopSignal == 0;) {
    const ssize_t w = ::write(fds[1], rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) break;
    rest.remove_prefix(static_cast<size_t>(w));
  }
  ::close(fds[1]);
  const bool ended = waitForEnd(pid, end.stopped);
  // What it left running in its group goes with it.
  ::kill(-pid, SIGTERM);
  commandGroup = 0;
  while (::waitpid(pid, &end.status, 0) < 0) {
    if (errno != EINTR) {
      end.started = ended;
      break;
    }
  }
  return end;
}

CommandEnd runEach(const std::string& command, std::string_view input,
                   const std::vector<std::string>& env) {
  return runCommand({"/bin/sh", "-c", command}, input, env);
}

}  // namespace tabulon::print
