// The form in memory and its form file: one text line per form line, up to
// and including the first end-marker line (a line beginning with "\").
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "datafiles/text_file.h"

namespace tabulon {

constexpr int kFormLines = 66;
constexpr int kLineWidth = 76;

bool isEndMarker(std::string_view line);

struct FormTemplate {
  // Lines 1 to 66.
  std::array<std::string, kFormLines + 1> formLine{};

  void clear();
  // Replaces all 66 lines with the file's first 66 lines; `cutToWidth` cuts
  // them to 76 characters (for editing); `toMarker` stops reading after the
  // end-marker line (all that output uses), so that whatever follows it,
  // however large, is not read. A line takes at most 64 KiB of the file,
  // dropped NULs included. Failures carry `location`.
  void load(TextFile& file, bool cutToWidth, int location, bool toMarker = false);
  // Writes lines 1 to 66, stopping after the first end-marker line.
  // Failures carry `location`.
  void save(TextFile& file, int location) const;
};

std::string formFileName(std::string_view formName);

}  // namespace tabulon
