#include "platform/key_decoder.h"

#include "platform/console.h"
#include "platform/keys.h"

namespace tabulon {

namespace {

// The brackets around pasted text (ESC [ 200 ~ and ESC [ 201 ~).
constexpr int kPasteStart = 200;
constexpr int kPasteStop = 201;

// The first parameter of a sequence; 0 when it has none.
int firstParameter(const std::string& params) {
  int n = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    if (n < 100000) n = n * 10 + (c - '0');
  }
  return n;
}

// The key of a VT220 / rxvt "ESC [ n ~" sequence (rxvt ends shifted and
// control forms with $, ^ or @ instead of ~); 0 for none.
uint8_t numberedKey(int n) {
  switch (n) {
    case 1:
    case 7:  // rxvt
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:  // rxvt
      return kKeyEnd;
    case 5:
      return kKeyPgUp;
    case 6:
      return kKeyPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(kKeyF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(kKeyF1 + 5 + n - 17);
    case 23:
      return kKeyF11;
    case 24:
      return kKeyF12;
    default:
      return 0;
  }
}

// Cursor keys by final byte, shared by the CSI and SS3 forms; 0 for none.
uint8_t cursorKey(uint8_t final) {
  switch (final) {
    case 'A':
    case 'a':  // rxvt: shifted (CSI) or with control (SS3)
      return kKeyUp;
    case 'B':
    case 'b':
      return kKeyDown;
    case 'C':
    case 'c':
      return kKeyRight;
    case 'D':
    case 'd':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    default:
      return 0;
  }
}

}  // namespace

void KeyDecoder::deliver(uint8_t code) {
  std::string key(1, static_cast<char>(code));
  if (pasting_) key.insert(key.begin(), kPasted);
  keys_.push_back(std::move(key));
}

void KeyDecoder::deliverExtended(uint8_t code) {
  std::string key = extendedKey(code);
  if (pasting_) key.insert(key.begin(), kPasted);
  keys_.push_back(std::move(key));
}

void KeyDecoder::setCharset(const TerminalCharset& charset) {
  singleBytes_ = !charset.isUtf8();
  page_ = &charset.page();
  for (int b = 128; b < 256; ++b)
    byteKeys_[static_cast<size_t>(b - 128)] =
        static_cast<int16_t>(charset.typedByte(static_cast<uint8_t>(b)));
}

void KeyDecoder::deliverByte(uint8_t byte) {
  if (!singleBytes_ || byte < 128) {
    deliver(byte);
  } else if (int code = byteKeys_[byte - 128]; code >= 0) {
    deliver(static_cast<uint8_t>(code));
  } else {
    beep();  // a character the code page lacks
  }
}

void KeyDecoder::endPaste() {
  pasting_ = false;
  keys_.push_back(extendedKey(kKeyPasteEnd));
}

std::string KeyDecoder::takeKey() {
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void KeyDecoder::reset() {
  keys_.clear();
  state_ = State::Ground;
  afterCr_ = false;
  pasting_ = false;
}

uint64_t KeyDecoder::deadlineMs() const {
  if (state_ == State::Escape || state_ == State::Utf8) return pendingSince_ + kEscapeDelayMs;
  return 0;
}

void KeyDecoder::tick(uint64_t nowMs) {
  expire(nowMs);
}

void KeyDecoder::expire(uint64_t nowMs) {
  // A terminal sends a paste in one go: one whose end bracket does not come
  // is over, so that typing counts as typing again.
  if (pasting_ && state_ == State::Ground && nowMs - lastByteAt_ >= kPasteGiveUpMs) endPaste();
  switch (state_) {
    case State::Ground:
      return;
    case State::Escape:
      if (nowMs >= pendingSince_ + kEscapeDelayMs) {
        deliver(kKeyEscape);
        state_ = State::Ground;
      }
      return;
    case State::Utf8:
      // Not UTF-8 after all (a terminal sending single bytes): the bytes are
      // the keys.
      if (nowMs >= pendingSince_ + kEscapeDelayMs) {
        for (int i = 0; i < utf8Have_; ++i)
          deliverByte(utf8Bytes_[i]);
        state_ = State::Ground;
      }
      return;
    default:
      // A sequence cut off (for example Alt+[ or Alt+O, which look like the
      // start of one) is dropped, so that the keys typed after it count.
      if (nowMs - lastByteAt_ >= kStaleSequenceMs) state_ = State::Ground;
      return;
  }
}

void KeyDecoder::feed(std::string_view bytes, uint64_t nowMs) {
  for (char c : bytes)
    feed(static_cast<uint8_t>(c), nowMs);
}

void KeyDecoder::feed(uint8_t byte, uint64_t nowMs) {
  expire(nowMs);
  switch (state_) {
    case State::Ground:
      ground(byte, nowMs);
      break;
    case State::Escape:
      escape(byte, nowMs);
      break;
    case State::Csi:
      csi(byte, nowMs);
      break;
    case State::LinuxFunction:
      // Linux console: ESC [ [ A .. ESC [ [ E are F1 .. F5.
      if (byte >= 'A' && byte <= 'E') {
        deliverExtended(static_cast<uint8_t>(kKeyF1 + byte - 'A'));
        state_ = State::Ground;
      } else if (byte >= 0x20 && byte < 0x7F) {
        state_ = State::Ground;
      } else {
        abandon(byte, nowMs);
      }
      break;
    case State::Ss3:
      ss3(byte, nowMs);
      break;
    case State::String:
      // OSC, DCS and the like (terminal replies): up to BEL or ST.
      if (byte == 0x07) {
        state_ = State::Ground;
      } else if (byte == kKeyEscape) {
        state_ = State::StringEscape;
      } else if (byte < 0x20) {
        abandon(byte, nowMs);
      }
      break;
    case State::StringEscape:
      if (byte == '\\') {
        state_ = State::Ground;
      } else {
        // An Escape inside a string ends it and starts a new sequence.
        pendingSince_ = nowMs;
        escape(byte, nowMs);
      }
      break;
    case State::Mouse:
      if (--mouseBytesLeft_ == 0) state_ = State::Ground;
      break;
    case State::Utf8:
      utf8(byte, nowMs);
      break;
  }
  lastByteAt_ = nowMs;
}

void KeyDecoder::ground(uint8_t byte, uint64_t nowMs) {
  bool afterCr = afterCr_;
  afterCr_ = false;
  if (byte == kKeyEscape) {
    state_ = State::Escape;
    pendingSince_ = nowMs;
  } else if (byte == 0x7F || byte == 0x08) {
    deliver(kKeyBackspace);
  } else if (byte == '\r') {
    deliver(kKeyEnter);
    afterCr_ = true;
    crAt_ = nowMs;
  } else if (byte == '\n') {
    // Some terminals send LF for Enter; CR LF (pasted text) is one Enter.
    if (!(afterCr && nowMs - crAt_ < kEscapeDelayMs)) deliver(kKeyEnter);
  } else if (byte == 0) {
    // Ctrl-Space: a lone code 0 would read as the start of an extended key.
  } else if (byte < 0x80) {
    deliver(byte);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::Utf8;
    pendingSince_ = nowMs;
    utf8Bytes_[0] = byte;
    utf8Have_ = 1;
    utf8Need_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  } else {
    deliverByte(byte);  // not the start of a UTF-8 character: the byte itself
  }
}

void KeyDecoder::escape(uint8_t byte, uint64_t nowMs) {
  switch (byte) {
    case '[':
      state_ = State::Csi;
      params_.clear();
      intermediates_ = false;
      break;
    case 'O':
      state_ = State::Ss3;
      params_.clear();
      break;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      state_ = State::String;
      break;
    case kKeyEscape:
      // Meta prefix (ESC ESC [ A is Alt+Up on some terminals): the first
      // Escape is dropped and the second one decides.
      pendingSince_ = nowMs;
      break;
    default:
      // Alt+key: the terminal sends Escape and the key. The program has no
      // use for Alt, and an Escape it did not mean would stop an output run,
      // so the Escape is dropped and the key is delivered on its own.
      state_ = State::Ground;
      ground(byte, nowMs);
      break;
  }
}

void KeyDecoder::csi(uint8_t byte, uint64_t nowMs) {
  if (byte >= 0x30 && byte <= 0x3F) {
    if (params_.size() < 32) params_.push_back(static_cast<char>(byte));
  } else if (byte == '$' && !intermediates_ && !params_.empty() && params_[0] <= '9') {
    // rxvt ends shifted keys with "$" (ESC[2$), which is otherwise an
    // intermediate byte; only private replies (ESC[?..$y) go on after it.
    state_ = State::Ground;
    finishCsi(byte);
  } else if (byte >= 0x20 && byte <= 0x2F) {
    intermediates_ = true;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::Ground;
    if (byte == '[' && params_.empty() && !intermediates_) {
      state_ = State::LinuxFunction;
    } else if (byte == 'M' && params_.empty() && !intermediates_) {
      // X10 mouse report: three raw bytes follow.
      state_ = State::Mouse;
      mouseBytesLeft_ = 3;
    } else {
      finishCsi(byte);
    }
  } else {
    abandon(byte, nowMs);
  }
}

void KeyDecoder::finishCsi(uint8_t final) {
  // Private forms (DA replies ESC[?..c, SGR mouse ESC[<..M) and forms with
  // intermediates are replies or unknown: dropped.
  if (intermediates_) return;
  if (!params_.empty() && params_[0] >= '<' && params_[0] <= '?') return;
  if (uint8_t key = cursorKey(final)) {
    deliverExtended(key);  // modifiers (ESC[1;5C) are ignored
    return;
  }
  switch (final) {
    case 'P':  // xterm F1, F2, F4 with modifiers (ESC[1;2P)
    case 'Q':
    case 'S':
      deliverExtended(static_cast<uint8_t>(kKeyF1 + (final == 'S' ? 3 : final - 'P')));
      return;
    case 'Z':
      deliverExtended(kKeyShiftTab);
      return;
    case '~':
    case '$':
    case '^':
    case '@':
      if (final == '~' && firstParameter(params_) == kPasteStart && params_.size() == 3) {
        pasting_ = true;
        return;
      }
      if (final == '~' && firstParameter(params_) == kPasteStop && params_.size() == 3) {
        if (pasting_) endPaste();
        return;
      }
      if (uint8_t key = numberedKey(firstParameter(params_))) deliverExtended(key);
      return;
    default:
      // Including ESC[row;colR (cursor position report, which is also what
      // xterm sends for F3 with a modifier), ESC[I and ESC[O (focus).
      return;
  }
}

void KeyDecoder::ss3(uint8_t byte, uint64_t nowMs) {
  if (byte >= 0x30 && byte <= 0x3F) {
    if (params_.size() < 32) params_.push_back(static_cast<char>(byte));
  } else if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::Ground;
    finishSs3(byte);
  } else {
    abandon(byte, nowMs);
  }
}

void KeyDecoder::finishSs3(uint8_t final) {
  if (uint8_t key = cursorKey(final)) {
    deliverExtended(key);
  } else if (final >= 'P' && final <= 'S') {
    deliverExtended(static_cast<uint8_t>(kKeyF1 + final - 'P'));
  } else if (final == 'M') {
    deliver(kKeyEnter);  // keypad Enter in application mode
  } else if (final >= 'j' && final <= 'y') {
    deliver(static_cast<uint8_t>(final - 0x40));  // keypad * + , - . / 0..9
  } else if (final == 'X') {
    deliver('=');
  }
}

// A control byte or a byte outside the sequence's alphabet: the sequence is
// dropped and the byte counts on its own (Ctrl-C always gets through).
void KeyDecoder::abandon(uint8_t byte, uint64_t nowMs) {
  state_ = State::Ground;
  ground(byte, nowMs);
}

void KeyDecoder::utf8(uint8_t byte, uint64_t nowMs) {
  uint8_t lead = utf8Bytes_[0];
  uint8_t low = 0x80, high = 0xBF;
  if (utf8Have_ == 1) {
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (byte < low || byte > high) {
    for (int i = 0; i < utf8Have_; ++i)
      deliverByte(utf8Bytes_[i]);
    state_ = State::Ground;
    ground(byte, nowMs);
    return;
  }
  utf8Bytes_[utf8Have_++] = byte;
  if (utf8Have_ < utf8Need_) return;
  state_ = State::Ground;
  char32_t cp = static_cast<char32_t>(lead & (0xFF >> (utf8Need_ + 1)));
  for (int i = 1; i < utf8Need_; ++i)
    cp = (cp << 6) | (utf8Bytes_[i] & 0x3F);
  // A character the code page lacks is refused with a beep.
  int code = page_->fromUnicode(cp);
  if (code >= 0) {
    deliver(static_cast<uint8_t>(code));
  } else {
    beep();
  }
}

}  // namespace tabulon
