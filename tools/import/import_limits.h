// The limits of a data set the import holds to, and its names for the
// tools' refusal and problem list.
#pragma once

#include <cstddef>

#include "tools/common/problem_list.h"
#include "tools/common/tool_messages.h"

namespace tabulon::import {

using ImportError = tools::ToolError;
using tools::ProblemList;

constexpr int kMaxRecords = 9999;       // what a 4-character record number can name
constexpr int kMaxFieldLength = 32766;  // a record (the lengths' sum + 1) stays 16-bit
constexpr size_t kMaxNameLength = 255;  // the longest line a text file is read with

}  // namespace tabulon::import
