// The size of the program's screen in character cells: the console's, and
// the width by which merged lines are counted in console rows.
#pragma once

namespace tabulon {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

}  // namespace tabulon
