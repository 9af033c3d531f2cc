/*
 * Turns a CSV file into the three files of a data set: a header, fixed-width records and an index.
 * importMain reads the arguments, then passes the file's text through parseCsv and buildTable,
 * which converts and checks every value before writeDataSet creates anything on disk. The files
 * are written under temporary names and renamed only when all three are complete. Refusals travel
 * as ImportError up to importMain, which prints them and returns 1. The temporary paths are also
 * kept in global slots, so that the signal handler can remove them.
 */
#include "tools/csv_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/cp437.h"

namespace tabulon::import {

namespace {

constexpr std::string_view kProgram = "tabulon-import";
constexpr std::string_view kDosNameMarks = "!#$%&'()-@^_`{}~";
constexpr size_t kWriteChunk = 1 << 20;

std::string quote(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string at(long long line, size_t field) {
  return "line " + std::to_string(line) + ", field " + std::to_string(field + 1);
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Steps over the line end at `i` (CR LF, LF or a lone CR).
void skipLineEnd(std::string_view text, size_t& i) {
  // The caller must have checked that text[i] is a line end. CR LF is taken as one, so that it
  // neither counts as two lines nor leaves an LF that looks like an empty line.
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  ++i;
}

// The most frequent of comma, semicolon and tab outside quotes in the first
// row; comma when there is none or on a tie.
char detectSeparator(std::string_view text) {
  // Counts follow the order of kCandidates. For "a;b,c;d" they are 1, 2 and 0, so the semicolon
  // wins.
  size_t counts[3] = {0, 0, 0};
  constexpr char kCandidates[3] = {',', ';', '\t'};
  bool inQuotes = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;  // "" inside quotes toggles twice: no harm
    } else if (!inQuotes) {
      if (isLineEnd(c)) break;
      for (int k = 0; k < 3; ++k) {
        counts[k] += c == kCandidates[k] ? 1 : 0;
      }
    }
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    // The strict comparison keeps the earlier candidate on a tie: comma before semicolon,
    // semicolon before tab.
    if (counts[k] > counts[best]) best = k;
  }
  return kCandidates[best];
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

std::string codePointName(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// The test for c < 128 keeps letters to ASCII whatever the locale. The dot is not among the marks,
// so a name with an extension fails.
bool isDosNameChar(unsigned char c) {
  return (c < 128 && std::isalnum(c)) ||
         (c != 0 && kDosNameMarks.find(static_cast<char>(c)) != std::string_view::npos);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string systemError(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + quote(path) + ": " + std::strerror(err);
}

// --- temporary files, removed on every way out --------------------------

// Paths a signal handler may unlink; written before the flag is set.
constexpr int kTempSlots = 3;
char gTempPath[kTempSlots][4096];
// The handler can run between any two statements, hence the volatile sig_atomic_t flags. A path
// counts only while its flag is 1.
volatile std::sig_atomic_t gTempUsed[kTempSlots] = {0, 0, 0};

// Uses only unlink on paths already stored in fixed arrays, because a handler must not allocate
// memory or touch C++ strings. Restoring the default action and raising the signal again makes the
// program end by that signal, so its parent sees the true cause.
extern "C" void onSignal(int sig) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (gTempUsed[i]) ::unlink(gTempPath[i]);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Owns one file under a temporary name. The order is write, finish, commit: commit only renames,
// so bytes still in the buffer would be missing without finish. If an exception comes first, the
// destructor closes and unlinks the file. Copying is forbidden because two owners would close and
// remove the same file.
struct TempFile {
  std::string path;
  std::string shownName;  // the file's final name, for messages
  int fd = -1;
  int slot = -1;
  std::string buffer;

  TempFile(const std::filesystem::path& directory, const std::string& finalName) {
    // The leading dot hides the file, and mkstemp replaces the six X in place. Using the final
    // directory keeps the later rename within one directory, so no data has to be copied.
    std::string pattern = (directory / ("." + finalName + "-XXXXXX")).string();
    for (int i = 0; i < kTempSlots; ++i) {
      // The comparison is strict because the slot must also hold the terminating zero. With no
      // free slot, or a longer path, slot stays -1: the destructor still removes the file, but the
      // signal handler does not know of it.
      if (!gTempUsed[i] && pattern.size() < sizeof gTempPath[i]) {
        slot = i;
        break;
      }
    }
    fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      throw ImportError(systemError("cannot create a file in", directory.string(), errno));
    }
    path = pattern;
    shownName = (directory / finalName).string();
    if (slot >= 0) {
      std::memcpy(gTempPath[slot], path.c_str(), path.size() + 1);
      gTempUsed[slot] = 1;
    }
    // mkstemp creates the file for its owner alone. The umask can only be read by setting it, so
    // it is set to 0 and put back at once; a mask of 022 then gives the usual mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
    release();
  }

  // Frees the slot for another file. Calling it again does nothing, since slot is then -1; the
  // destructor relies on this after a commit.
  void release() {
    if (slot >= 0) gTempUsed[slot] = 0;
    slot = -1;
  }

  void flush() {
    const char* p = buffer.data();
    size_t n = buffer.size();
    while (n > 0) {
      // write may take fewer bytes than asked, so the loop moves on by what was taken. An
      // interrupted call is simply repeated.
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw ImportError(systemError("cannot write", shownName, errno));
      p += w;
      n -= static_cast<size_t>(w);
    }
    buffer.clear();
  }

  void write(std::string_view bytes) {
    buffer.append(bytes);
    // Records are short, so they are gathered up to kWriteChunk (1048576 bytes) before a system
    // call is made.
    if (buffer.size() >= kWriteChunk) flush();
  }

  void finish() {
    flush();
    // EINVAL is what fsync reports for a file that does not support syncing, so it is not treated
    // as a failed write.
    if (::fsync(fd) != 0 && errno != EINVAL) {
      throw ImportError(systemError("cannot write", shownName, errno));
    }
    int f = fd;
    // Cleared before close is checked, so that the destructor does not close the same descriptor
    // number a second time when close fails.
    fd = -1;
    if (::close(f) != 0) throw ImportError(systemError("cannot write", shownName, errno));
  }

  // Moves the complete file to its name; from then on it is not ours to
  // remove.
  void commit(const std::filesystem::path& finalPath) {
    if (::rename(path.c_str(), finalPath.c_str()) != 0) {
      throw ImportError(systemError("cannot create", finalPath.string(), errno));
    }
    // An empty path tells the destructor that there is nothing left to unlink.
    path.clear();
    release();
  }
};

// Compares device and inode, so two spellings of one file on a case-blind disk count as the same.
// If either path cannot be examined, the answer is false.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Syncing the directory makes the renames themselves durable, not just the contents of the files.
// Failures are ignored: the set is already in place by then.
void syncDirectory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string readWholeFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ImportError(systemError("cannot read", name, errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may change it.
      int err = errno;
      ::close(fd);
      throw ImportError(systemError("cannot read", name, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

constexpr std::string_view kUsage =
    "Usage: tabulon-import [--lengths L1,L2,...] [--cut] [--force] CSVFILE DATASET\n"
    "Builds the data set DATASET.HDR, DATASET.DTA and DATASET.INX from a CSV file.\n"
    "\n"
    "The first row names the fields (a name ending in # marks a numeric field);\n"
    "every further row is a record. Values are UTF-8, converted to code page 437.\n"
    "\n"
    "  --lengths L1,L2,...  the field lengths (1 to 32766 each), one per field;\n"
    "                       otherwise each field is as long as its longest value\n"
    "  --cut                cut values longer than their field instead of refusing\n"
    "  --force              replace an existing data set of that name\n"
    "  --help               show this text\n"
    "\n"
    "DATASET may have a directory in front; its name is 1 to 8 letters, digits\n"
    "or !#$%&'()-@^_`{}~, without extension. Exit status: 0 done, 1 refused,\n"
    "2 wrong usage.\n";

}  // namespace

// --- CSV ------------------------------------------------------------------

CsvText parseCsv(std::string_view text) {
  // A UTF-16 byte order mark gets its own refusal, which tells the user what to do; otherwise the
  // text would fail later as invalid UTF-8. A UTF-8 mark is dropped, or it would become part of
  // the first field's name.
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
    throw ImportError("the file is UTF-16 text; save it as UTF-8");
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CsvText csv;
  csv.separator = detectSeparator(text);
  const char sep = csv.separator;
  const size_t n = text.size();
  size_t i = 0;
  long long line = 1;
  while (i < n) {
    if (isLineEnd(text[i])) {  // an empty line is no row
      skipLineEnd(text, i);
      ++line;
      continue;
    }
    CsvRow row;
    // Messages name the line where the row starts, even when a quoted value runs over several
    // lines.
    row.line = line;
    for (;;) {
      std::string value;
      // A quote is special only as the first character of a value. Inside, "" stands for one
      // quote: "x""y" gives x"y. In an unquoted value quotes are kept as they are.
      if (i < n && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) {
            throw ImportError(at(row.line, row.values.size()) +
                              ": the quoted value is not closed before the end of the file");
          }
          char c = text[i];
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              value += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // Line ends inside quotes are kept (and refused later as values);
          // they still count as lines of the file.
          if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
          value += c;
          ++i;
        }
        // After the closing quote only a separator, a line end or the end of the file may follow;
        // even a space is refused.
        if (i < n && text[i] != sep && !isLineEnd(text[i])) {
          throw ImportError(at(row.line, row.values.size()) +
                            ": text after the closing quote (write a quote inside a quoted "
                            "value as \"\")");
        }
      } else {
        size_t start = i;
        while (i < n && text[i] != sep && !isLineEnd(text[i]))
          ++i;
        value.assign(text.substr(start, i - start));
      }
      row.values.push_back(std::move(value));
      if (i < n && text[i] == sep) {
        ++i;
        // Going round again after a separator means that "a," yields two values, the second empty,
        // also at the very end of the file.
        continue;
      }
      if (i < n) {
        skipLineEnd(text, i);
        ++line;
      }
      break;
    }
    csv.rows.push_back(std::move(row));
  }
  return csv;
}

// --- code page 437 --------------------------------------------------------

Cp437Text toCp437(std::string_view utf8) {
  // Decodes and converts one character at a time and stops at the first it cannot take. The reason
  // goes into problem, worded to follow "the value" or "the field name". When problem is set,
  // bytes holds only the part before the fault, so callers must test problem first.
  Cp437Text out;
  out.bytes.reserve(utf8.size());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    size_t need;
    // The smallest code point that needs this many bytes. It exposes over-long forms: C0 80
    // decodes to 0, which is below 0x80.
    char32_t least;
    if (b < 0x80) {
      cp = b;
      need = 0;
      least = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      need = 1;
      least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      need = 2;
      least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      need = 3;
      least = 0x10000;
    } else {
      out.problem = "is not valid UTF-8";
      return out;
    }
    // i + need is the index of the character's last byte, so this refuses a sequence cut off by
    // the end of the text before the loop reads past it.
    if (i + need >= n) {
      out.problem = "is not valid UTF-8";
      return out;
    }
    for (size_t k = 1; k <= need; ++k) {
      unsigned char c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        out.problem = "is not valid UTF-8";
        return out;
      }
      // Each further byte adds six bits: for C3 A9, cp starts as 3 and becomes 3 * 64 + 0x29 =
      // 0xE9.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Over-long forms, surrogates and code points past Unicode are no UTF-8.
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      out.problem = "is not valid UTF-8";
      return out;
    }
    std::string_view written = utf8.substr(i, need + 1);
    i += need + 1;
    // Tested before the control characters, since CR, LF and U+0085 would otherwise be reported as
    // those instead of as line breaks.
    if (cp == '\r' || cp == '\n' || cp == 0x2028 || cp == 0x2029 || cp == 0x85) {
      out.problem = "holds a line break";
      return out;
    }
    if (cp < 32 || (cp >= 127 && cp < 0xA0)) {
      out.problem = "holds a control character (" + codePointName(cp) + ")";
      return out;
    }
    if (cp < 127) {
      out.bytes.push_back(static_cast<char>(cp));
      continue;
    }
    int byte = cp437FromUnicode(cp);
    if (byte < 0) {
      out.problem = "holds " + std::string(written) + " (" + codePointName(cp) +
                    "), which code page 437 has no character for";
      return out;
    }
    out.bytes.push_back(static_cast<char>(byte));
  }
  return out;
}

// --- the checked table ----------------------------------------------------

DataSetTable buildTable(const CsvText& csv, const ImportOptions& options) {
  // The limits on rows and fields come first, then the names, then the values; the lengths are
  // settled last because they may depend on every value. On return each record has exactly one
  // value per field, and none is longer than its field, which appendRecord relies on.
  if (csv.rows.empty()) throw ImportError("the file has no header row");
  const CsvRow& header = csv.rows.front();
  const size_t fields = header.values.size();
  if (fields > 41) {
    throw ImportError("line " + std::to_string(header.line) + ": " + std::to_string(fields) +
                      " fields; a data set has at most 41");
  }
  if (csv.rows.size() - 1 > static_cast<size_t>(kMaxRecords)) {
    // Row 0 is the header, so the row at kMaxRecords + 1 is the first record too many.
    throw ImportError("line " + std::to_string(csv.rows[kMaxRecords + 1].line) +
                      ": more than 9999 records; an index can number at most 9999");
  }
  if (!options.lengths.empty() && options.lengths.size() != fields) {
    throw ImportError("--lengths gives " + std::to_string(options.lengths.size()) +
                      " lengths, but the header row names " + std::to_string(fields) + " fields");
  }

  DataSetTable table;
  std::vector<std::string> shownNames;  // as written, for messages
  for (size_t f = 0; f < fields; ++f) {
    // Only names are trimmed; spaces around a value are data and count towards its length.
    std::string_view written = trimSpaces(header.values[f]);
    Cp437Text name = toCp437(written);
    if (!name.problem.empty()) {
      throw ImportError(at(header.line, f) + ": the field name " + name.problem);
    }
    if (name.bytes.empty()) {
      throw ImportError(at(header.line, f) + ": the field has no name");
    }
    if (name.bytes.size() > kMaxNameLength) {
      throw ImportError(at(header.line, f) + ": the field name is longer than 255 characters");
    }
    table.names.push_back(std::move(name.bytes));
    shownNames.emplace_back(written);
  }
  auto where = [&](long long line, size_t f) { return at(line, f) + " (" + shownNames[f] + ")"; };

  table.records.reserve(csv.rows.size() - 1);
  // Starting at 1 gives a column without any text a length of 1, since a field length of 0 is not
  // allowed.
  std::vector<int> longest(fields, 1);
  for (size_t r = 1; r < csv.rows.size(); ++r) {
    const CsvRow& row = csv.rows[r];
    if (row.values.size() > fields) {
      throw ImportError("line " + std::to_string(row.line) + ": " +
                        std::to_string(row.values.size()) + " values, but the header row names " +
                        std::to_string(fields) + " fields");
    }
    // Sized to the header, so a row with fewer values leaves its last fields empty and they become
    // blanks on disk. Only rows with too many values are refused.
    std::vector<std::string> record(fields);
    for (size_t f = 0; f < row.values.size(); ++f) {
      Cp437Text value = toCp437(row.values[f]);
      if (!value.problem.empty())
        throw ImportError(where(row.line, f) + ": the value " + value.problem);
      if (!options.lengths.empty() &&
          value.bytes.size() > static_cast<size_t>(options.lengths[f])) {
        if (!options.cut) {
          throw ImportError(where(row.line, f) + ": the value has " +
                            std::to_string(value.bytes.size()) +
                            " characters, more than the field's length of " +
                            std::to_string(options.lengths[f]) + " (--cut cuts such values)");
        }
        // Every cut is counted but only the first place is kept, for the single warning importMain
        // prints.
        if (table.cutValues++ == 0) table.firstCut = where(row.line, f);
        // The value is already in code page 437, one byte per character, so cutting bytes cannot
        // split a character.
        value.bytes.resize(static_cast<size_t>(options.lengths[f]));
      }
      // This matters when the lengths are measured from the data; those from parseLengths are
      // within the limit already.
      if (value.bytes.size() > static_cast<size_t>(kMaxFieldLength)) {
        throw ImportError(where(row.line, f) + ": the value has " +
                          std::to_string(value.bytes.size()) +
                          " characters; a field holds at most " + std::to_string(kMaxFieldLength));
      }
      longest[f] = std::max(longest[f], static_cast<int>(value.bytes.size()));
      record[f] = std::move(value.bytes);
    }
    table.records.push_back(std::move(record));
  }

  table.lengths = options.lengths.empty() ? longest : options.lengths;
  long long total = 0;
  for (int length : table.lengths)
    total += length;
  // Each length can be valid while the sum is not: two fields of 20000 make 40000. At the limit
  // the record length is 32767, the largest signed 16-bit number.
  if (total > kMaxFieldLength) {
    throw ImportError("the field lengths add up to " + std::to_string(total) +
                      "; a record holds at most 32766 characters (its length, the sum + 1, is a "
                      "16-bit number)");
  }
  return table;
}

// --- file layouts ---------------------------------------------------------

std::string headerBytes(const DataSetTable& table) {
  // Two lines per field, name and then length, closed by 0x1A, the DOS end-of-file mark.
  std::string out;
  for (size_t f = 0; f < table.names.size(); ++f) {
    out += table.names[f];
    out += "\r\n";
    out += std::to_string(table.lengths[f]);
    out += "\r\n";
  }
  out += '\x1a';
  return out;
}

void appendRecord(std::string& out, const std::vector<std::string>& values,
                  const std::vector<int>& lengths) {
  for (size_t f = 0; f < lengths.size(); ++f) {
    out += values[f];
    // No value may be longer than its field, or this unsigned subtraction would wrap to a huge
    // count. With lengths 5 and 3, the values Bob and 7 become "Bob  7   ", and the byte added
    // below makes the record 9 bytes long.
    out.append(static_cast<size_t>(lengths[f]) - values[f].size(), ' ');
  }
  out += ' ';  // the byte behind the fields, which no reader looks at
}

std::string indexBytes(size_t recordCount, size_t fieldCount) {
  // Two bytes per field and a four-digit record number: with 2 fields an entry has 8 bytes, and
  // the first is four blanks followed by "   1".
  const size_t entry = 2 * fieldCount + 4;
  std::string out;
  out.reserve((recordCount + 1) * entry);
  char number[8];
  for (size_t r = 1; r <= recordCount; ++r) {
    out.append(2 * fieldCount, ' ');  // a blank mark: a live entry
    // The width is a minimum, so exactly four characters come out only up to 9999, the limit
    // buildTable enforces.
    std::snprintf(number, sizeof number, "%4zu", r);
    out.append(number, 4);
  }
  // The closing entry starts with a backslash and is padded to the full entry size, so the file's
  // length stays a multiple of entry.
  out += '\\';
  out.append(entry - 1, ' ');
  return out;
}

std::vector<int> parseLengths(std::string_view list) {
  std::vector<int> lengths;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string_view item =
        trimSpaces(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // Five digits at most keep stoi within range. Anything else becomes 0 and is refused below,
    // including the empty item that a trailing comma leaves, as in "10,".
    bool digits = !item.empty() && item.size() <= 5 &&
                  std::all_of(item.begin(), item.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    int value = digits ? std::stoi(std::string(item)) : 0;
    if (value < 1 || value > kMaxFieldLength) {
      throw ImportError("--lengths: " + quote(item) + " is no length from 1 to 32766");
    }
    lengths.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return lengths;
}

// --- the set on disk ------------------------------------------------------

DataSetPath dataSetPath(std::string_view argument) {
  // Splits "data/addr" into the directory data and the base ADDR. The name is checked before the
  // directory, and upper case is applied last, so messages show the name as it was typed.
  std::filesystem::path p{std::string(argument)};
  std::string base = p.filename().string();
  bool valid = !base.empty() && base.size() <= 8 &&
               std::all_of(base.begin(), base.end(),
                           [](char c) { return isDosNameChar(static_cast<unsigned char>(c)); });
  if (!valid) {
    // An argument ending in a slash has no file name, so the message quotes the whole argument
    // instead.
    throw ImportError(quote(base.empty() ? std::string(argument) : base) +
                      " is no data set name: 1 to 8 letters, digits or !#$%&'()-@^_`{}~, "
                      "without extension");
  }
  DataSetPath out;
  out.directory = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(out.directory, ec)) {
    throw ImportError("the directory " + quote(out.directory.string()) + " does not exist");
  }
  for (char& c : base)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.base = base;
  return out;
}

// Lists the directory instead of testing three names, because a set may be stored in other letter
// cases, such as addr.Dta. The names come back as spelled on disk, sorted so that messages do not
// depend on the directory's order.
std::vector<std::string> existingFiles(const DataSetPath& path) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.directory, ec)) {
    std::string name = entry.path().filename().string();
    for (const char* ext : {".HDR", ".DTA", ".INX"}) {
      if (equalsNoCase(name, path.base + ext)) found.push_back(name);
    }
  }
  if (ec) throw ImportError(systemError("cannot list", path.directory.string(), ec.value()));
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// The files of an existing set that --force may replace; without it an
// existing set is refused.
std::vector<std::string> existingToReplace(const DataSetPath& path, bool force) {
  std::vector<std::string> existing = existingFiles(path);
  if (existing.empty()) return existing;
  if (!force) {
    std::string names;
    for (const std::string& n : existing) {
      names += (names.empty() ? "" : ", ") + n;
    }
    throw ImportError("the data set " + path.base + " exists (" + names + "); --force replaces it");
  }
  for (const std::string& n : existing) {
    std::error_code ec;
    // A directory or other special file with one of the set's names is refused even with --force.
    if (!std::filesystem::is_regular_file(path.directory / n, ec)) {
      throw ImportError(quote((path.directory / n).string()) + " is no file; not replaced");
    }
  }
  return existing;
}

}  // namespace

// Writes and finishes all three files before the first rename, so a full disk or a failed write
// leaves the old set untouched. The TempFile objects remove whatever was not committed when an
// exception leaves the function.
void writeDataSet(const DataSetPath& path, const DataSetTable& table, bool force) {
  existingToReplace(path, force);

  const std::string names[3] = {path.base + ".HDR", path.base + ".DTA", path.base + ".INX"};
  TempFile header(path.directory, names[0]);
  TempFile data(path.directory, names[1]);
  TempFile index(path.directory, names[2]);

  header.write(headerBytes(table));
  header.finish();
  std::string record;
  for (const auto& values : table.records) {
    record.clear();
    appendRecord(record, values, table.lengths);
    data.write(record);
  }
  data.finish();
  index.write(indexBytes(table.records.size(), table.names.size()));
  index.finish();

  // Checked again: the set may have appeared while the files were written.
  std::vector<std::string> existing = existingToReplace(path, force);
  TempFile* files[3] = {&header, &data, &index};
  std::vector<std::filesystem::path> placed;
  try {
    for (int k = 0; k < 3; ++k) {
      files[k]->commit(path.directory / names[k]);
      // Added only after its commit succeeded, so the handler below removes just the files that
      // reached their final names.
      placed.push_back(path.directory / names[k]);
    }
  } catch (const ImportError&) {
    // Without --force nothing of ours may stay; with it the old files are
    // gone already and the new ones are whole, so they stay.
    if (!force) {
      for (const auto& p : placed)
        ::unlink(p.c_str());
    }
    throw;
  }
  // The old set's files under other spellings (addr.dta beside ADDR.DTA)
  // would shadow nothing but confuse; on a case-blind disk they are the new
  // files themselves and stay.
  for (const std::string& old : existing) {
    // A file that was replaced under the same spelling is also found here as one of the new files,
    // and so is kept.
    bool ours = false;
    for (const auto& p : placed) {
      ours = ours || sameFile(path.directory / old, p);
    }
    if (!ours) ::unlink((path.directory / old).c_str());
  }
  syncDirectory(path.directory);
}

// --- the command ----------------------------------------------------------

int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The exit status is 0 for success or help, 1 for a refusal or failure and 2 for wrong usage.
  // The options are read in full before any file is touched.
  auto usageError = [&](const std::string& message) {
    err << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
    return 2;
  };
  ImportOptions options;
  std::string lengthList;
  bool haveLengths = false;
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // A lone "-" is shorter than two characters and so counts as a name. After "--" everything
    // does, which allows names that start with a dash.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      names.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    } else if (a == "--cut") {
      options.cut = true;
    } else if (a == "--force") {
      options.force = true;
    } else if (a == "--lengths") {
      if (k + 1 == args.size()) return usageError("--lengths needs a list of lengths");
      lengthList = args[++k];
      // Kept apart from the text, so that an empty list is refused by parseLengths instead of
      // passing for no list at all.
      haveLengths = true;
    } else if (a.rfind("--lengths=", 0) == 0) {
      lengthList = a.substr(10);
      haveLengths = true;
    } else {
      return usageError("unknown option " + a);
    }
  }
  if (names.size() != 2) return usageError("needs a CSV file and a data set name");

  try {
    if (haveLengths) options.lengths = parseLengths(lengthList);
    DataSetPath path = dataSetPath(names[1]);
    existingToReplace(path, options.force);  // before the work of reading
    DataSetTable table = buildTable(parseCsv(readWholeFile(names[0])), options);
    writeDataSet(path, table, options.force);
    if (table.cutValues > 0) {
      err << kProgram << ": warning: " << table.cutValues
          << (table.cutValues == 1 ? " value" : " values")
          << " cut to the field's length (the first at " << table.firstCut << ")\n";
    }
    // Starts at 1 for the extra byte appendRecord puts behind the fields: lengths 10 and 5 give a
    // record length of 16.
    long long recordLength = 1;
    for (int length : table.lengths) {
      recordLength += length;
    }
    out << kProgram << ": " << path.base << ": " << table.records.size()
        << (table.records.size() == 1 ? " record, " : " records, ") << table.names.size()
        << (table.names.size() == 1 ? " field" : " fields") << ", record length " << recordLength
        << "\n";
    return 0;
  } catch (const ImportError& e) {
    err << kProgram << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << kProgram << ": " << e.what() << "\n";
    return 1;
  }
}

// importMain does not call this itself; it has to run before the import for temporary files to be
// removed on these signals.
void removeTemporariesOnSignal() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, onSignal);
}

}  // namespace tabulon::import
