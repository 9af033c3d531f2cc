// Text trimming, file-name cutting and names compared without case, shared
// by every layer.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

// Cuts a typed file name before its first ".".
void stripExtension(std::string& answer);
// Drops leading blanks, CRs and LFs, then trailing blanks.
void trimBlanks(std::string& text);
std::string_view trimmedView(std::string_view text);
// Whether two names are the same but for the case of their ASCII letters.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace tabulon
