// Tabulon's version: the one place it is set. The build (CMakeLists.txt)
// reads it from here for the project and the package; the main menu and
// every --version show it.
#pragma once

namespace tabulon {

inline constexpr const char kVersion[] = "1.1";

}  // namespace tabulon
