// The small pieces of the import's messages.
#pragma once

#include <string>
#include <string_view>

#include "tools/common/tool_messages.h"

namespace tabulon::import {

using tools::quote;
// "line 3, field 2" (`field` from 0).
std::string at(long long line, size_t field);
bool isLineEnd(char c);
std::string codePointName(char32_t cp);  // "U+00E9"
std::string byteName(unsigned char b);   // "0xE9"
std::string_view trimSpaces(std::string_view s);
// A value for a message: at most 40 characters.
std::string shortValue(std::string_view utf8);

}  // namespace tabulon::import
