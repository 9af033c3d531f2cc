// Turns the bytes a terminal sends for keys into the console's key codes:
// one character for an ordinary key, or two characters of which the first
// has code 0 for an extended key (75 left, 77 right, 71 Home, 79 End,
// 82 Insert, 83 Delete, 72 up, 80 down, 73 PgUp, 81 PgDn, 59..68 F1..F10,
// 133/134 F11/F12, 15 Shift-Tab).
//
// Pure: no I/O and no clock of its own. The caller passes the time with
// every byte and calls tick() when deadlineMs() has passed, so a lone
// Escape can be told apart from the start of a sequence.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tabulon {

class KeyDecoder {
 public:
  // How long an Escape waits for a following byte before it counts as the
  // Escape key.
  static constexpr uint64_t kEscapeDelayMs = 35;
  // A sequence that stops this long before its final byte is given up.
  static constexpr uint64_t kStaleSequenceMs = 100;

  void feed(uint8_t byte, uint64_t nowMs);
  void feed(std::string_view bytes, uint64_t nowMs);
  // Delivers a pending Escape (or undecodable UTF-8 bytes) once its delay
  // is over.
  void tick(uint64_t nowMs);
  // When tick() should next be called; 0 when nothing is pending.
  uint64_t deadlineMs() const;

  bool hasKey() const { return !keys_.empty(); }
  std::string takeKey();
  // Forgets keys and any partial sequence (after the program was stopped).
  void reset();

 private:
  enum class State { Ground, Escape, Csi, LinuxFunction, Ss3, String, StringEscape, Mouse, Utf8 };

  void ground(uint8_t byte, uint64_t nowMs);
  void escape(uint8_t byte, uint64_t nowMs);
  void csi(uint8_t byte, uint64_t nowMs);
  void ss3(uint8_t byte, uint64_t nowMs);
  void utf8(uint8_t byte, uint64_t nowMs);
  void finishCsi(uint8_t final);
  void finishSs3(uint8_t final);
  void abandon(uint8_t byte, uint64_t nowMs);
  void expire(uint64_t nowMs);
  void deliver(uint8_t code) { keys_.emplace_back(1, static_cast<char>(code)); }
  void deliverExtended(uint8_t code);

  State state_ = State::Ground;
  uint64_t pendingSince_ = 0;  // the Escape or the UTF-8 lead byte
  uint64_t lastByteAt_ = 0;
  uint64_t crAt_ = 0;
  bool afterCr_ = false;
  // The sequence being read.
  std::string params_;
  bool intermediates_ = false;
  int mouseBytesLeft_ = 0;
  uint8_t utf8Bytes_[4] = {};
  int utf8Have_ = 0;
  int utf8Need_ = 0;

  std::deque<std::string> keys_;
};

}  // namespace tabulon
