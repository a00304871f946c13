/*
 * Pins down what the number parser, the line loader and the two-file configuration load accept,
 * refuse and leave behind after a failure. Text cases run through parse(), which gathers labels,
 * values and the failure's message into one Loaded, so that errors are compared as finished text.
 * The reader test takes the result of parse() as its reference and repeats the load with the text
 * cut into pieces. Tests that need real files build a folder of their own under the system's
 * temporary directory and remove it at the end.
 */
#include "config/label_value_table.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>
#include <iostream>

#include "base/failure_text.h"
#include "config/configuration.h"

namespace {

using namespace std::string_literals;

const std::string kFormatError = "Неправильный формат файла fwtypes.cfg";

// One load in comparable form. Labels and values stay in separate lists, so a test can notice when
// one list has grown without the other.
struct Loaded {
  std::vector<std::string> labels;
  std::vector<std::uint32_t> values;
  std::optional<std::string> error;
};

// Loads a text in one go. The sink fills the labels while parseTable runs; the values are copied
// out afterwards, on failure too, so that entries loaded before a bad line remain visible to the
// test.
Loaded parse(std::string_view text) {
  Loaded out;
  LabelValueTable table;
  const std::optional<ConfigFailure> failure = parseTable(
      text, "fwtypes.cfg", [&](const std::string& l) { out.labels.push_back(l); }, table);
  if (failure) out.error = text::configFailure(*failure);
  out.values = table.values();
  return out;
}

TEST(ParseNumber, AcceptsDecimalAndHexForms) {
  struct Case {
    std::string_view text;
    std::uint32_t value;
  };
  // Both ends of the signed decimal range are here: 2147483647 stays as it is, and -2147483648
  // wraps to 4294967296 - 2147483648 = 2147483648. Hexadecimal has no sign and reaches up to
  // 4294967295.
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
  // Several texts lie one step outside an accepted one: 2147483648 and -2147483649 in decimal, and
  // $100000000, which needs a 33rd bit. A sign or prefix with no digit after it is refused, not
  // read as zero.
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
    // Printed with escapes, so that a tab or CR in the failing text shows up in the trace.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_EQ(parseNumber(text), std::nullopt);
  }
}

TEST(ParseTable, LoadsEveryLineWhenTheLastHasNoBreak) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text must give the same three entries. Ctrl-Z ends the whole text, so the junk after it
  // is ignored, while a NUL ends just its own line: the "x" is dropped and C still loads. That
  // last literal needs its s suffix, since a plain C string would stop at the NUL.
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
  // The first " -> " splits a line. At byte 0 it leaves an empty label, and of the two spaces
  // after "Two" one belongs to the separator and the other to the label.
  Loaded got = parse(" -> 1\nTwo  -> 2\nx -> y -> 3\n");
  // The third line's number text holds the second separator and fails.
  EXPECT_EQ(got.labels, (std::vector<std::string>{
                            "",
                            "Two ",
                        }));
  EXPECT_EQ(got.error, "'y -> 3' is not a valid integer value");

  // A CR counts as part of a line break just when an LF follows it, so here it stays in the label.
  // The bytes need not be valid UTF-8, and repeated labels are kept as separate entries.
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
  // One byte over the limit: 5 for "L -> " and 95 digits. The digits are far out of range as well,
  // so the expected message also shows that length is judged before the number.
  const std::string tooLong = "L -> " + std::string(94, '1') + "1";  // 100 bytes
  std::string cyrillic60;
  for (int i = 0; i < 60; ++i) cyrillic60 += "Ж";
  // A break at the end of the text opens one more, empty line, which has no separator: "trailing
  // crlf" therefore loads two entries and still fails. The Ctrl-Z literals are written in two
  // parts because A and B are hex digits and would otherwise be read into the \x1A escape.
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
      {"line over 99 bytes", "A -> 1\n" + tooLong, 1, "Строка 2 файла fwtypes.cfg длиннее 99 байт"},
      // 60 Cyrillic letters are 120 bytes of UTF-8: the limit counts bytes.
      {"60 Cyrillic letters", "A -> 1\n" + cyrillic60 + " -> 1", 1,
       "Строка 2 файла fwtypes.cfg длиннее 99 байт"},
      {"overlong last line after a good one ending in CR", "A -> 1\r\n" + tooLong + "\r", 1,
       "Строка 2 файла fwtypes.cfg длиннее 99 байт"},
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
  // Zeros, because leading zeros do not count towards the number's range: 94 ones would fit the
  // line but fail as a number.
  std::string line = "L -> " + std::string(94, '0');
  ASSERT_EQ(line.size(), 99u);
  Loaded got = parse(line);
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.values, (std::vector<std::uint32_t>{0}));
}

TEST(LoadTable, ReadsAFileAndNamesAnUnreadableOne) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_load_table_test";
  // Clears what an earlier run left behind: a failed ASSERT returns before the removal at the end
  // of the test.
  std::filesystem::remove_all(dir);
  // The configuration name is given to a folder, so that the path exists but cannot be read as a
  // file.
  std::filesystem::create_directories(dir / "ppsize.cfg");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // loadTable opens the file.
  std::ofstream(dir / "fwtypes.cfg", std::ios::binary) << "A -> 0x10\r\nB -> 32";

  std::vector<std::string> labels;
  LabelValueTable table;
  auto sink = [&](const std::string& l) { labels.push_back(l); };
  EXPECT_EQ(loadTable(dir / "fwtypes.cfg", sink, table), std::nullopt);
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(table.values(), (std::vector<std::uint32_t>{16, 32}));

  // Uses the table that already holds two entries; the refused load must leave both in place and
  // add none.
  const std::optional<ConfigFailure> failure = loadTable(dir / "ppsize.cfg", sink, table);
  ASSERT_TRUE(failure) << "a folder loaded as a file";
  EXPECT_EQ(text::configFailure(*failure),
            "Не удалось прочитать файл ppsize.cfg: это папка, а не файл");
  EXPECT_EQ(table.size(), 2u);
  std::filesystem::remove_all(dir);
}

// The reader gets the file in pieces of any size; every way of cutting a
// text must load what the whole text loads.
TEST(TableReader, LoadsTheSameWhereverTheTextIsCut) {
  // The cuts fall inside CRLF pairs, separators and numbers. With 94 letters the line is 99 bytes
  // and its CR is the 100th, so it may not be refused before the next byte shows whether the CR
  // belongs to the break. With 95 letters the line itself has 100 bytes and must fail.
  const std::string texts[] = {
      "A -> 1\r\nB -> $2\r\nC -> 3",
      "A -> 1\nB -> 2\r",
      std::string("A -> 1\r\n\x1A") + "B -> 2",
      "A -> 1\n" + std::string(94, 'L') + " -> 1\r\nB -> 2",
      "A -> 1\n" + std::string(95, 'L') + " -> 1\r\nB -> 2",
      "A -> 1\n" + std::string(200, 'L'),
      "A -> 1\r\n",
  };
  for (const std::string& text : texts) {
    const Loaded whole = parse(text);
    // Runs from single bytes up to the whole text in one piece.
    for (std::size_t piece = 1; piece <= text.size(); ++piece) {
      SCOPED_TRACE(testing::Message()
                   << "text " << testing::PrintToString(text) << " in pieces of " << piece);
      Loaded cut;
      LabelValueTable table;
      TableReader reader(
          "fwtypes.cfg", [&](const std::string& l) { cut.labels.push_back(l); }, table);
      // Each piece is a temporary string that is gone after the call, so the reader has to keep
      // its own copy of an unfinished line.
      for (std::size_t at = 0; at < text.size() && reader.feed(text.substr(at, piece));
           at += piece) {
      }
      // Also called when feed() has returned false, and must not change the result then.
      reader.finish();
      if (reader.failure()) cut.error = text::configFailure(*reader.failure());
      EXPECT_EQ(cut.labels, whole.labels);
      EXPECT_EQ(table.values(), whole.values);
      EXPECT_EQ(cut.error, whole.error);
    }
  }
}

#ifndef _WIN32
TEST(LoadTable, RefusesAPipeWithoutWaitingForAWriter) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_load_table_pipe";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened it
  // would hang here instead of failing an expectation.
  ASSERT_EQ(::mkfifo((dir / "fwtypes.cfg").c_str(), 0600), 0);
  LabelValueTable table;
  const std::optional<ConfigFailure> failure = loadTable(
      dir / "fwtypes.cfg", [](const std::string&) {}, table);
  ASSERT_TRUE(failure) << "a pipe loaded as a file";
  EXPECT_EQ(text::configFailure(*failure),
            "Не удалось прочитать файл fwtypes.cfg: это не обычный файл");
  std::filesystem::remove_all(dir);
}
#endif

// A huge file is refused at its first bad line, not after reading it all:
// a 1 GiB sparse file of zero bytes has a first line of over 99 bytes.
TEST(LoadTable, StopsAtTheFirstBadLineOfAHugeFile) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_load_table_huge";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "fwtypes.cfg";
  std::ofstream(file, std::ios::binary) << "A -> 1\r\nB -> 2\r\n";
  std::filesystem::resize_file(file, std::uintmax_t{1} << 30);

  std::vector<std::string> labels;
  LabelValueTable table;
  const auto start = std::chrono::steady_clock::now();
  const std::optional<ConfigFailure> failure = loadTable(
      file, [&](const std::string& l) { labels.push_back(l); }, table);
  ASSERT_TRUE(failure) << "a huge file loaded";
  EXPECT_EQ(text::configFailure(*failure), "Строка 3 файла fwtypes.cfg длиннее 99 байт");
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  // The time is printed for information; no expectation depends on it.
  std::cout << "1 GiB configuration file refused in " << took.count() << " s\n";
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B"}));
  std::filesystem::remove_all(dir);
}

// Both files load as one configuration: the pool sizes only once the
// firmware types have loaded whole, and what loaded above a bad line stays.
TEST(Configuration, LoadsThePoolSizesOnlyAfterTheFirmwareTypes) {
  // In the bad type case the sizes text is valid, yet no size label may appear. In the bad size
  // case the types stay loaded, and so does the size above the bad line.
  const struct {
    const char* name;
    const char* types;
    const char* sizes;
    std::vector<std::string> typeLabels, sizeLabels;
    std::optional<std::string> failure;
  } cases[] = {
      {"both load", "A -> 1\r\nB -> 2", "16 -> $10", {"A", "B"}, {"16"}, std::nullopt},
      {"a bad type",
       "A -> 1\r\nB",
       "16 -> $10",
       {"A"},
       {},
       "Неправильный формат файла fwtypes.cfg"},
      {"a bad size",
       "A -> 1",
       "16 -> $10\r\n32 -> ten",
       {"A"},
       {"16"},
       "'ten' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigurationLoad load = configurationFromTexts(c.types, c.sizes);
    EXPECT_EQ(load.loaded.typeLabels, c.typeLabels);
    EXPECT_EQ(load.loaded.types.size(), c.typeLabels.size());
    EXPECT_EQ(load.loaded.sizeLabels, c.sizeLabels);
    EXPECT_EQ(load.loaded.sizes.size(), c.sizeLabels.size());
    EXPECT_EQ(load.failure ? std::optional(text::configFailure(*load.failure)) : std::nullopt,
              c.failure);
  }
}

TEST(Configuration, AFolderWithoutBothFilesHoldsNone) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_configuration_missing";
  std::filesystem::remove_all(dir);
  // A folder named ppsize.cfg does not count as the file, so the load must report Missing before
  // it takes any entry from the good fwtypes.cfg.
  std::filesystem::create_directories(dir / "ppsize.cfg");
  std::ofstream(dir / "fwtypes.cfg", std::ios::binary) << "A -> 1";
  const ConfigurationLoad load = loadConfiguration(dir);
  ASSERT_TRUE(load.failure);
  EXPECT_EQ(load.failure->kind, ConfigError::Missing);
  EXPECT_TRUE(load.loaded.typeLabels.empty()) << "fwtypes.cfg read without ppsize.cfg";
  // The folder has to go first, since a file cannot be created under a name that a folder holds.
  std::filesystem::remove_all(dir / "ppsize.cfg");
  std::ofstream(dir / "ppsize.cfg", std::ios::binary) << "16 -> 1";
  EXPECT_EQ(loadConfiguration(dir).failure, std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
