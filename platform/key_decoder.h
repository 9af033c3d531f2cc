// Turns the bytes a terminal sends for keys into the console's key codes
// (platform/keys.h): one character for an ordinary key, or two characters of
// which the first has code 0 for an extended key. Text the terminal brackets
// as pasted arrives as keys marked kPasted, followed by kKeyPasteEnd.
//
// Pure: no I/O and no clock of its own. The caller passes the time with
// every byte and calls tick() when deadlineMs() has passed, so a lone
// Escape can be told apart from the start of a sequence.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/charset.h"

namespace tabulon {

class KeyDecoder {
 public:
  // How long an Escape waits for a following byte before it counts as the
  // Escape key.
  static constexpr uint64_t kEscapeDelayMs = 35;
  // A sequence that stops this long before its final byte is given up.
  static constexpr uint64_t kStaleSequenceMs = 100;
  // A paste that stops this long before its end bracket is taken as ended.
  static constexpr uint64_t kPasteGiveUpMs = 1000;

  void feed(uint8_t byte, uint64_t nowMs);
  void feed(std::string_view bytes, uint64_t nowMs);
  // Delivers a pending Escape (or undecodable UTF-8 bytes) once its delay
  // is over.
  void tick(uint64_t nowMs);
  // When tick() should next be called; 0 when nothing is pending.
  uint64_t deadlineMs() const;

  // A terminal in a set of single bytes (Latin-1): a byte that is not part
  // of a UTF-8 character stands for the character it has in that set. By
  // default such a byte is taken as the console byte itself.
  void setCharset(const TerminalCharset& charset);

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
  void deliver(uint8_t code);
  void deliverExtended(uint8_t code);
  void endPaste();
  void deliverByte(uint8_t byte);

  State state_ = State::Ground;
  uint64_t pendingSince_ = 0;  // the Escape or the UTF-8 lead byte
  uint64_t lastByteAt_ = 0;
  uint64_t crAt_ = 0;
  bool afterCr_ = false;
  bool pasting_ = false;  // between the paste brackets
  // The sequence being read.
  std::string params_;
  bool intermediates_ = false;
  int mouseBytesLeft_ = 0;
  uint8_t utf8Bytes_[4] = {};
  int utf8Have_ = 0;
  int utf8Need_ = 0;

  bool singleBytes_ = false;
  const CodePage* page_ = &codePage437();
  std::array<int16_t, 128> byteKeys_{};

  std::deque<std::string> keys_;
};

}  // namespace tabulon
