// A value of the CSV file, in UTF-8, as code page 437.
#pragma once

#include <string>
#include <string_view>

namespace tabulon::import {

struct ConvertOptions {
  bool replace = false;    // transliterate what code page 437 lacks, else "?"
  bool joinLines = false;  // a line break becomes one blank
};

// UTF-8 to code page 437. On failure, `problem` says why ("holds a line
// break", ...), `character` is the place (from 1) of the character, and
// `bytes` is undefined. `replaced`: --replace changed the value.
struct Cp437Text {
  std::string bytes;
  std::string problem;
  size_t character = 0;
  bool replaced = false;
};
Cp437Text toCp437(std::string_view utf8, const ConvertOptions& options = {});

}  // namespace tabulon::import
