// Scripted keys for running the program without a terminal.
//
// A script is text: every character is a key, except
//   <Name>   a named key: Enter, Esc, Space, Tab, BS, Left, Right, Up, Down,
//            Home, End, Ins, Del, PgUp, PgDn, ShiftTab, F1..F12, Ctrl-A..Ctrl-Z, lt
//            (the character "<"), xNN (the byte NN in hexadecimal)
//   <Idle>   the next poll that does not wait finds no key
//   <Paste>...</Paste>  the keys between come as pasted text (each marked,
//            then the end of the paste)
//   newlines are ignored; a line beginning with "#" is a comment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

// The keys of a script; an <Idle> is an empty string.
std::vector<std::string> parseKeyScript(std::string_view script);

void setKeyScript(std::string_view script);
void appendKeyScript(std::string_view script);
size_t keysLeft();
uint64_t virtualTicks();
void resetVirtualClock();

// Puts the whole platform back as a fresh program finds it: every file and
// the printer closed (failures ignored), no injected faults, a clear
// console, no keys queued, the virtual clock at 0.
void resetPlatform();

}  // namespace tabulon
