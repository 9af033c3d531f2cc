/*
 * Checks the code page tables, then the places that use a page: the terminal's output, typed keys
 * and the setting kept in a folder. Page 437 is compared byte by byte with the cp437 functions,
 * and the other pages are compared with it below 128 and with known characters above. The folder
 * tests go from recording a page in TABULON.CFG, through reading it back and overriding it by the
 * environment, to the exact messages for settings that are refused.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/folder_settings.h"
#include "platform/key_decoder.h"
#include "platform/key_script.h"
#include "tests/harness.h"

namespace tabulon::test {
namespace {

// The reverse lookup is compared with what cp437FromUnicode answers, not with b, so both must
// choose the same byte for a character.
TEST(CodePage, Page437IsTheTableItAlwaysWas) {
  const CodePage& page = codePage437();
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(page.toUnicode(byte), cp437ToUnicode(byte)) << b;
    EXPECT_EQ(page.utf8(byte), cp437Utf8(byte)) << b;
    EXPECT_EQ(page.textUtf8(byte), cp437TextUtf8(byte)) << b;
    if (b >= 128) {
      EXPECT_EQ(page.isLetter(byte), cp437IsLetter(byte)) << b;
      EXPECT_EQ(page.fromUnicode(cp437ToUnicode(byte)), cp437FromUnicode(cp437ToUnicode(byte)))
          << b;
    }
  }
}

TEST(CodePage, EachPageHasItsOwnCharactersAboveAscii) {
  for (int number : {437, 850, 852, 857, 858, 865, 866}) {
    const CodePage* page = findCodePage(number);
    ASSERT_NE(page, nullptr) << number;
    for (int b = 0; b < 128; ++b)
      EXPECT_EQ(page->toUnicode(static_cast<uint8_t>(b)), cp437ToUnicode(static_cast<uint8_t>(b)));
    // Every character the page defines goes back to its own byte.
    for (int b = 128; b < 255; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      // A byte without a character reads as U+FFFD, as 0xD5 does in page 857, so no way back is
      // asked of it.
      if (page->defines(byte)) {
        EXPECT_EQ(page->fromUnicode(page->toUnicode(byte)), b) << number;
      }
    }
    // The loop above stops before byte 255, which as text is the no-break space U+00A0 in each of
    // these pages.
    EXPECT_EQ(page->textUtf8(255), "\xC2\xA0") << number;
  }
  EXPECT_EQ(findCodePage(851), nullptr);
  EXPECT_EQ(codePageNumbers(), "437, 850, 852, 857, 858, 865, 866");

  struct Known {
    int page;
    uint8_t byte;
    char32_t codePoint;
    bool letter;
    // A Latin letter sorts by its lower-case base letter: 0x9B and 0x9D of page 865 both give "o",
    // and ß gives two letters. A byte that is no letter is its own key.
    std::string_view sortKey;
  } known[] = {
      {865, 0x9B, U'ø', true, "o"},       {865, 0x9D, U'Ø', true, "o"},
      {850, 0x9D, U'Ø', true, "o"},       {850, 0xD5, U'ı', true, "i"},
      {858, 0xD5, U'€', false, "\xD5"},   {852, 0x9D, U'Ł', true, "l"},
      {852, 0xAB, U'ź', true, "z"},       {857, 0x9E, U'Ş', true, "s"},
      {866, 0x80, U'А', true, "\x80"},    {866, 0xA0, U'а', true, "\x80"},  // by its upper case
      {437, 0xE1, U'ß', true, "ss"},      {437, 0x9D, U'¥', false, "\x9D"},
      {857, 0xD5, 0xFFFD, false, "\xD5"},  // no character there
  };
  for (const Known& k : known) {
    // Dereferenced without a check because the ASSERT_NE above has already found each page named
    // in the table.
    const CodePage& page = *findCodePage(k.page);
    EXPECT_EQ(page.toUnicode(k.byte), k.codePoint) << k.page << " " << int{k.byte};
    EXPECT_EQ(page.isLetter(k.byte), k.letter) << k.page << " " << int{k.byte};
    EXPECT_EQ(page.sortKey(k.byte), k.sortKey) << k.page << " " << int{k.byte};
  }
  EXPECT_FALSE(findCodePage(857)->defines(0xD5));
  EXPECT_EQ(findCodePage(865)->toUtf8("S\x9bren \x9dstergaard"), "Søren Østergaard");
}

// The screen and the keyboard of a folder in code page 865.
TEST(CodePage, TerminalShowsAndTypesThePage) {
  const CodePage& nordic = *findCodePage(865);
  EXPECT_EQ(TerminalCharset(nordic).glyph(0x9B), "ø");
  EXPECT_EQ(TerminalCharset("ISO-8859-1", nordic).glyph(0x9D), "\xD8");  // Ø in Latin-1
  EXPECT_EQ(TerminalCharset("ISO-8859-1", nordic).typedByte(0xF8), 0x9B);

  resetPlatform();
  KeyDecoder decoder;
  decoder.setCharset(TerminalCharset(nordic));
  const uint64_t beeps = console().beeps;
  // The literal is split before "a" because a hex escape would take that letter as another digit.
  decoder.feed(
      "\xc3\xb8\xe2\x82\xac"
      "a",
      0);  // ø, € (not in 865), a
  decoder.tick(1000);
  std::string keys;
  while (decoder.hasKey())
    keys += decoder.takeKey();
  EXPECT_EQ(keys,
            "\x9b"
            "a");
  // The euro's three bytes count as one refused character: one beep and no key.
  EXPECT_EQ(console().beeps, beeps + 1);
}

using FolderSettingsTest = ProgramTest;

TEST_F(FolderSettingsTest, RecordsAndReadsTheFoldersCodePage) {
  // Without a recorded setting this answers null, while runCodePage falls back to page 437.
  EXPECT_EQ(recordedCodePage("."), nullptr);
  EXPECT_EQ(&runCodePage("."), &codePage437());
  ASSERT_EQ(recordCodePage(".", *findCodePage(852)), 0);
  EXPECT_EQ(readFile("TABULON.CFG"),
            "# Tabulon: the code page of this folder's data sets and forms\ncodepage = 852\n");
  EXPECT_EQ(recordedCodePage("."), findCodePage(852));
  writeFile("TABULON.CFG", "\n# mine\r\n  codepage=858  # with the euro\r\n");
  EXPECT_EQ(&runCodePage(dir().string()), findCodePage(858));

  ::setenv("TABULON_CODEPAGE", "866", 1);
  // The environment wins over the file, which still names 858.
  EXPECT_EQ(&runCodePage("."), findCodePage(866));
  ::setenv("TABULON_CODEPAGE", "85\x1b", 1);
  try {
    runCodePage(".");
    ADD_FAILURE() << "no error";
  } catch (const CodePageError& e) {
    // The escape byte in the value appears as "?" in the message.
    EXPECT_STREQ(
        e.what(),
        "TABULON_CODEPAGE=85? is none of the code pages 437, 850, 852, 857, 858, 865, 866");
  }
  ::unsetenv("TABULON_CODEPAGE");

  struct Bad {
    std::string text, message;
  } bad[] = {
      {"codepage = 851\n",
       "./TABULON.CFG line 1: \"851\" is none of the code pages 437, 850, "
       "852, 857, 858, 865, 866"},
      {"# x\ncolour = red\n", "./TABULON.CFG line 2: no setting \"colour\""},
      {"850\n", "./TABULON.CFG line 1: not \"name = value\""},
      {"# nothing\n", "./TABULON.CFG names no code page"},
  };
  for (const Bad& b : bad) {
    writeFile("TABULON.CFG", b.text);
    try {
      recordedCodePage(".");
      ADD_FAILURE() << b.text;
    } catch (const CodePageError& e) {
      EXPECT_EQ(e.what(), b.message);
    }
  }
}

}  // namespace
}  // namespace tabulon::test
