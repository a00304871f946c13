#include "config/label_value_table.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/exception.h"

namespace {

using namespace std::string_literals;

const std::string kFormatError = "Неправильный формат файла fwtypes.cfg";

struct Loaded {
  std::vector<std::string> labels;
  std::vector<std::uint32_t> values;
  std::optional<std::string> error;
};

Loaded parse(std::string_view text) {
  Loaded out;
  LabelValueTable table;
  try {
    parseTable(
        text, "fwtypes.cfg", [&](const std::string& l) { out.labels.push_back(l); }, table,
        kFormatError);
  } catch (const Exception& e) {
    out.error = e.Message;
  }
  out.values = table.values();
  return out;
}

TEST(ParseNumber, AcceptsDecimalAndHexForms) {
  struct Case {
    std::string_view text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"  42", 42},  // leading spaces are blanks
      {"+7", 7},
      {"-1", 4294967295u},  // negatives keep their bits
      {"-2147483648", 2147483648u},
      {"2147483647", 2147483647u},
      {"000123", 123},
      {"$FFFFFFFF", 4294967295u},
      {"xffffffff", 4294967295u},
      {"XfFfFfFfF", 4294967295u},
      {"0xFFFFFFFF", 4294967295u},
      {"0XFFFFFFFF", 4294967295u},
      {"$00000000000001", 1},  // leading zeros do not count towards the range
      {" $10", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseNumber(c.text), c.value);
  }
}

TEST(ParseNumber, RejectsEverythingElse) {
  const std::string_view bad[] = {
      "",
      "   ",
      "+",
      "-",
      "$",
      "0x",
      "x",
      "2147483648",  // past the signed range in decimal
      "-2147483649",
      "$100000000",  // past 32 bits in hex
      "-$5",
      "+0x5",
      "- 5",  // no sign before a prefix, no blank after a sign
      "5 ",
      "5\t",
      "5\r",  // nothing may follow the digits
      "\t5",  // only spaces are blanks
      "12a",
      "0x1g",
      "1.5",
      "0b1",
      "$-1",
  };
  for (std::string_view text : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(parseNumber(text), std::nullopt);
  }
}

TEST(ParseTable, LoadsEveryLineWhenTheLastHasNoBreak) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"crlf", "A -> 1\r\nB -> $2\r\nC -> 3"},
      {"lf", "A -> 1\nB -> $2\nC -> 3"},
      {"mixed", "A -> 1\r\nB -> $2\nC -> 3"},
      {"ctrl-z after digits", "A -> 1\nB -> $2\nC -> 3\x1A junk\n"},
      {"nul after digits", "A -> 1\nB -> $2\0x\nC -> 3"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded got = parse(c.text);
    EXPECT_EQ(got.error, std::nullopt);
    EXPECT_EQ(got.labels, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(got.values, (std::vector<std::uint32_t>{1, 2, 3}));
  }
}

TEST(ParseTable, KeepsLabelsByteForByte) {
  Loaded got = parse(" -> 1\nTwo  -> 2\nx -> y -> 3\n");
  // The third line's number text holds the second separator and fails.
  EXPECT_EQ(got.labels, (std::vector<std::string>{
                            "",
                            "Two ",
                        }));
  EXPECT_EQ(got.error, "'y -> 3' is not a valid integer value");

  Loaded cp1251 = parse("\xCF\xF3\xEB\r -> 5\nsame -> 5\nsame -> 5");
  EXPECT_EQ(cp1251.error, std::nullopt);
  EXPECT_EQ(cp1251.labels, (std::vector<std::string>{"\xCF\xF3\xEB\r", "same", "same"}));
  EXPECT_EQ(cp1251.values, (std::vector<std::uint32_t>{5, 5, 5}));
}

TEST(ParseTable, StopsAtTheFirstBadLineKeepingTheLinesBefore) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t loaded;
    std::string error;
  };
  const std::string tooLong = "L -> " + std::string(94, '1') + "1";  // 100 bytes
  const Case cases[] = {
      {"empty file", "", 0, kFormatError},
      {"ctrl-z first",
       "\x1A"
       "A -> 1",
       0, kFormatError},
      {"trailing crlf", "A -> 1\r\nB -> 2\r\n", 2, kFormatError},
      {"ctrl-z after a break",
       "A -> 1\n\x1A"
       "B -> 2",
       1, kFormatError},
      {"no separator", "A -> 1\nB->2\nC -> 3", 1, kFormatError},
      {"blank line", "A -> 1\n\nC -> 3", 1, kFormatError},
      {"space after digits", "A -> 1\nB -> 2 \nC -> 3", 1, "'2 ' is not a valid integer value"},
      {"lone cr after digits", "A -> 1\rB -> 2", 0, "'1\rB -> 2' is not a valid integer value"},
      {"leading blanks kept in the message", "A ->   ", 0, "'  ' is not a valid integer value"},
      {"decimal past range", "A -> 2147483648", 0, "'2147483648' is not a valid integer value"},
      {"line over 99 bytes", "A -> 1\n" + tooLong, 1,
       "Строка 2 файла fwtypes.cfg длиннее 99 символов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded got = parse(c.text);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.labels.size(), c.loaded);
    EXPECT_EQ(got.values.size(), c.loaded);
  }
}

TEST(ParseTable, AcceptsALineOfExactly99Bytes) {
  std::string line = "L -> " + std::string(94, '0');
  ASSERT_EQ(line.size(), 99u);
  Loaded got = parse(line);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.values, (std::vector<std::uint32_t>{0}));
}

TEST(LoadTable, ReadsAFileAndNamesAnUnreadableOne) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_load_table_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "ppsize.cfg");
  std::ofstream(dir / "fwtypes.cfg", std::ios::binary) << "A -> 0x10\r\nB -> 32";

  std::vector<std::string> labels;
  LabelValueTable table;
  auto sink = [&](const std::string& l) { labels.push_back(l); };
  loadTable(dir / "fwtypes.cfg", sink, table, kFormatError);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(table.values(), (std::vector<std::uint32_t>{16, 32}));

  try {
    loadTable(dir / "ppsize.cfg", sink, table, kFormatError);
    FAIL() << "a folder loaded as a file";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message,
              "Не удалось прочитать файл ppsize.cfg: файл есть, но "
              "открыть его не получилось");
  }
  EXPECT_EQ(table.size(), 2u);
  std::filesystem::remove_all(dir);
}

}  // namespace
