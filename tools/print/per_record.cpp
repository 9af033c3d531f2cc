/*
 * Gives a record a file name made from a pattern, writes such files in batches, and runs a shell
 * command for a record. The pattern is parsed once into pieces, which splitName fills from each
 * record; SplitNames::take then makes the name distinct within the run. SplitFiles writes each
 * file whole under a ReplaceFile and gives a batch its names together, so the last batch stays
 * pending until commit or abandon is called. For a command, eachEnvironment makes the variables
 * that runEach adds to this program's own, with the input sent through a pipe.
 */
#include "tools/print/per_record.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "platform/cp437.h"
#include "platform/write_all.h"
#include "tools/print/print_job.h"

extern char** environ;

namespace tabulon::print {

namespace {

// Room kept in a cut name for a "-N" of a name given out before.
constexpr size_t kRenameRoom = 8;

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

// A pipe may take only part of the bytes, so the rest is offered again until none is left.
bool writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// Makes the folders above the last "/" of the path, outermost first: for a/b/c.txt the call for
// a/b makes a, then b is made. `made` saves the system calls for folders seen before. Returns 0 or
// the errno; a folder that someone else makes in between (EEXIST) is no failure.
int makeFolders(const std::string& path, std::set<std::string>& made) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  const std::string folder = path.substr(0, slash);
  if (made.count(folder) != 0) return 0;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    if (const int err = makeFolders(folder, made); err != 0) return err;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  made.insert(folder);
  return 0;
}

}  // namespace

std::string parseSplitPattern(std::string_view pattern, const FieldCatalog& catalog,
                              SplitPattern& out) {
  out = {};
  // There is one part from the start, so that parts.back() can be used before any "/" is met.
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
    // {#} is the record's position, {#:4} the same with a width of 4.
    if (name == "#" || name.rfind("#:", 0) == 0) {
      piece.position = true;
      if (name.size() > 2) {
        const std::string_view width = name.substr(2);
        if (width.size() > 2 || width.find_first_not_of("0123456789") != std::string_view::npos)
          return "{" + std::string(name) + "}: a width of 1 to 99 digits after \"#:\"";
        piece.width = std::stoi(std::string(width));
      }
    } else {
      piece.field = findField(catalog, trimmedView(name));
      if (piece.field == 0) return "{" + std::string(name) + "}: no such field";
      // A field used in several pieces is listed once, in the order of first use.
      if (std::find(out.fields.begin(), out.fields.end(), piece.field) == out.fields.end())
        out.fields.push_back(piece.field);
    }
    out.parts.back().push_back(piece);
    at = close;
  }
  endLiteral();
  // Only the last part has to hold something; a "/" at the start leaves an empty first part, and
  // the name then begins with "/".
  if (out.parts.back().empty()) return "ends with \"/\": no file name";
  return {};
}

std::string fieldText(const DataRecord& record, int field) {
  std::string text = utf8FromCp437(trimmedView(record.value(field)));
  // A file name or an environment string ends at its first NUL, so what follows one in the value
  // would be lost.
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
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*lld", piece.width, position);
        part += digits;
      } else {
        part += piece.text;
      }
    }
    if (valued) {
      if (part.empty()) part = "_";
      // Keeps a value from making the part ".." or something that reads like an option: ".."
      // becomes "_.". A part without a value is left as the pattern has it.
      if (part[0] == '.' || part[0] == '-') part[0] = '_';
      // Counted in bytes. With NAME_MAX 255 the limit is 247: a value of 300 bytes followed by
      // ".txt" keeps the 4 bytes of the tail and 243 of the head. The tail gets at most half, so
      // that some of the value remains.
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

// Returns 0 or an errno, with failedPath naming the file concerned. That may be a file of an
// earlier batch, as the commit of the batch before happens in here.
int SplitFiles::write(const std::string& path, std::string_view bytes) {
  failedPath = path;
  if (const int err = makeFolders(path, folders_); err != 0) return err;
  // A batch is put in place once it is large (room kept for the combined
  // output and a printer file) or a second old, so that a run killed or a
  // machine that fails loses at most a second's worth of files to redo.
  const auto now = std::chrono::steady_clock::now();
  if (pending_.empty()) {
    batchStart_ = now;
  } else if (pending_.size() + 64 >= static_cast<size_t>(kMaxReplacing) ||
             now - batchStart_ >= std::chrono::seconds(1)) {
    if (const int err = commit(); err != 0) return err;
    // commit has cleared failedPath, and a failure from here on is about this file again.
    failedPath = path;
    batchStart_ = now;
  }
  ReplaceFile& file = pending_.emplace_back();
  if (const int err = beginReplace(path, file); err != 0) {
    pending_.pop_back();
    return err;
  }
  int err = writeAll(file.fd, bytes.data(), bytes.size()) ? 0 : errno;
  if (err == 0) err = closeReplace(file, false);
  if (err != 0) {
    // Only whole files wait for their names.
    abandonReplace(file);
    pending_.pop_back();
  }
  return err;
}

int SplitFiles::commit() {
  failedPath.clear();
  return commitReplaceBatch(pending_, failedPath);
}

// Clearing the list makes a second call do nothing.
void SplitFiles::abandon() noexcept {
  for (ReplaceFile& file : pending_)
    abandonReplace(file);
  pending_.clear();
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

std::vector<std::string> eachEnvironment(const FieldCatalog& catalog, const DataRecord& record,
                                         long long position, const std::string& file) {
  std::vector<std::string> env;
  env.push_back("TABULON_RECORD=" + std::to_string(position));
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    const std::string value = fieldText(record, f);
    env.push_back("TABULON_FIELD_" + variableName(catalog.fieldName[f]) + "=" + value);
    // The variable by number lets a command reach a field whose name is shared after the
    // conversion.
    env.push_back("TABULON_FIELD_" + std::to_string(f) + "=" + value);
  }
  if (!file.empty()) env.push_back("TABULON_FILE=" + file);
  return env;
}

// Returns the status as waitpid gives it, not the exit code: on Linux an exit with 3 is 768. -1
// means that the shell could not be started or waited for.
int runEach(const std::string& command, std::string_view input,
            const std::vector<std::string>& env) {
  // This program's environment, each of ours in place of one of the same
  // name.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The "=" is counted in, so that only whole names match: PATH= is not taken for the beginning
    // of PATHX=.
    const size_t n = eq == nullptr ? std::strlen(*e) : static_cast<size_t>(eq - *e) + 1;
    const bool ours = std::any_of(env.begin(), env.end(), [&](const std::string& v) {
      return v.size() >= n && v.compare(0, n, *e, n) == 0;
    });
    if (!ours) envp.push_back(*e);
  }
  // The pointers are borrowed from `env` and environ, so neither may change before the spawn.
  for (const std::string& v : env)
    envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the write end out of the command, which would otherwise hold its own input
  // open and never see its end. The copy made by dup2 does not have the flag and stays open as
  // standard input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // command and the pipelines it runs.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int err =
      posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  // posix_spawn returns its error and does not start a child then, so there is nothing to wait
  // for.
  if (err != 0) {
    ::close(fds[1]);
    return -1;
  }
  // A command that does not read its input is no failure of ours.
  writeAllTo(fds[1], input);
  ::close(fds[1]);
  // The wait comes after the write end is closed, since a command that reads to the end of its
  // input would not finish before that.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace tabulon::print
