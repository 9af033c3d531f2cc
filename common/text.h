// Text trimming and file-name cutting, shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

// Cuts a typed file name before its first ".".
void stripExtension(std::string& answer);
// Drops leading blanks, CRs and LFs, then trailing blanks.
void trimBlanks(std::string& text);
std::string_view trimmedView(std::string_view text);

}  // namespace tabulon
