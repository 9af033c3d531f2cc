// Writing a data set out as a CSV file, read with the program's own readers
// of the header, data and index files.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/tool_messages.h"

namespace tabulon::exporter {

// One value for a CSV row: quoted when it holds a separator the import tool
// could take (comma, semicolon, tab), a quote, a line end, or starts or ends
// with a blank.
std::string csvField(std::string_view utf8);

// A value of the data file as UTF-8 text, from the folder's code page
// (activeCodePage); trailing blanks (and the 0 bytes of a short data file)
// dropped unless `keepBlanks`.
std::string valueText(std::string_view bytes, bool keepBlanks);

// The options and help of the command line.
const tools::CommandLineTable& commandLine();

// The whole command: arguments without the program name; `out` receives the
// CSV when it goes to standard output. Returns the exit status: 0 done,
// 1 refused, 2 wrong usage.
int exportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progress = {});

}  // namespace tabulon::exporter
