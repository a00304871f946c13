#include "base/display_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayText, DecodesWindows1251) {
  struct Case {
    std::string bytes, shown;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"Прошивка", "Прошивка"},
      {"\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0", "Прошивка"},  // the same word in 1251
      {"\xA8\xB8 \xB9", "Ёё №"},
      {"\xC0\x80", "АЂ"},            // overlong UTF-8 is not UTF-8
      {"\xED\xA0\x80", "н\u00A0Ђ"},  // nor is a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(isValidUtf8(c.bytes) ? c.bytes : fromWindows1251(c.bytes), c.shown);
  }
}

TEST(DisplayText, ShowsUtf8AsItIsAndAnythingElseInTheLegacyCodePage) {
  for (const std::string bytes : {"\xCF\xF0\xEE\xF8", "\xC0\x80", "\xED\xA0\x80", "a\xFF"})
    EXPECT_EQ(displayText(bytes), fromLegacyCodePage(bytes));
  EXPECT_EQ(displayText("Прошивка"), "Прошивка");
#ifndef _WIN32
  EXPECT_EQ(displayText("\xCF\xF0\xEE\xF8"), "Прош");  // Linux: Windows-1251
#endif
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
