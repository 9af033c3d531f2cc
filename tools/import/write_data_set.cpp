#include "tools/import/write_data_set.h"

#include <cstdio>
#include <filesystem>

#include "common/text.h"
#include "datafiles/data_set_writer.h"
#include "platform/replace_file.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_messages.h"
#include "tools/import/import_limits.h"
#include "tools/import/import_text.h"

namespace tabulon::import {

std::vector<std::string> existingToReplace(const tools::DataSetPath& path, bool force) {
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

void writeDataSet(const tools::DataSetPath& path, const DataSetTable& table, bool force) {
  existingToReplace(path, force);

  const std::string names[3] = {path.base + ".HDR", path.base + ".DTA", path.base + ".INX"};
  // Each new file takes the mode and group of the old one it replaces,
  // under whatever spelling that one has.
  const std::vector<std::string> before = existingFiles(path);
  auto pathOf = [&](const std::string& name) { return (path.directory / name).string(); };
  auto oldSpelling = [&](const std::string& name) {
    for (const std::string& old : before) {
      if (equalsNoCase(old, name)) return pathOf(old);
    }
    return std::string();
  };
  // The data set is the user's own data: synced before it takes its names.
  tools::OutputFile header(pathOf(names[0]), oldSpelling(names[0]), FileKind::Work);
  tools::OutputFile data(pathOf(names[1]), oldSpelling(names[1]), FileKind::Work);
  tools::OutputFile index(pathOf(names[2]), oldSpelling(names[2]), FileKind::Work);

  header.write(headerFileBytes(table.names, table.lengths));
  header.finish();
  // Record by record, so that a large set is not held twice.
  std::string record;
  for (size_t r = 0; r < table.recordCount(); ++r) {
    record.clear();
    for (size_t f = 0; f < table.lengths.size(); ++f)
      appendDataValue(record, table.value(r, f), table.lengths[f]);
    endDataRecord(record);
    data.write(record);
  }
  data.finish();
  index.write(indexFileBytes(table.order, static_cast<int>(table.names.size())));
  index.finish();

  // Checked again: the set may have appeared while the files were written.
  std::vector<std::string> olds;
  for (const std::string& old : existingToReplace(path, force))
    olds.push_back(pathOf(old));
  const SetFailure failed = replaceFileSet({&header.file(), &data.file(), &index.file()}, olds);
  if (failed.lock != DirectoryLock::State::Held) {
    try {
      tools::requireSetLock(failed.lock, failed.path);
    } catch (const tools::ToolError& e) {
      throw ImportError(e.what());
    }
  }
  if (failed.err != 0) {
    throw ImportError(tools::systemError(failed.settingAside ? "cannot set aside" : "cannot create",
                                         failed.path, failed.err));
  }
}

}  // namespace tabulon::import
