// A value of the CSV file (or a line of a form's text), in UTF-8, as bytes
// of the folder's code page.
#pragma once

#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace tabulon::import {

struct ConvertOptions {
  bool replace = false;    // transliterate what the code page lacks, else "?"
  bool joinLines = false;  // a line break becomes one blank
};

// UTF-8 to the code page. On failure, `problem` says why ("holds a line
// break", ...), `character` is the place (from 1) of the character, and
// `bytes` is undefined. `replaced`: --replace changed the value.
struct CodePageText {
  std::string bytes;
  std::string problem;
  size_t character = 0;
  bool replaced = false;
};
CodePageText toCodePage(const CodePage& page, std::string_view utf8,
                        const ConvertOptions& options = {});

// Whether a problem of toCodePage is a character the code page lacks.
bool lacksCharacter(const CodePageText& text);

}  // namespace tabulon::import
