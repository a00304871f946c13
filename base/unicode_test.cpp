/*
 * Checks the UTF-8 and UTF-16 conversions from tables of cases, each with a label that is printed
 * when it fails. Text that can be spelled is checked in both directions, and broken bytes in one.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"

TEST(Unicode, utf8AndUtf16AgreeAndALoneSurrogateSurvivesTheWayThereAndBack) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", "fw.nb0", u"fw.nb0"},
      {"Cyrillic", "прошивка.nb0", u"прошивка.nb0"},
      {"outside the first plane: a pair", "\xF0\x9F\x93\xB1.nb0", u"\U0001F4F1.nb0"},
      {"a lone high surrogate", "a\xED\xA0\xBDz", std::u16string{u'a', 0xD83D, u'z'}},
      {"a lone low surrogate at the end", "a\xED\xB3\xB1", std::u16string{u'a', 0xDCF1}},
      {"a high one before another high one", "\xED\xA0\xBD\xF0\x9F\x93\xB1",
       std::u16string{0xD83D, 0xD83D, 0xDCF1}},
  };
  for (const Case& c : cases) {
    // Both directions are compared with the table and not with each other, so two errors that
    // cancel out still show.
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.what;
  }
}

TEST(Unicode, whatIsNeitherUtf8NorWtf8BecomesOneReplacementEachByte) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"a sequence cut short", "a\xD0", u"a\uFFFD"},
      {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a Latin-1 byte", "caf\xE9", u"caf\uFFFD"},
  };
  // One direction only: U+FFFD does not keep the byte it replaced, so there is no way back.
  for (const Case& c : cases) EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.what;
}

#ifdef _WIN32
// A file whose name holds a lone surrogate: its path as text names it still.
TEST(Unicode, aNameWithALoneSurrogateStillNamesItsFile) {
  // The file is never created; only the path's trip through text is tested. Strict UTF-8 decoding
  // would turn D83D into replacement characters and name another file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / std::wstring{L'f', wchar_t(0xD83D), L'.', L'n'};
  const std::string text = textFromPath(path);
  EXPECT_EQ(pathFromText(text), path);
}
#endif
