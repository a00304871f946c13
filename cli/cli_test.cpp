#include "cli/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>

#include "base/display_text.h"
#include "image/checksum.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// "Малый" in Windows-1251, as the window shows it on this platform.
const std::string kSmall = displayText("\xCC\xE0\xEB\xFB\xE9");

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CliParse, CommandLinesAndTheirOutcome) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {{"types"}, ""},
      {{"sizes", "--json", "--config", "dir"}, ""},
      {{"show", "fw.nb0"}, ""},
      {{"show", "fw.nb0", "--type-index=2"}, ""},
      {{"patch", "a.nb0", "b.nb0", "--type", "Alpha", "--size-index", "1", "--crc"}, ""},
      {{"patch", "--type-index", "0", "--size", "8 MB", "--", "-odd.nb0"}, ""},
      {{"--help"}, ""},
      {{"patch", "--version"}, ""},
      {{}, "не указана команда (types, sizes, show, patch или check)"},
      {{"frobnicate"}, "неизвестная команда frobnicate"},
      {{"types", "--colour"}, "неизвестный параметр --colour"},
      {{"types", "x.nb0"}, "команде types файлы не нужны"},
      {{"show"}, "команде show нужен один файл прошивки"},
      {{"show", "a", "b"}, "команде show нужен один файл прошивки"},
      {{"show", "a", "--size", "8 MB"}, "команде show нужен только тип прошивки"},
      {{"patch", "--type-index", "0", "--size-index", "0"},
       "команде patch нужен хотя бы один файл прошивки"},
      {{"patch", "a", "--size-index", "0"},
       "укажите тип прошивки: --type ТЕКСТ или --type-index N"},
      {{"patch", "a", "--type-index", "0"}, "укажите размер пула: --size ТЕКСТ или --size-index N"},
      {{"patch", "a", "--type-index", "-1", "--size-index", "0"},
       "--type-index: нужен номер из списка, от 0"},
      {{"patch", "a", "--type-index", "x", "--size-index", "0"},
       "--type-index: нужен номер из списка, от 0"},
      {{"patch", "a", "--type", "A", "--type-index", "0", "--size-index", "0"},
       "тип прошивки и размер пула указываются по одному разу"},
      {{"patch", "a", "--type"}, "параметру --type нужно значение"},
      {{"types", "--json=yes"}, "неизвестный параметр --json=yes"},
      {{"types", "--config", ""},
       "параметру --config нужна папка; пустое значение не означает текущую папку"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto parsed = cli::parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<cli::Command>(parsed)) << std::get<std::string>(parsed);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
    }
  }
  const auto patch = std::get<cli::Command>(cli::parse(
      {"patch", "a.nb0", "--type=Alpha", "--size-index", "1", "b.nb0", "--crc", "--dry-run"}));
  EXPECT_EQ(patch.kind, cli::Command::Patch);
  EXPECT_EQ(patch.images, (std::vector<std::string>{"a.nb0", "b.nb0"}));
  EXPECT_EQ(patch.type.label, "Alpha");
  EXPECT_EQ(patch.size.index, 1u);
  EXPECT_TRUE(patch.crc && patch.dryRun);
}

TEST(CliExitStatus, TheWorstOutcomeOfABatchWins) {
  // The statuses as the manual page and scripts know them, worst first.
  const int order[] = {2, 130, 4, 5, 1, 3, 0};
  EXPECT_EQ(cli::kUsage, 2);
  EXPECT_EQ(cli::kInterrupted, 130);
  EXPECT_EQ(cli::kOutputFailed, 4);
  EXPECT_EQ(cli::kNoSuchSize, 5);
  EXPECT_EQ(cli::kUnchanged, 1);
  EXPECT_EQ(cli::kPartlyDone, 3);
  EXPECT_EQ(cli::kDone, 0);
  for (std::size_t i = 0; i < std::size(order); ++i) {
    for (std::size_t j = i; j < std::size(order); ++j) {
      EXPECT_EQ(cli::worse(order[i], order[j]), order[i]);
      EXPECT_EQ(cli::worse(order[j], order[i]), order[i]);
    }
  }
}

// The tool run on a configuration with a label in Windows-1251, an empty
// label and two equal ones.
class CliRun : public testing::Test {
 protected:
  void SetUp() override {
    writeFile("fwtypes.cfg", "Alpha -> 4\r\nBeta -> 6\r\n -> 8\r\nBeta -> 10");
    writeFile("ppsize.cfg", "8 MB -> $0800\r\n16 MB -> $1000\r\n\xCC\xE0\xEB\xFB\xE9 -> 1");
    image_ = std::string("\0\0\0\0\x00\x08\x00\x10\x01\x00\x00", 11);
    writeFile("fw.nb0", image_);
  }

  int run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    const auto parsed = cli::parse(args);
    if (auto* error = std::get_if<std::string>(&parsed)) {
      ADD_FAILURE() << *error;
      return -1;
    }
    return cli::run(std::get<cli::Command>(parsed), out_, err_);
  }

  std::vector<nlohmann::json> jsonLines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  ScratchFolder scratch_{"velmora_cli_test"};
  std::string image_;
  std::ostringstream out_, err_;
};

TEST_F(CliRun, ListsTheTablesWithTheLabelsAsShownAndTheirBytes) {
  EXPECT_EQ(run({"sizes"}), 0);
  EXPECT_EQ(out_.str(), "0\t8 MB\t0x0800\n1\t16 MB\t0x1000\n2\t" + kSmall + "\t0x0001\n");
  EXPECT_EQ(run({"types", "--json"}), 0);
  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            (nlohmann::json{{"index", 2}, {"label", ""}, {"label_hex", ""}, {"offset", 8}}));
  EXPECT_EQ(run({"sizes", "--json"}), 0);
  EXPECT_EQ(jsonLines()[2]["label_hex"], "cce0ebfbe9");
}

TEST_F(CliRun, MatchesLabelsAsTheWindowShowsThem) {
  EXPECT_EQ(run({"patch", "fw.nb0", "--type", "Alpha", "--size", kSmall, "--dry-run"}), 0);
  EXPECT_EQ(out_.str(), "fw.nb0\t0x0800 8 MB -> 0x0001 " + kSmall + "\n");
  // The empty label is a label like any other.
  EXPECT_EQ(run({"patch", "fw.nb0", "--type", "", "--size-index", "0", "--dry-run"}), 0);
  EXPECT_EQ(out_.str(), "fw.nb0\t0x0001 " + kSmall + " -> 0x0800 8 MB\n");
  // Two entries of one label: the choices with their indexes.
  EXPECT_EQ(run({"patch", "fw.nb0", "--type", "Beta", "--size-index", "0"}), cli::kUsage);
  EXPECT_EQ(err_.str(),
            "velmora-cli: «Beta» называет несколько записей: 1 «Beta», 3 «Beta»; укажите "
            "--type-index\n");
  EXPECT_EQ(run({"patch", "fw.nb0", "--type-index", "4", "--size-index", "0"}), cli::kUsage);
  EXPECT_EQ(err_.str(),
            "velmora-cli: нет типа прошивки с номером 4; есть: 0 «Alpha», 1 «Beta», 2 «», 3 "
            "«Beta»\n");
  EXPECT_EQ(readFile("fw.nb0"), image_);  // a dry run and usage errors touch nothing
}

// A dry run makes the checks the real run makes before it touches
// anything, the very same step, and words a refusal the same way: status 0
// means the real run would start. Each case runs both ways: the real run
// must say exactly what the dry run said, and where it refuses, leave the
// image as it was.
TEST_F(CliRun, ADryRunRefusesWhatTheRealRunWouldInItsWords) {
  writeFile("protected.nb0", image_);
  fs::permissions("protected.nb0", fs::perms::all, fs::perm_options::remove);
  fs::permissions("protected.nb0", fs::perms::owner_read, fs::perm_options::add);
  writeFile("nodot", image_);
  writeFile("short.nb0", std::string("\0\0\0", 3));
  writeFile("foreign.nb0", std::string("\0\0\0\0\x34\x12\0\0", 8));
  writeFile("same.nb0", std::string("\0\0\0\0\x00\x10\0\0", 8));
  fs::create_directory("folder.nb0");
  writeFile("last.nb0", std::string("\0\0\0\0\x00", 5));
  const std::string unchanged = "Прошивка осталась без изменений.";
  const std::string tooShort =
      "Размер пула не изменён: ошибка при чтении прошивки, возможно вы выбрали не тот файл "
      "(прошивка короче, чем смещение кода размера пула). " +
      unchanged;
  const std::string noSize =
      "Неправильный размер пула, возможно вы выбрали не ту прошивку (код 0x1234 не найден в "
      "ppsize.cfg). Прошивка осталась без изменений; --any-code изменит её и с таким кодом.";
  struct Case {
    std::string image;
    std::vector<std::string> options;
    int status;
    std::string message;  // the dry run's; the real run's is the same unless `done`
    std::string done;     // the real run's, where it goes through
  };
  const Case cases[] = {
      {"fw.nb0", {}, 0, "размер пула будет изменён", "Изменение размера пула прошло удачно"},
      {"same.nb0",
       {},
       0,
       "в прошивке уже этот размер пула: она будет переписана с тем же кодом",
       "Изменение размера пула прошло удачно"},
      {"missing.nb0",
       {},
       cli::kUnchanged,
       "Размер пула не изменён: файл прошивки не найден. " + unchanged,
       {}},
      {"folder.nb0",
       {},
       cli::kUnchanged,
       "Размер пула не изменён: не удалось открыть прошивку (это папка, а не файл). " + unchanged,
       {}},
      {"protected.nb0",
       {},
       cli::kUnchanged,
       "Размер пула не изменён: файл прошивки доступен только для чтения. " + unchanged,
       {}},
      {"nodot",
       {"--crc"},
       cli::kUnchanged,
       "Размер пула не изменён: нельзя записать файл CRC (в имени файла прошивки нет точки, и "
       "имя файла CRC из него не получить). " +
           unchanged,
       {}},
      // The code's offset past the image's end, at its last byte (the code's
      // high byte would lie past it), and so with any code allowed.
      {"short.nb0", {}, cli::kUnchanged, tooShort, {}},
      {"last.nb0", {}, cli::kUnchanged, tooShort, {}},
      {"short.nb0", {"--any-code"}, cli::kUnchanged, tooShort, {}},
      {"last.nb0", {"--any-code"}, cli::kUnchanged, tooShort, {}},
      {"foreign.nb0", {}, cli::kNoSuchSize, noSize, {}},
      {"foreign.nb0",
       {"--any-code"},
       0,
       "размер пула будет изменён",
       "Изменение размера пула прошло удачно"},
  };
  for (const Case& c : cases) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(c.image + (dry ? ", dry run" : ", real run"));
      const std::string before = fs::is_regular_file(c.image) ? readFile(c.image) : "";
      std::vector<std::string> args = {"patch",        c.image, "--type-index", "0",
                                       "--size-index", "1",     "--json"};
      if (dry) args.push_back("--dry-run");
      args.insert(args.end(), c.options.begin(), c.options.end());
      EXPECT_EQ(run(args), c.status);
      const auto lines = jsonLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["status"], c.status);
      EXPECT_EQ(lines[0]["message"], dry || c.done.empty() ? c.message : c.done);
      if (dry || c.status != 0) {
        EXPECT_EQ(fs::is_regular_file(c.image) ? readFile(c.image) : "", before);
      }
    }
  }
  fs::permissions("protected.nb0", fs::perms::owner_write, fs::perm_options::add);
}

// A dry run says what it would do in plain text as in --json, on standard
// error as every image's outcome is, and its record holds every code and
// size it knows: the new ones always, the image's whenever it was read.
TEST_F(CliRun, ADryRunSaysWhatItKnowsInEitherForm) {
  writeFile("same.nb0", std::string("\0\0\0\0\x00\x10\0\0", 8));
  writeFile("foreign.nb0", std::string("\0\0\0\0\x77\x07\0\0", 8));
  const nlohmann::json sixteen = {{"index", 1}, {"label", "16 MB"}, {"label_hex", "3136204d42"}};
  const nlohmann::json eight = {{"index", 0}, {"label", "8 MB"}, {"label_hex", "38204d42"}};
  struct Case {
    std::string image;
    int status;
    std::string plainOut;  // standard output without --json
    std::string said;      // the outcome on standard error, after "IMAGE: "
    nlohmann::json oldCode, oldSize;
  };
  const Case cases[] = {
      {"fw.nb0", 0, "fw.nb0\t0x0800 8 MB -> 0x1000 16 MB\n", "размер пула будет изменён", 0x0800,
       eight},
      {"same.nb0", 0, "same.nb0\t0x1000 16 MB -> 0x1000 16 MB\n",
       "в прошивке уже этот размер пула: она будет переписана с тем же кодом", 0x1000, sixteen},
      {"foreign.nb0", cli::kNoSuchSize, "",
       "Неправильный размер пула, возможно вы выбрали не ту прошивку (код 0x0777 не найден в "
       "ppsize.cfg). Прошивка осталась без изменений; --any-code изменит её и с таким кодом.",
       0x0777, nullptr},
      {"missing.nb0", cli::kUnchanged, "",
       "Размер пула не изменён: файл прошивки не найден. Прошивка осталась без изменений.", nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::vector<std::string> args = {"patch",        c.image, "--type-index", "0",
                                           "--size-index", "1",     "--dry-run"};
    EXPECT_EQ(run(args), c.status);
    EXPECT_EQ(out_.str(), c.plainOut);
    EXPECT_EQ(err_.str(), c.image + ": " + c.said + "\n");
    std::vector<std::string> withJson = args;
    withJson.push_back("--json");
    EXPECT_EQ(run(withJson), c.status);
    EXPECT_EQ(err_.str(), c.image + ": " + c.said + "\n");
    const auto lines = jsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["message"], c.said);
    EXPECT_EQ(lines[0]["old_code"], c.oldCode);
    EXPECT_EQ(lines[0]["old_size"], c.oldSize);
    EXPECT_EQ(lines[0]["new_code"], 0x1000);
    EXPECT_EQ(lines[0]["new_size"], sixteen);
  }
}

// The Patch looks for the code again in the image it opens: a code that
// names no size, written by another program after velmora-cli's own read,
// is refused with the status and words of one found by that read, and the
// image is left as that program wrote it.
TEST_F(CliRun, ACodeWrittenAfterItsOwnReadIsRefusedByThePatch) {
  std::ostringstream loading;
  const std::optional<cli::Tables> tables = cli::loadTables("", loading);
  ASSERT_TRUE(tables) << loading.str();
  std::string theirs = image_;
  theirs[4] = '\x34';
  theirs[5] = '\x12';
  std::string patchedOverTheirs = theirs;
  patchedOverTheirs[4] = '\x00';
  patchedOverTheirs[5] = '\x10';
  struct Case {
    bool anyCode;
    int status;
    std::string message;
    std::string image;  // afterwards
  };
  const Case cases[] = {
      {false, cli::kNoSuchSize,
       "Неправильный размер пула, возможно вы выбрали не ту прошивку (код 0x1234 не найден в "
       "ppsize.cfg). Прошивка осталась без изменений; --any-code изменит её и с таким кодом.",
       theirs},
      {true, cli::kDone, "Изменение размера пула прошло удачно", patchedOverTheirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anyCode ? "--any-code" : "the sizes' codes only");
    writeFile("fw.nb0", image_);
    std::vector<std::string> args = {"patch",        "fw.nb0", "--type-index", "0",
                                     "--size-index", "1",      "--json"};
    if (c.anyCode) args.emplace_back("--any-code");
    const auto parsed = cli::parse(args);
    ASSERT_TRUE(std::holds_alternative<cli::Command>(parsed));
    // The first opening is the refusals' check, before velmora-cli reads the
    // code by name; the second is the Patch's own.
    int opened = 0;
    const auto atMoment = [&](PatchMoment moment) {
      if (moment == PatchMoment::BeforeOpen && ++opened == 2) writeFile("fw.nb0", theirs);
    };
    out_.str("");
    err_.str("");
    EXPECT_EQ(cli::patch(std::get<cli::Command>(parsed), *tables, out_, err_, {}, atMoment),
              c.status);
    EXPECT_EQ(opened, 2);
    const auto lines = jsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], c.status);
    EXPECT_EQ(lines[0]["message"], c.message);
    EXPECT_EQ(readFile("fw.nb0"), c.image);
  }
}

// A stream that takes `room` bytes and then fails, as a full disk, a closed
// descriptor or a pipe nobody reads does.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    if (taken.size() >= room_) return traits_type::eof();
    taken += static_cast<char>(c);
    return c;
  }

 private:
  std::size_t room_;
};

// What cannot be written is never taken for success: the status says so,
// the other stream says why, and a batch starts no image after it.
TEST_F(CliRun, AStreamThatCannotBeWrittenIsAnErrorExit) {
  writeFile("second.nb0", image_);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool outFails;     // else standard error fails
    std::size_t room;  // bytes the failing stream takes
    std::string said;  // on the other stream, after what the command wrote there
  };
  const std::string outLost =
      "velmora-cli: не удалось записать в стандартный вывод: он закрыт, переполнен или его "
      "никто не читает\n";
  const Case cases[] = {
      {"types to a full disk", {"types"}, true, 0, outLost},
      {"sizes as JSON to a closed pipe", {"sizes", "--json"}, true, 10, outLost},
      {"standard error closed",
       {"show", "missing.nb0"},
       false,
       0,
       "velmora-cli: не удалось записать в стандартный поток ошибок: он закрыт, переполнен или "
       "его никто не читает\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingBuffer failing(c.room);
    std::ostringstream other;
    std::ostream broken(&failing);
    const auto parsed = cli::parse(c.args);
    ASSERT_TRUE(std::holds_alternative<cli::Command>(parsed));
    const int status = c.outFails ? cli::run(std::get<cli::Command>(parsed), broken, other)
                                  : cli::run(std::get<cli::Command>(parsed), other, broken);
    EXPECT_EQ(status, cli::kOutputFailed);
    EXPECT_TRUE(other.str().ends_with(c.said)) << other.str();
  }

  // A batch whose reader goes away after the first image's line: the image
  // in hand was finished, no other is started.
  FailingBuffer failing(1);
  std::ostream broken(&failing);
  std::ostringstream err;
  const auto parsed = cli::parse(
      {"patch", "fw.nb0", "second.nb0", "--type-index", "0", "--size-index", "1", "--json"});
  EXPECT_EQ(cli::run(std::get<cli::Command>(parsed), broken, err), cli::kOutputFailed);
  EXPECT_EQ(readFile("fw.nb0")[5], '\x10');
  EXPECT_EQ(readFile("second.nb0"), image_);
}

TEST(ForTerminal, EscapesControlsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"fw.nb0", "fw.nb0"},
      {"прошивка.nb0", "прошивка.nb0"},
      {"a\x1b[31mred.nb0", "a\\x1b[31mred.nb0"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b"
       "2J",
       "c1\\xc2\\x9b2J"},  // U+009B, the C1 control sequence introducer
      {"\xcc\xe0\xeb\xfb\xe9", "\\xcc\\xe0\\xeb\\xfb\\xe9"},  // Windows-1251, not UTF-8
      {"cut \xd0", "cut \\xd0"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(cli::forTerminal(c.text), c.shown);
  }
}

TEST(ProgressLine, NamesAreCutInTheMiddleToTheColumnsThereAre) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string shown;
  };
  const Case cases[] = {
      {"fw.nb0", 10, "fw.nb0"},
      {"fw.nb0", 6, "fw.nb0"},
      {"firmware.nb0", 7, "fir…nb0"},
      {"прошивка-длинная.nb0", 9, "прош….nb0"},  // Cyrillic: two bytes, one column a letter
      {"прошивка", 1, "…"},
      {"прошивка", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(cli::shortened(c.text, c.columns), c.shown);
    EXPECT_LE(cli::columnsOf(cli::shortened(c.text, c.columns)), c.columns);
  }
  EXPECT_EQ(cli::columnsOf("прошивка.nb0"), 12u);
}

TEST_F(CliRun, MessagesNeverWriteControlCharactersRaw) {
  // A name no file has (Windows allows no control character in one): its
  // message still names it.
  EXPECT_EQ(run({"patch", "a\x1b[31m.nb0", "--type-index", "0", "--size-index", "1"}),
            cli::kUnchanged);
  EXPECT_EQ(err_.str(),
            "a\\x1b[31m.nb0: Размер пула не изменён: файл прошивки не найден. Прошивка осталась "
            "без изменений.\n");
  EXPECT_EQ(run({"patch", "fw.nb0", "--type", "Al\x07pha", "--size-index", "1"}), cli::kUsage);
  EXPECT_EQ(err_.str().find('\x07'), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("Al\\x07pha"), std::string::npos) << err_.str();
}

// Every code as configured, a code wider than 16 bits marked (it can never
// match an image), and a label's tab never splitting its column.
TEST_F(CliRun, SizesShowTheWholeCodeAndLabelsStayInTheirColumn) {
  writeFile("ppsize.cfg", "8 MB -> $0800\r\nwide -> $12345\r\ntab\there -> 1");
  EXPECT_EQ(run({"sizes"}), 0);
  EXPECT_EQ(out_.str(),
            "0\t8 MB\t0x0800\n"
            "1\twide\t0x00012345\tбольше 0xFFFF: в прошивку попадают только младшие 16 бит, такой "
            "код в ней не найти\n"
            "2\ttab\\x09here\t0x0001\n");
  EXPECT_EQ(run({"sizes", "--json"}), 0);
  const auto lines = jsonLines();
  EXPECT_EQ(lines[1]["code"], 0x12345);
  EXPECT_EQ(lines[1]["too_wide"], true);
  EXPECT_EQ(lines[0]["too_wide"], false);
  EXPECT_EQ(lines[2]["label"], "tab\there");
}

// One shape a command: the same keys on success and on failure, so that a
// script never meets a record it cannot read.
TEST_F(CliRun, EachCommandsJsonHasOneShape) {
  auto keys = [](const nlohmann::json& line) {
    std::vector<std::string> names;
    for (const auto& item : line.items()) names.push_back(item.key());
    return names;
  };
  const std::vector<std::string> patchKeys = {"crc",     "image",  "image_hex", "message",
                                              "skipped", "status", "way"};
  const std::vector<std::string> dryRunKeys = {"crc",      "dry_run",  "image",    "image_hex",
                                               "message",  "new_code", "new_size", "old_code",
                                               "old_size", "skipped",  "status",   "way"};
  const std::vector<std::string> showKeys = {"candidate", "code", "image",  "image_hex", "message",
                                             "offset",    "size", "status", "type"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const std::vector<std::string>* shape;
  };
  const Case cases[] = {
      {"patched, failed and a repeated name",
       {"patch", "fw.nb0", "missing.nb0", "fw.nb0", "--type-index", "0", "--size-index", "1",
        "--crc", "--json"},
       &patchKeys},
      {"dry run, done and refused",
       {"patch", "fw.nb0", "missing.nb0", "--type-index", "0", "--size-index", "1", "--dry-run",
        "--json"},
       &dryRunKeys},
      {"show, read", {"show", "fw.nb0", "--json"}, &showKeys},
      {"show, unreadable", {"show", "missing.nb0", "--json"}, &showKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.args);
    const auto lines = jsonLines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(keys(line), *c.shape) << line.dump();
  }
  // The way really taken, or none where no copy was begun.
  run({"patch", "fw.nb0", "missing.nb0", "--type-index", "0", "--size-index", "1", "--json"});
  const auto lines = jsonLines();
  EXPECT_TRUE(lines[0]["way"].is_string());
  EXPECT_TRUE(lines[1]["way"].is_null());
  EXPECT_EQ(lines[1]["image_hex"], "6d697373696e672e6e6230");
}

TEST_F(CliRun, ShowsWhichTypesTheImageCanBe) {
  EXPECT_EQ(run({"show", "fw.nb0", "--json"}), 0);
  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 4u);
  // Candidates first: Alpha (8 MB) and Beta (16 MB), the empty label (code 1,
  // the label in Windows-1251), then Beta at 10, past the image's end.
  EXPECT_EQ(lines[0]["type"]["index"], 0);
  EXPECT_EQ(lines[0]["size"]["label"], "8 MB");
  EXPECT_EQ(lines[2]["type"]["index"], 2);
  EXPECT_EQ(lines[2]["size"]["label"], kSmall);
  EXPECT_TRUE(lines[2]["candidate"]);
  EXPECT_EQ(lines[3]["type"]["index"], 3);
  EXPECT_TRUE(lines[3]["code"].is_null());
  EXPECT_FALSE(lines[3]["candidate"]);
  // Each row says what the window says of that type.
  EXPECT_EQ(lines[0]["status"], 0);
  EXPECT_EQ(lines[0]["message"], "");
  EXPECT_EQ(lines[3]["status"], cli::kUnchanged);
  EXPECT_EQ(lines[3]["message"], "Ошибка при чтении прошивки, возможно вы выбрали не тот файл");
  writeFile("foreign.nb0", std::string("\0\0\0\0\x34\x12\0\0", 8));
  EXPECT_EQ(run({"show", "foreign.nb0", "--type-index", "0", "--json"}), 0);
  EXPECT_EQ(jsonLines().at(0)["message"],
            "Неправильный размер пула, возможно вы выбрали не ту прошивку");

  EXPECT_EQ(run({"show", "fw.nb0", "--type-index", "3"}), cli::kUnchanged);
  EXPECT_EQ(err_.str(), "fw.nb0: Ошибка при чтении прошивки, возможно вы выбрали не тот файл\n");
  EXPECT_EQ(run({"show", "missing.nb0"}), cli::kUnchanged);
}

TEST_F(CliRun, PatchesABatchAndReportsEachImage) {
  writeFile("other.nb0", image_);
  EXPECT_EQ(run({"patch", "fw.nb0", "gone.nb0", "other.nb0", "./fw.nb0", "--type-index", "0",
                 "--size", "16 MB", "--json"}),
            cli::kUnchanged);
  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["status"], 0);
  EXPECT_EQ(lines[1]["status"], 1);
  EXPECT_EQ(lines[1]["message"],
            "Размер пула не изменён: файл прошивки не найден. Прошивка осталась без изменений.");
  EXPECT_EQ(lines[2]["status"], 0);
  EXPECT_TRUE(lines[3]["skipped"]);
  EXPECT_EQ(readFile("fw.nb0")[5], '\x10');
  EXPECT_EQ(readFile("other.nb0")[5], '\x10');
}

// "Already patched" is decided as the batch reaches each name: a hard link
// to an image patched before still holds the old file and is patched too,
// and a name of a file whose attempt failed carries that attempt's status.
TEST_F(CliRun, AHardLinkIsPatchedTooAndARepeatedFailureKeepsItsStatus) {
  fs::create_hard_link("fw.nb0", "link.nb0");
  writeFile("protected.nb0", image_);
  fs::permissions("protected.nb0", fs::perms::owner_read | fs::perms::group_read,
                  fs::perm_options::replace);
  EXPECT_EQ(run({"patch", "fw.nb0", "link.nb0", "protected.nb0", "./protected.nb0", "./link.nb0",
                 "--type-index", "0", "--size-index", "1", "--json"}),
            cli::kUnchanged);
  const auto lines = jsonLines();
  ASSERT_EQ(lines.size(), 5u);
  struct Want {
    int status;
    bool skipped;
  };
  const Want want[] = {{0, false}, {0, false}, {1, false}, {1, true}, {0, true}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(lines[i].dump());
    EXPECT_EQ(lines[i]["status"], want[i].status);
    EXPECT_EQ(lines[i]["skipped"], want[i].skipped);
  }
  EXPECT_EQ(readFile("fw.nb0")[5], '\x10');
  EXPECT_EQ(readFile("link.nb0")[5], '\x10');
  EXPECT_EQ(readFile("protected.nb0"), image_);
  fs::permissions("protected.nb0", fs::perms::owner_write, fs::perm_options::add);
}

// Each image against its checksum file, nothing written: one record a
// case, the status 0 only when every image agrees.
TEST_F(CliRun, CheckComparesEachImageWithItsChecksumFile) {
  // fw.nb0's CRC, and files for each outcome beside copies of it.
  const std::string crc = formatChecksum(
      updateChecksum(0, reinterpret_cast<const std::uint8_t*>(image_.data()), image_.size()));
  for (const char* name : {"differs.nb0", "malformed.nb0", "alone.nb0", "dangling.nb0", "nodot"})
    writeFile(name, image_);
#ifndef _WIN32
  fs::create_symlink("gone_nb0.crc", "dangling_nb0.crc");
#endif
  writeFile("fw_nb0.crc", crc + "\r\n");
  writeFile("differs_nb0.crc", "00000000");
  writeFile("malformed_nb0.crc", crc + " ");
  struct Case {
    const char* image;
    const char* outcome;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"fw.nb0", "agrees", 0, "контрольная сумма " + crc + " совпадает с файлом CRC fw_nb0.crc"},
      {"differs.nb0", "differs", 1,
       "контрольная сумма прошивки " + crc +
           " не совпадает с записанной в файле CRC differs_nb0.crc: 00000000"},
      {"malformed.nb0", "checksum file malformed", 1,
       "в файле CRC malformed_nb0.crc не восемь шестнадцатеричных цифр (и не более одного "
       "перевода строки после них)"},
      {"alone.nb0", "no checksum file", 1, "файла CRC alone_nb0.crc нет"},
#ifndef _WIN32
      {"dangling.nb0", "no checksum file", 1,
       "файл CRC dangling_nb0.crc — символическая ссылка на gone_nb0.crc, а такого файла нет"},
#endif
      {"missing.nb0", "image unreadable", 1,
       "Ошибка при чтении прошивки, возможно вы выбрали не тот файл (файл или папка не найдены)"},
      {"nodot", "no name", 1,
       "в имени файла прошивки нет точки, и имя файла CRC из него не получить"},
      // A folder, whatever its name, is said as one.
      {"folder", "image unreadable", 1,
       "Ошибка при чтении прошивки, возможно вы выбрали не тот файл (это папка, а не файл)"},
      {"missing", "image unreadable", 1,
       "Ошибка при чтении прошивки, возможно вы выбрали не тот файл (файл или папка не найдены)"},
  };
  fs::create_directory("folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(run({"check", c.image, "--json"}), c.status);
    const auto lines = jsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], c.outcome);
    EXPECT_EQ(lines[0]["status"], c.status);
    EXPECT_EQ(lines[0]["message"], c.message);
  }
  EXPECT_EQ(run({"check", "fw.nb0", "fw.nb0"}), 0);
  EXPECT_EQ(run({"check", "fw.nb0", "differs.nb0"}), cli::kUnchanged);
  EXPECT_EQ(readFile("fw.nb0"), image_);
  EXPECT_EQ(readFile("differs_nb0.crc"), "00000000");
}

TEST_F(CliRun, ConfigurationErrorsAreUsageErrors) {
  // A line error names the file and the line, unless the message does.
  struct LineCase {
    const char* fwtypes;
    const char* ppsize;
    std::string said;
  };
  const LineCase lineCases[] = {
      {"Alpha -> 4", "8 MB -> $0800 ",
       "velmora-cli: ppsize.cfg, строка 1: '$0800 ' is not a valid integer value.\n"},
      {"Alpha -> 4\r\nBeta 6", "8 MB -> 1",
       "velmora-cli: fwtypes.cfg, строка 2: Неправильный формат файла fwtypes.cfg.\n"},
  };
  for (const LineCase& c : lineCases) {
    SCOPED_TRACE(c.said);
    writeFile("fwtypes.cfg", c.fwtypes);
    writeFile("ppsize.cfg", c.ppsize);
    EXPECT_EQ(run({"types"}), cli::kUsage);
    EXPECT_EQ(err_.str(), c.said);
  }
  writeFile("fwtypes.cfg", "Alpha -> 4\r\n" + std::string(120, 'x') + " -> 1");
  EXPECT_EQ(run({"types"}), cli::kUsage);
  EXPECT_EQ(err_.str(), "velmora-cli: Строка 2 файла fwtypes.cfg длиннее 99 байт.\n");
  fs::remove("ppsize.cfg");
  struct Case {
    std::vector<std::string> args;
    std::string folder;  // as the message names it
  };
  const Case cases[] = {
      {{"types"}, fs::current_path().string()},
      {{"types", "--config", "/no/such/folder"}, "/no/such/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    err_.str("");
    EXPECT_EQ(run(c.args), cli::kUsage);
    EXPECT_EQ(err_.str(),
              "velmora-cli: Файлы конфигурации ppsize.cfg и/или fwtypes.cfg не найдены в папке " +
                  c.folder + ".\n");
  }
}

}  // namespace
