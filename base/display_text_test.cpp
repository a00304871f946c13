#include "base/display_text.h"

#include <gtest/gtest.h>

namespace {

// Every byte from 0x80 up, against the code page as Unicode maps it (0x98
// is unassigned and shows as the replacement character).
TEST(DisplayText, DecodesEveryHighByteOfWindows1251) {
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  EXPECT_EQ(fromWindows1251(bytes),
            "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—\uFFFD™љ"
            "›њќћџ\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°"
            "±Ііґµ¶·ё№є»јЅѕїАБВГДЕЖЗИЙКЛМНОПР"
            "СТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопр"
            "стуфхцчшщъыьэюя");
  EXPECT_EQ(fromWindows1251("plain \x7F"), "plain \x7F");
}

// Valid UTF-8 is shown as it is; anything else (overlong forms and
// surrogates included) in the legacy code page, Windows-1251 on Linux.
TEST(DisplayText, ShowsUtf8AsItIsAndAnythingElseInTheLegacyCodePage) {
  EXPECT_EQ(displayText("Прошивка"), "Прошивка");
  EXPECT_EQ(displayText("\xF0\x9F\x98\x80"), "\U0001F600");
  const struct {
    const char* bytes;
    const char* onLinux;
  } legacy[] = {
      {"\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0", "Прошивка"},
      {"\xC0\x80", "АЂ"},            // overlong UTF-8 is not UTF-8
      {"\xED\xA0\x80", "н\u00A0Ђ"},  // nor is a surrogate
      {"a\xFF", "aя"},
  };
  for (const auto& c : legacy) {
    const std::string shown = displayText(c.bytes);
    EXPECT_TRUE(isValidUtf8(shown)) << c.onLinux;
#ifndef _WIN32
    EXPECT_EQ(shown, c.onLinux);
#endif
  }
}

TEST(DisplayText, ConvertsBetweenUtf8AndCodePoints) {
  const std::string text = "a\u00E9\u0416\u20AC\U0001F600";
  EXPECT_EQ(toUtf32(text), U"a\u00E9\u0416\u20AC\U0001F600");
  EXPECT_EQ(toUtf8(toUtf32(text)), text);
}

TEST(DisplayText, IgnoresCaseForLatinAndCyrillic) {
  EXPECT_TRUE(startsWithIgnoringCase(U"Большой 32 МБ", U"бОЛ"));
  EXPECT_TRUE(startsWithIgnoringCase(U"Ёлка", U"ёЛ"));
  EXPECT_TRUE(startsWithIgnoringCase(U"Large", U"lA"));
  EXPECT_FALSE(startsWithIgnoringCase(U"La", U"lar"));
  EXPECT_FALSE(startsWithIgnoringCase(U"Large", U"arg"));
}

}  // namespace
