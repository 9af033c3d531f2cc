#include "tools/import/write_data_set.h"

#include <cstdio>
#include <filesystem>

#include "datafiles/data_files.h"
#include "tools/common/tool_files.h"
#include "tools/import/import_text.h"
#include "tools/import/problem_list.h"

namespace tabulon::import {

std::string headerBytes(const DataSetTable& table) {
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

void appendRecord(std::string& out, const DataSetTable& table, size_t record) {
  for (size_t f = 0; f < table.lengths.size(); ++f) {
    std::string_view v = table.value(record, f);
    out += v;
    out.append(static_cast<size_t>(table.lengths[f]) - v.size(), ' ');
  }
  out += ' ';  // the byte behind the fields, which no reader looks at
}

std::string indexBytes(const std::vector<int>& order, size_t fieldCount) {
  const size_t entry = static_cast<size_t>(indexEntryLength(static_cast<int>(fieldCount)));
  std::string out;
  out.reserve((order.size() + 1) * entry);
  char number[8];
  for (int r : order) {
    out.append(entry - 4, ' ');  // a blank mark: a live entry
    std::snprintf(number, sizeof number, "%4d", r);
    out.append(number, 4);
  }
  out += '\\';
  out.append(entry - 1, ' ');
  return out;
}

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
    if (!std::filesystem::is_regular_file(path.directory / n, ec)) {
      throw ImportError(quote((path.directory / n).string()) + " is no file; not replaced");
    }
  }
  return existing;
}

void writeDataSet(const DataSetPath& path, const DataSetTable& table, bool force) {
  existingToReplace(path, force);

  const std::string names[3] = {path.base + ".HDR", path.base + ".DTA", path.base + ".INX"};
  tools::TempFile header(path.directory, names[0]);
  tools::TempFile data(path.directory, names[1]);
  tools::TempFile index(path.directory, names[2]);

  header.write(headerBytes(table));
  header.finish();
  std::string record;
  for (size_t r = 0; r < table.recordCount(); ++r) {
    record.clear();
    appendRecord(record, table, r);
    data.write(record);
  }
  data.finish();
  index.write(indexBytes(table.order, table.names.size()));
  index.finish();

  // Checked again: the set may have appeared while the files were written.
  std::vector<std::filesystem::path> olds;
  for (const std::string& old : existingToReplace(path, force))
    olds.push_back(path.directory / old);
  std::vector<std::filesystem::path> finals;
  for (const std::string& n : names)
    finals.push_back(path.directory / n);
  tools::replaceFileSet({&header, &data, &index}, finals, olds);
}

}  // namespace tabulon::import
