/*
 * Feeds byte streams to KeyDecoder and compares the keys that come out with the expected ones,
 * mostly written as key scripts and read by parseKeyScript. The decode helpers run a fresh decoder
 * over timed arrivals, and show turns both key lists into the same printable text, so that a
 * mismatch can be read even for control bytes. Time is just a number passed with the bytes or the
 * tick, so delays are tested without sleeping. Two tests drive a decoder by hand, one for its
 * deadline and one for its charset.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/key_script.h"

namespace tabulon {
namespace {

// Bytes arriving at a time; empty bytes mean only that the clock reached it.
struct Arrival {
  // A point on the decoder's clock, not a gap since the arrival before: 0, 20, 30 means gaps of 20
  // and 10 ms.
  uint64_t ms;
  std::string bytes;
};

// Plays all arrivals through one decoder, so a sequence begun in one can be completed by the next.
// Whatever still waits after the last arrival is not returned, so a case that ends in an undecided
// Escape needs a closing tick.
std::vector<std::string> decode(const std::vector<Arrival>& arrivals) {
  KeyDecoder decoder;
  std::vector<std::string> keys;
  for (const Arrival& a : arrivals) {
    if (a.bytes.empty()) {
      decoder.tick(a.ms);
    } else {
      decoder.feed(a.bytes, a.ms);
    }
    // One arrival may complete no key, or several, so the queue is emptied each time.
    while (decoder.hasKey())
      keys.push_back(decoder.takeKey());
  }
  return keys;
}

// Everything at once, then a tick long after, so nothing can still wait.
std::vector<std::string> decode(const std::string& bytes) {
  return decode({{0, bytes}, {1000, ""}});
}

// Writes each key as its byte values in brackets: the keys "a" and "\x82" become [97][130], a
// two-byte key 0, 72 becomes [0,72]. No keys give an empty text, which differs from the [] of an
// empty key.
std::string show(const std::vector<std::string>& keys) {
  std::string s;
  for (const std::string& k : keys) {
    s += '[';
    for (size_t i = 0; i < k.size(); ++i) {
      if (i > 0) s += ',';
      // Without the cast, 0x82 would come out as -126 where char is signed.
      s += std::to_string(static_cast<unsigned char>(k[i]));
    }
    s += ']';
  }
  return s;
}

struct Case {
  const char* name;
  // A std::string rather than a char pointer, so a case can hold a zero byte if it gives the
  // length, as the Ctrl-Space case does.
  std::string bytes;
  std::vector<std::string> keys;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // decode makes a new decoder for each case, so nothing left waiting by one case reaches the
    // next.
    EXPECT_EQ(show(decode(c.bytes)), show(c.keys)) << c.name;
  }
}

// A line feed counts as Enter unless it directly follows a carriage return: CR LF is one key, LF
// LF two. The zero byte of Ctrl-Space gives no key; in a key, a leading zero marks the two-byte
// form.
TEST(KeyDecoder, OrdinaryAndControlKeys) {
  expectCases({
      {"letters", "aZ9 ~", parseKeyScript("aZ9<Space>~")},
      {"DEL is Backspace", "\x7f", parseKeyScript("<BS>")},
      {"BS is Backspace", "\x08", parseKeyScript("<BS>")},
      {"CR is Enter", "\r", parseKeyScript("<Enter>")},
      {"LF is Enter", "\n", parseKeyScript("<Enter>")},
      {"CR LF is one Enter", "a\r\nb", parseKeyScript("a<Enter>b")},
      {"LF LF is two", "\n\n", parseKeyScript("<Enter><Enter>")},
      {"Ctrl-C", "\x03", parseKeyScript("<Ctrl-C>")},
      {"Tab", "\t", parseKeyScript("<Tab>")},
      {"Ctrl-Z as itself", "\x1a", parseKeyScript("<Ctrl-Z>")},
      {"Ctrl-Space dropped", std::string("a\0b", 3), parseKeyScript("ab")},
  });
}

// Modifiers are accepted and then lost: 1;5C gives the same key as a plain C. Shift-Tab is the
// exception, with a key of its own.
TEST(KeyDecoder, CursorAndEditingKeysInEveryTerminalsForm) {
  struct Form {
    const char* bytes;
    const char* key;  // as a key script names it
  };
  const Form forms[] = {
      // xterm, CSI and SS3, with and without modifiers
      {"\x1b[A", "<Up>"},
      {"\x1b[B", "<Down>"},
      {"\x1b[C", "<Right>"},
      {"\x1b[D", "<Left>"},
      {"\x1b[H", "<Home>"},
      {"\x1b[F", "<End>"},
      {"\x1bOA", "<Up>"},
      {"\x1bOB", "<Down>"},
      {"\x1bOC", "<Right>"},
      {"\x1bOD", "<Left>"},
      {"\x1bOH", "<Home>"},
      {"\x1bOF", "<End>"},
      {"\x1b[1;5C", "<Right>"},
      {"\x1b[1;2D", "<Left>"},
      {"\x1b[1;3H", "<Home>"},
      {"\x1b[3;5~", "<Del>"},
      {"\x1b[Z", "<ShiftTab>"},
      // VT220
      {"\x1b[1~", "<Home>"},
      {"\x1b[2~", "<Ins>"},
      {"\x1b[3~", "<Del>"},
      {"\x1b[4~", "<End>"},
      {"\x1b[5~", "<PgUp>"},
      {"\x1b[6~", "<PgDn>"},
      // rxvt: Home/End, shifted and control arrows, shifted and control keys
      {"\x1b[7~", "<Home>"},
      {"\x1b[8~", "<End>"},
      {"\x1b[a", "<Up>"},
      {"\x1b[b", "<Down>"},
      {"\x1b[c", "<Right>"},
      {"\x1b[d", "<Left>"},
      {"\x1bOa", "<Up>"},
      {"\x1bOd", "<Left>"},
      {"\x1b[2$", "<Ins>"},
      {"\x1b[3^", "<Del>"},
      {"\x1b[5@", "<PgUp>"},
  };
  // The message starts at the second byte, so a failure prints "[A" and not a sequence that would
  // move the cursor of the terminal showing it.
  for (const Form& f : forms)
    EXPECT_EQ(show(decode(f.bytes)), show(parseKeyScript(f.key))) << &f.bytes[1];
}

// The numbers before ~ have gaps (15 is F5, 17 is F6, 21 is F10, 23 is F11), so no single
// subtraction yields the key. In the Linux console form the second [ must not end the sequence, or
// the letter after it would count as typed. F3 with a modifier and final R is not in the table: a
// cursor position report has that shape, and reports are dropped.
TEST(KeyDecoder, FunctionKeysInEveryTerminalsForm) {
  struct Form {
    const char* bytes;
    const char* key;  // as a key script names it
  };
  const Form forms[] = {
      {"\x1bOP", "<F1>"},
      {"\x1bOQ", "<F2>"},
      {"\x1bOR", "<F3>"},
      {"\x1bOS", "<F4>"},
      {"\x1b[1;2P", "<F1>"},
      {"\x1b[1;5Q", "<F2>"},
      {"\x1b[1;3S", "<F4>"},
      {"\x1b[11~", "<F1>"},
      {"\x1b[12~", "<F2>"},
      {"\x1b[13~", "<F3>"},
      {"\x1b[14~", "<F4>"},
      {"\x1b[15~", "<F5>"},
      {"\x1b[17~", "<F6>"},
      {"\x1b[18~", "<F7>"},
      {"\x1b[19~", "<F8>"},
      {"\x1b[20~", "<F9>"},
      {"\x1b[21~", "<F10>"},
      {"\x1b[23~", "<F11>"},
      {"\x1b[24~", "<F12>"},
      {"\x1b[15;5~", "<F5>"},
      {"\x1b[11^", "<F1>"},
      // Linux console
      {"\x1b[[A", "<F1>"},
      {"\x1b[[B", "<F2>"},
      {"\x1b[[C", "<F3>"},
      {"\x1b[[D", "<F4>"},
      {"\x1b[[E", "<F5>"},
  };
  for (const Form& f : forms)
    EXPECT_EQ(show(decode(f.bytes)), show(parseKeyScript(f.key))) << &f.bytes[1];
}

// Each final byte is the wanted character plus 0x40: p (0x70) is 0 (0x30), k (0x6b) is +, and M
// (0x4d) is the carriage return.
TEST(KeyDecoder, KeypadInApplicationMode) {
  expectCases({
      {"keypad Enter", "\x1bOM", parseKeyScript("<Enter>")},
      {"keypad digits and signs", "\x1bOp\x1bOy\x1bOk\x1bOm\x1bOn", parseKeyScript("09+-.")},
  });
}

// Replies and unknown sequences vanish whole; the key after them is intact.
TEST(KeyDecoder, RepliesAndUnknownSequencesAreDroppedWhole) {
  // The x behind each sequence shows where the decoder believes it ends: stopping too early turns
  // the rest into keys, stopping too late swallows the x. In the X10 mouse report the end is not
  // at the final byte, as three more bytes follow the M. The paste markers are the exception in
  // this table, since they do become keys.
  expectCases({
      {"cursor position report", "\x1b[12;40Rx", {"x"}},
      {"focus in and out", "\x1b[I\x1b[Ox", {"x"}},
      {"primary DA reply", "\x1b[?62;22;1cx", {"x"}},
      {"secondary DA reply", "\x1b[>41;354;0cx", {"x"}},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\ax", {"x"}},
      {"OSC ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\x", {"x"}},
      {"DCS reply", "\x1bP1$r0m\x1b\\x", {"x"}},
      {"unknown numbered key", "\x1b[99~x", {"x"}},
      {"unknown final", "\x1b[5Xx", {"x"}},
      {"intermediate byte", "\x1b[2 qx", {"x"}},
      {"SGR mouse report", "\x1b[<0;10;5Mx", {"x"}},
      {"X10 mouse report", "\x1b[M !!x", {"x"}},
      {"unknown SS3", "\x1bOzx", {"x"}},
      {"unknown Linux-console key", "\x1b[[Zx", {"x"}},
      {"kitty-style key", "\x1b[97;5ux", {"x"}},
      {"bracketed paste", "\x1b[200~hi\r\x1b[201~x", parseKeyScript("<Paste>hi<Enter></Paste>x")},
  });
}

TEST(KeyDecoder, EscapeAloneComesOnlyAfterItsDelay) {
  // 34 ms after the Escape a sequence may still follow; at 35 ms it counts as a key.
  EXPECT_EQ(show(decode({{100, "\x1b"}, {134, ""}})), "");
  EXPECT_EQ(show(decode({{100, "\x1b"}, {135, ""}})), show(parseKeyScript("<Esc>")));
  // A key after the delay: Escape, then the key.
  EXPECT_EQ(show(decode({{100, "\x1b"}, {140, "a"}})), show(parseKeyScript("<Esc>a")));
  // The first Escape is long overdue when the second arrives and has to be given out before the
  // new byte is looked at. Sent together, the first would be dropped as a prefix.
  EXPECT_EQ(show(decode({{0, "\x1b"}, {100, "\x1b"}, {300, ""}})),
            show(parseKeyScript("<Esc><Esc>")));

  KeyDecoder decoder;
  // Zero means that nothing waits for the clock.
  EXPECT_EQ(decoder.deadlineMs(), 0u);
  // Starting at 1000 tells a deadline on the clock from a mere duration, which would be far below
  // 1000.
  decoder.feed(0x1b, 1000);
  EXPECT_GT(decoder.deadlineMs(), 1000u);
  EXPECT_LE(decoder.deadlineMs(), 1050u);
  // A tick exactly at the deadline has to be enough, or a caller that sleeps until then would wake
  // up to no key.
  decoder.tick(decoder.deadlineMs());
  EXPECT_EQ(decoder.takeKey(), "\x1b");
  EXPECT_EQ(decoder.deadlineMs(), 0u);
}

TEST(KeyDecoder, SequencesSplitOverSeveralReads) {
  struct Split {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::string> keys;
  };
  // The 20 ms between Escape and [ are within the 35 ms limit, so no Escape key comes out. Most
  // cases have no closing tick: their keys must appear as soon as the last byte is in. In the OSC
  // case the split falls inside the two-byte terminator, so its Escape must be held too.
  const Split cases[] = {
      {"Escape then [ and final, quickly",
       {{0, "\x1b"}, {20, "["}, {30, "C"}},
       parseKeyScript("<Right>")},
      {"parameters apart",
       {{0, "\x1b[1"}, {2, ";5"}, {4, "C"}, {500, ""}},
       parseKeyScript("<Right>")},
      {"numbered key apart", {{0, "\x1b[2"}, {1, "4"}, {2, "~"}}, parseKeyScript("<F12>")},
      {"paste marker apart",
       {{0, "\x1b[20"}, {1, "0~a"}, {2, "\x1b[201"}, {3, "~"}},
       parseKeyScript("<Paste>a</Paste>")},
      {"reply apart", {{0, "\x1b[?6"}, {5, "2c"}, {6, "y"}}, {"y"}},
      {"UTF-8 apart", {{0, "\xc3"}, {3, "\xa9"}}, {"\x82"}},
      {"OSC apart", {{0, "\x1b]11;rgb:00"}, {3, "/00\x1b"}, {4, "\\z"}}, {"z"}},
  };
  for (const Split& c : cases)
    EXPECT_EQ(show(decode(c.arrivals)), show(c.keys)) << c.name;
}

// Only the parameter 200 alone opens a paste; 2000 and 200;1 give nothing. Inside a paste, bytes
// and sequences are decoded as usual, so Ctrl-C and Left still come out as keys. An end marker
// without a start is dropped, and a missing end is supplied before the next key, so the two marks
// come in pairs.
TEST(KeyDecoder, PastedTextIsMarkedUpToTheEndOfThePaste) {
  expectCases({
      {"keys, UTF-8 and sequences inside", "\x1b[200~a\xc3\xbc\x1b[D\x03\x1b[201~b",
       parseKeyScript("<Paste>a<x81><Left><Ctrl-C></Paste>b")},
      {"CR LF one Enter", "\x1b[200~x\r\ny\x1b[201~", parseKeyScript("<Paste>x<Enter>y</Paste>")},
      {"an empty paste", "\x1b[200~\x1b[201~", parseKeyScript("<Paste></Paste>")},
      {"an end without a start", "a\x1b[201~b", parseKeyScript("ab")},
      {"other parameters", "\x1b[2000~\x1b[200;1~a", parseKeyScript("a")},
  });
  // A paste whose end bracket does not come is over after a second.
  EXPECT_EQ(show(decode({{0, "\x1b[200~a"}, {2000, "b"}})),
            show(parseKeyScript("<Paste>a</Paste>b")));
}

TEST(KeyDecoder, BytesOfASingleByteCharset) {
  // Driven by hand because the decode helpers use the default charset. The charset is set before
  // the first byte is fed.
  KeyDecoder decoder;
  decoder.setCharset(TerminalCharset("ISO-8859-1"));
  // Latin-1 ü, é then a, the sign ¤ that code page 437 lacks, and UTF-8
  // from a terminal that sends it all the same.
  decoder.feed(
      "\xfc\xe9"
      "a\xa4\xc3\xb1",
      0);
  decoder.tick(1000);
  std::vector<std::string> keys;
  while (decoder.hasKey())
    keys.push_back(decoder.takeKey());
  // The one xA4 comes from the UTF-8 pair C3 B1, ñ, whose code page 437 byte is A4. The Latin-1
  // byte A4 before it is ¤ and gives no key at all.
  EXPECT_EQ(show(keys), show(parseKeyScript("<x81><x82>a<xA4>")));
}

TEST(KeyDecoder, AltKeysAndBrokenSequences) {
  // Alt+a is joined from two strings because "\x1ba" would be read as one hexadecimal escape.
  expectCases({
      // Alt+key: the Escape is dropped, the key counts.
      {"Alt+a", std::string("\x1b") + "a", {"a"}},
      {"Alt+Enter", "\x1b\r", parseKeyScript("<Enter>")},
      {"Alt+Backspace", "\x1b\x7f", parseKeyScript("<BS>")},
      {"Alt+Up (meta prefix)", "\x1b\x1b[A", parseKeyScript("<Up>")},
      // A control byte inside a sequence ends it and counts on its own.
      {"Ctrl-C inside CSI", "\x1b[1;\x03", parseKeyScript("<Ctrl-C>")},
      {"Enter inside SS3", "\x1bO\r", parseKeyScript("<Enter>")},
      {"Ctrl-C inside OSC", "\x1b]0;ti\x03", parseKeyScript("<Ctrl-C>")},
      {"Escape inside CSI starts anew", "\x1b[1\x1b[B", parseKeyScript("<Down>")},
  });

  // A sequence that stops short is given up, never turned into Escape, and
  // a key typed well after it counts.
  EXPECT_EQ(show(decode({{0, "\x1b["}, {1000, ""}})), "");
  // The letter a is itself a valid final byte. Were the sequence still open after 400 ms, it would
  // end it as an arrow key and the typed letter would be lost.
  EXPECT_EQ(show(decode({{0, "\x1b[1;5"}, {400, "a"}})), show(parseKeyScript("a")));
  // An OSC runs until its terminator, so without a time limit it would swallow all typing after
  // it.
  EXPECT_EQ(show(decode({{0, "\x1b]0;title"}, {400, "b"}})), show(parseKeyScript("b")));
}

TEST(KeyDecoder, Utf8TypedCharactersBecomeCodePage437) {
  // Two outcomes are kept apart: a valid character without a code page 437 byte gives no key,
  // while bytes that are not valid UTF-8 come out one by one unchanged. The z after the euro sign
  // shows that all three of its bytes were consumed. C0 AF would decode to a slash, but overlong
  // forms are not valid, so both bytes are kept.
  expectCases({
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"upper A umlaut", "\xc3\x84", {"\x8e"}},
      {"sharp s", "\xc3\x9f", {"\xe1"}},
      {"pound", "\xc2\xa3", {"\x9c"}},
      {"one half", "\xc2\xbd", {"\xab"}},
      {"box light horizontal", "\xe2\x94\x80", {"\xc4"}},
      {"no-break space", "\xc2\xa0", {"\xff"}},
      {"euro has no byte", "\xe2\x82\xacz", {"z"}},
      {"emoji has no byte", "\xf0\x9f\x98\x80z", {"z"}},
      {"C1 control has no byte", "\xc2\x85z", {"z"}},
      // Not UTF-8: the bytes themselves.
      {"Latin-1 e acute before a letter", "\xe9x", {"\xe9", "x"}},
      {"lone Latin-1 byte", "\xe9", {"\xe9"}},
      {"stray continuation", "\xa9", {"\xa9"}},
      {"overlong slash", "\xc0\xaf", {"\xc0", "\xaf"}},
      {"surrogate", "\xed\xa0\x80", {"\xed", "\xa0", "\x80"}},
      {"truncated by Escape", "\xc3\x1b[A", parseKeyScript("<xC3><Up>")},
  });
}

// Whatever arrives, an Escape key comes only from an Escape that nothing
// followed in time, and every key has the console's shape.
TEST(KeyDecoder, NoByteStreamTurnsIntoEscape) {
  // The fixed seed gives the same streams in every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // Pieces that open, continue, end or break off sequences, so that random joins often reach the
  // decoder's inner states.
  const std::string pieces[] = {"\x1b", "[",    "O",    "]", "P",  "1",      ";",
                                "?",    "~",    "A",    "c", "\a", "\x1b\\", "\x03",
                                "\xc3", "\xa9", "\xe2", " ", "$",  "M"};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i)
      bytes += pieces[rng() % std::size(pieces)];
    // Without this letter a stream could end in a lone Escape, which the late tick in decode would
    // rightly turn into an Escape key.
    bytes += 'x';
    for (const std::string& key : decode(bytes)) {
      ASSERT_NE(key, "\x1b") << show({bytes});
      ASSERT_FALSE(key.empty());
      // A key is either one byte other than zero, or a zero and one more byte.
      ASSERT_TRUE(key.size() == 1 ? key[0] != '\0' : key.size() == 2 && key[0] == '\0');
    }
  }
}

}  // namespace
}  // namespace tabulon
