// tabulon-import: building a data set (header, data and index file) from a
// CSV file.
//
// The input is read in chunks and never held whole: an InputDecoder turns
// the file's bytes into UTF-8, a CsvParser splits that into rows, and a
// TableBuilder checks each row, converts it to the folder's code page and keeps it
// compactly. Problems are collected so that one run reports all of them;
// what makes reading on pointless (a 0 byte, the 10,000th record) ends the
// run at once. writeDataSet puts the three files on disk as one set.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/common/tool_messages.h"

namespace tabulon::import {

// The whole command: arguments without the program name. Returns the exit
// status: 0 done, 1 refused, 2 wrong usage.
int importMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const tools::ProgressSettings& progress = {});

}  // namespace tabulon::import
