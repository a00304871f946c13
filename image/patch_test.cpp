#include "image/patch.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/copy_pipeline.h"
#include "tests/image_bytes.h"
#include "tests/missing_capability.h"
#include "tests/planted_files.h"
#ifndef _WIN32
#include "tests/other_writer.h"
#endif
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a folder of its own, which is also the current folder.
class PatchTest : public testing::Test {
 protected:
  PatchJob job(const fs::path& image, std::uint32_t offset, std::uint32_t code,
               bool checksum = true) {
    PatchJob j;
    j.imagePath = textFromPath(image);
    j.copy.offset = offset;
    j.copy.code = code;
    j.copy.checksum = checksum;
    return j;
  }

  // The whole box a Patch shows; "" for success.
  static std::string box(const PatchResult& result) {
    if (!result.failure) return "";
    return result.replaced ? text::patchPartlyDone(*result.failure)
                           : text::patchNotDone(*result.failure);
  }

  // The names in the test's folder, sorted.
  std::vector<std::string> namesHere() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(textFromPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // A checksum file's bytes for the image `b`.
  static Bytes checksumFileOf(const Bytes& b) {
    const std::string text = formatChecksum(updateChecksumBytewise(0, b.data(), b.size()));
    return Bytes(text.begin(), text.end());
  }

  ScratchFolder scratch_{"velmora_patch_test"};
  const fs::path& dir_ = scratch_.path();
};

TEST(PatchChunk, WritesOnlyTheBytesInsideTheChunk) {
  for (std::uint64_t position : {0ull, 4096ull, 0xFFFFF000ull}) {
    for (std::uint64_t offset = position == 0 ? 0 : position - 2; offset < position + 4099;
         ++offset) {
      if (offset > 0xFFFFFFFFull) break;
      Bytes chunk(4096, 0xEE);
      patchChunk(chunk.data(), chunk.size(), position, static_cast<std::uint32_t>(offset),
                 0xABCD12);
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        std::uint8_t want = 0xEE;
        if (position + i == offset) want = 0x12;
        if (position + i == offset + 1) want = 0xCD;
        ASSERT_EQ(chunk[i], want) << "offset " << offset << " byte " << i;
      }
    }
  }
}

TEST_F(PatchTest, PatchesAtEveryInterestingOffsetAndLength) {
  struct Case {
    std::size_t length;
    std::uint32_t offset;
  };
  const Case cases[] = {
      {8192, 0}, {8192, 4096},  {8192, 4095},     {8192, 8191}, {4096, 4094},
      {1, 0},    {10000, 8191}, {300000, 262143},  // across the copy buffer's own boundary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " offset " << c.offset);
    const Bytes old = randomBytes(c.length, static_cast<unsigned>(c.length + c.offset));
    writeFile("fw.nb0", old);
    PatchResult result = patchImage(job(dir_ / "fw.nb0", c.offset, 0x1234ABCD));
    ASSERT_TRUE(result.replaced) << result.error();
    EXPECT_EQ(result.error(), "");
    const Bytes want = expectedImage(old, c.offset, 0xABCD);
    EXPECT_EQ(readFile("fw.nb0"), want);
    EXPECT_EQ(result.checksum, updateChecksumBytewise(0, want.data(), want.size()));
    EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
  }
}

// An offset at or past the image's end: nothing of the code would reach
// the image, so Patch says so instead of reporting a change it did not make,
// and touches nothing (the checksum file neither).
TEST_F(PatchTest, RefusesAnOffsetAtOrPastTheEnd) {
  struct Case {
    std::size_t length;
    std::uint32_t offset;
  };
  const Case cases[] = {{8192, 8192}, {8192, 9000}, {0, 0}, {8192, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " offset " << c.offset);
    const Bytes old = randomBytes(c.length, 5);
    writeFile("fw.nb0", old);
    writeFile("fw_nb0.crc", Bytes{'O', 'L', 'D'});
    const PatchResult result = patchImage(job(dir_ / "fw.nb0", c.offset, 0x1234));
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.error(),
              "ошибка при чтении прошивки, возможно вы выбрали не тот файл (прошивка короче, чем "
              "смещение кода размера пула)");
    EXPECT_EQ(readFile("fw.nb0"), old);
    EXPECT_EQ(readFile("fw_nb0.crc"), (Bytes{'O', 'L', 'D'}));
    EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
  }
}

// The code is looked for in the image as the Patch opens it, whatever a
// front end read by name before: here another program writes between the
// job's making and the opening. Where the job may not overwrite what it
// finds, the Patch and its dry run refuse as the selection of the type
// would, and touch nothing.
TEST_F(PatchTest, LooksForTheCodeInTheImageAsItOpensIt) {
  const Bytes old = expectedImage(randomBytes(20000, 31), 100, 0x0800);
  const std::vector<std::uint32_t> sizes = {0x0800, 0x1000, 0x12345678};
  const auto noSize = [](const std::string& code) {
    return "Размер пула не изменён: неправильный размер пула, возможно вы выбрали не ту "
           "прошивку (код " +
           code + " не найден в ppsize.cfg). Прошивка осталась без изменений.";
  };
  const std::string tooShort =
      "Размер пула не изменён: ошибка при чтении прошивки, возможно вы выбрали не тот файл "
      "(прошивка короче, чем смещение кода размера пула). Прошивка осталась без изменений.";
  const auto withCode = [&old](std::uint32_t code) { return expectedImage(old, 100, code); };
  const Bytes cutInsideTheCode(old.begin(), old.begin() + 101);
  struct Case {
    const char* name;
    Bytes image;  // what another program leaves in fw.nb0 before it is opened
    std::optional<std::vector<std::uint32_t>> codes;
    std::string message;  // "" for success
  };
  const Case cases[] = {
      {"the code shown is still there", old, sizes, ""},
      {"a code that names no size", withCode(0x1234), sizes, noSize("0x1234")},
      {"a code that names no size, any code allowed", withCode(0x1234), std::nullopt, ""},
      {"another size's code", withCode(0x1000), sizes, ""},
      {"the low 16 bits of a code above 0xFFFF", withCode(0x5678), sizes, noSize("0x5678")},
      {"no sizes at all", old, std::vector<std::uint32_t>{}, noSize("0x0800")},
      {"the image cut after the code's low byte", cutInsideTheCode, sizes, tooShort},
      {"the image cut after the code's low byte, any code allowed", cutInsideTheCode, std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (dry ? ", dry run" : ", real run"));
      scratch_.reset();
      writeFile("fw.nb0", old);
      PatchJob j = job(dir_ / "fw.nb0", 100, 0x5151);
      j.overwritableCodes = c.codes;
      int opened = 0;
      j.atMoment = [&](PatchMoment moment) {
        if (moment != PatchMoment::BeforeOpen) return;
        ++opened;
        writeFile("fw.nb0", c.image);
      };
      if (dry) {
        const std::optional<PatchFailure> refused = checkPatch(j);
        EXPECT_EQ(refused ? text::patchNotDone(*refused) : "", c.message);
        EXPECT_EQ(readFile("fw.nb0"), c.image);
      } else {
        const PatchResult result = patchImage(j);
        EXPECT_EQ(box(result), c.message);
        EXPECT_EQ(result.replaced, c.message.empty());
        EXPECT_EQ(readFile("fw.nb0"),
                  c.message.empty() ? expectedImage(c.image, 100, 0x5151) : c.image);
      }
      EXPECT_EQ(opened, 1);
      // Nothing is left of a refused Patch: no copy, no checksum file.
      EXPECT_EQ(namesHere(), c.message.empty() && !dry
                                 ? (std::vector<std::string>{"fw.nb0", "fw_nb0.crc"})
                                 : std::vector<std::string>{"fw.nb0"});
    }
  }
}

// Random images and offsets against the model: lengths and offsets cluster
// around the copy's buffer and ring boundaries and the image's own end,
// codes use all 32 bits.
TEST_F(PatchTest, AgreesWithTheModelOnRandomImagesAndOffsets) {
  std::mt19937 random(4242);
  auto closeTo = [&](std::uint64_t around) {
    const std::uint64_t delta = random() % 5;
    return random() % 2 ? around + delta : (around >= delta ? around - delta : 0);
  };
  for (int round = 0; round < 60; ++round) {
    const std::uint64_t boundaries[] = {
        kCopyBufferSize, 2 * kCopyBufferSize, kCopyBuffers * kCopyBufferSize,
        (kCopyBuffers + 1) * kCopyBufferSize, random() % (3 * kCopyBufferSize)};
    const std::size_t length = static_cast<std::size_t>(closeTo(boundaries[random() % 5]));
    const std::uint64_t offsets[] = {closeTo(length), closeTo(boundaries[random() % 4]),
                                     random() % (length + 1), 0xFFFFFFFFu - random() % 3};
    const std::uint32_t offset = static_cast<std::uint32_t>(offsets[random() % 4]);
    const std::uint32_t code = static_cast<std::uint32_t>(random());
    const bool checksum = random() % 2;
    SCOPED_TRACE(testing::Message()
                 << "length " << length << " offset " << offset << " code " << code);

    const Bytes old = randomBytes(length, static_cast<unsigned>(round));
    writeFile("fw.nb0", old);
    PatchResult result = patchImage(job(dir_ / "fw.nb0", offset, code, checksum));
    if (offset >= length) {
      EXPECT_FALSE(result.replaced);
      ASSERT_EQ(readFile("fw.nb0"), old);
      continue;
    }
    ASSERT_TRUE(result.replaced) << result.error();
    const Bytes want = expectedImage(old, offset, code);
    ASSERT_EQ(readFile("fw.nb0"), want);
    EXPECT_EQ(result.checksum, checksum ? updateChecksumBytewise(0, want.data(), want.size()) : 0);
  }
}

// What another program does to the files while a ticked Patch runs, at the
// moment it does it, and what must come of it: another program's file or
// write is never undone, the image is never lost, and a checksum file
// stands beside an image only for the bytes that image holds.
TEST_F(PatchTest, AnotherProgramsFilesAreNeverUndoneAndNoChecksumVouchesForThem) {
  const Bytes old = randomBytes(20000, 21);
  const Bytes patched = expectedImage(old, 100, 0x5151);
  const Bytes theirs = randomBytes(7000, 22);
  const std::string oldCrc = formatChecksum(updateChecksumBytewise(0, old.data(), old.size()));
  const std::string replacedMeanwhile =
      "Размер пула не изменён: не удалось заменить прошивку (прошивку тем временем заменил "
      "другой файл). Прошивка осталась без изменений.";
  const std::string changedMeanwhile =
      "Размер пула не изменён: не удалось заменить прошивку (прошивка изменилась во время "
      "копирования). Прошивка осталась без изменений.";
  const std::string noChecksum = "Размер пула изменён, но файл CRC " +
                                 textFromPath(dir_ / "fw_nb0.crc") +
                                 " не записан (прошивку тем временем заменил другой файл).";
  const auto refusedBefore = [&](const std::string& why) {
    return "Размер пула не изменён: нельзя записать файл CRC " + textFromPath(dir_ / "fw_nb0.crc") +
           " (" + why + "). Прошивка осталась без изменений.";
  };
  enum class Crc { Old, New, Untouched };
  struct Case {
    const char* name;
    std::function<void()> before;  // before Patch starts
    std::optional<PatchMoment> moment;
    std::function<void()> event;  // at that moment
    std::string message;          // the whole box; "" for success
    Bytes image;                  // what fw.nb0 holds afterwards
    Crc crc;                      // what fw_nb0.crc holds afterwards
  };
  const Case cases[] = {
      {"nothing happens", {}, {}, {}, "", patched, Crc::New},
#ifndef _WIN32
      {"a file is moved over the image between the check and the rename",
       {},
       PatchMoment::BeforeReplace,
       [&] {
         writeFile("theirs.nb0", theirs);
         fs::rename("theirs.nb0", "fw.nb0");
       },
       replacedMeanwhile,
       theirs,
       Crc::Old},
      {"the image is rewritten in place between the check and the rename",
       {},
       PatchMoment::BeforeReplace,
       [&] { writeFile("fw.nb0", theirs); },
       changedMeanwhile,
       theirs,
       Crc::Old},
      {"the image is removed and made anew before the checksum file's rename",
       {},
       PatchMoment::BeforeChecksumRename,
       [&] {
         fs::remove("fw.nb0");
         writeFile("fw.nb0", Bytes(5000, 0));
       },
       noChecksum,
       Bytes(5000, 0),
       Crc::Old},
      {"the new image is rewritten in place before the checksum file's rename",
       {},
       PatchMoment::BeforeChecksumRename,
       [&] { writeFile("fw.nb0", theirs); },
       noChecksum,
       theirs,
       Crc::Old},
      {"the checksum file is a link to the image",
       [] {
         fs::remove("fw_nb0.crc");
         fs::create_symlink("fw.nb0", "fw_nb0.crc");
       },
       {},
       {},
       refusedBefore("под именем файла CRC лежит сама прошивка"),
       old,
       Crc::Untouched},
      {"the checksum file is another name of the image",
       [] {
         fs::remove("fw_nb0.crc");
         fs::create_hard_link("fw.nb0", "fw_nb0.crc");
       },
       {},
       {},
       refusedBefore("под именем файла CRC лежит сама прошивка"),
       old,
       Crc::Untouched},
      {"the checksum file is read-only",
       [] { fs::permissions("fw_nb0.crc", fs::perms::owner_read | fs::perms::group_read); },
       {},
       {},
       refusedBefore("файл доступен только для чтения"),
       old,
       Crc::Old},
      {"the checksum file is a FIFO",
       [] {
         fs::remove("fw_nb0.crc");
         ASSERT_EQ(::mkfifo("fw_nb0.crc", 0644), 0);
       },
       {},
       {},
       refusedBefore("это не обычный файл"),
       old,
       Crc::Untouched},
#endif
      {"the checksum file is a folder",
       [] {
         fs::remove("fw_nb0.crc");
         fs::create_directory("fw_nb0.crc");
       },
       {},
       {},
       refusedBefore("это папка, а не файл"),
       old,
       Crc::Untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.reset();
    writeFile("fw.nb0", old);
    writeFile("fw_nb0.crc", Bytes(oldCrc.begin(), oldCrc.end()));
    if (c.before) c.before();
    PatchJob j = job(dir_ / "fw.nb0", 100, 0x5151);
    int events = 0;
    j.atMoment = [&](PatchMoment moment) {
      if (c.moment == moment) {
        ++events;
        c.event();
      }
    };
    const PatchResult result = patchImage(j);
    EXPECT_EQ(events, c.moment ? 1 : 0);
    EXPECT_EQ(box(result), c.message);
    EXPECT_EQ(readFile("fw.nb0"), c.image);
    if (c.crc == Crc::New) {
      EXPECT_EQ(readFile("fw_nb0.crc"), checksumFileOf(patched));
    } else if (c.crc == Crc::Old) {
      EXPECT_EQ(readFile("fw_nb0.crc"), checksumFileOf(old));
    }
    // Nothing of the Patch's own is left: no copy, no checksum file's
    // temporary, no old image under the temporary name.
    EXPECT_EQ(namesHere(), (std::vector<std::string>{"fw.nb0", "fw_nb0.crc"}));
  }
}

// Each step of the replacement failing, in both builds where the step is
// theirs: what Patch says, what the image's name holds and what is left.
TEST_F(PatchTest, EachReplacementStepThatFailsIsSaidAndLosesNothing) {
  const Bytes old = randomBytes(15000, 24);
  const Bytes patched = expectedImage(old, 9, 0x6161);
  const Bytes theirs = randomBytes(3000, 25);
  const std::string oldCrc = formatChecksum(updateChecksumBytewise(0, old.data(), old.size()));
  const std::string newCrc =
      formatChecksum(updateChecksumBytewise(0, patched.data(), patched.size()));
  const std::string failedReplace =
      "Размер пула не изменён: не удалось заменить прошивку (ошибка ввода-вывода). Прошивка "
      "осталась без изменений.";
  struct Case {
    const char* name;
    std::function<void(PlantedFiles&)> plant;
    std::function<void()> beforeReplace;
    std::string message;
    Bytes image;
    std::string crc;
    std::vector<std::string> left;  // besides fw.nb0 and fw_nb0.crc
  };
  const std::vector<Case> cases = {
      {"no exchange on this file system: the rename goes through",
       [](PlantedFiles& f) {
         f.failExchange = 1;
         f.failure = FileError::NotSupportedHere;
       },
       {},
       "",
       patched,
       newCrc,
       {}},
      {"no exchange, and the rename fails",
       [](PlantedFiles& f) {
         f.failExchange = 1;
         f.failure = FileError::NotSupportedHere;
         f.failReplace = 1;
       },
       {},
       failedReplace,
       old,
       oldCrc,
       {}},
#ifndef _WIN32
      {"the exchange fails",
       [](PlantedFiles& f) { f.failExchange = 1; },
       {},
       failedReplace,
       old,
       oldCrc,
       {}},
      {"a file is moved over the image before the exchange, and the exchange back fails",
       [](PlantedFiles& f) { f.failExchange = 2; },
       [&] {
         writeFile("theirs.nb0", theirs);
         fs::rename("theirs.nb0", "fw.nb0");
       },
       "Размер пула изменён, но файл, который другая программа положила под имя прошивки, не "
       "удалось вернуть на место: он лежит под именем " +
           textFromPath(dir_ / "$$temp$$.$$$") +
           ", а под именем прошивки теперь новая прошивка (ошибка ввода-вывода).",
       patched,
       oldCrc,
       {"$$temp$$.$$$"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.reset();
    writeFile("fw.nb0", old);
    writeFile("fw_nb0.crc", Bytes(oldCrc.begin(), oldCrc.end()));
    PlantedFiles files;
    c.plant(files);
    PatchJob j = job(dir_ / "fw.nb0", 9, 0x6161);
    j.files = &files;
    j.atMoment = [&](PatchMoment moment) {
      if (moment == PatchMoment::BeforeReplace && c.beforeReplace) c.beforeReplace();
    };
    const PatchResult result = patchImage(j);
    EXPECT_EQ(box(result), c.message);
    EXPECT_EQ(readFile("fw.nb0"), c.image);
    EXPECT_EQ(readFile("fw_nb0.crc"), Bytes(c.crc.begin(), c.crc.end()));
    const std::vector<std::string> names = namesHere();
    std::vector<std::string> want = {"fw.nb0", "fw_nb0.crc"};
    want.insert(want.begin(), c.left.begin(), c.left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    if (!c.left.empty()) {
      EXPECT_EQ(readFile(c.left.front()), theirs);
    }
  }
}

// Windows' ways of putting the copy in the image's place, taken by the fake
// in both builds (so also where the system has no rename by handle, as
// Wine has none): the promises hold on each.
TEST_F(PatchTest, WindowsWaysOfReplacingKeepTheSamePromises) {
  const Bytes old = randomBytes(16000, 26);
  const Bytes patched = expectedImage(old, 40, 0x7171);
  const Bytes theirs = randomBytes(4000, 27);
  const Bytes lookalike = randomBytes(patched.size(), 28);
  const Bytes theirsAsLong = randomBytes(old.size(), 29);
  bool wrote = false;
  const std::string oldCrc = formatChecksum(updateChecksumBytewise(0, old.data(), old.size()));
  const std::string newCrc =
      formatChecksum(updateChecksumBytewise(0, patched.data(), patched.size()));
  struct Case {
    const char* name;
    std::function<void(PlantedFiles&)> plant;
    std::string message;
    Bytes image;
    std::string crc;
  };
  const std::vector<Case> cases = {
      {"renamed by handle over the held image", [](PlantedFiles& f) { f.byHandle = true; }, "",
       patched, newCrc},
      {"the rename by handle is refused and the rename by name runs", [](PlantedFiles&) {}, "",
       patched, newCrc},
      {"another program holds the image for a moment", [](PlantedFiles& f) { f.holdFor = 3; }, "",
       patched, newCrc},
      {"a holder that shares no reading writes between two rename attempts",
       [&](PlantedFiles& f) {
         f.holdFor = 1;
         f.holderShares = "";
         f.inPause = [&] {
           writeFile("fw.nb0", theirs);
           wrote = true;
         };
       },
       "Размер пула не изменён: не удалось заменить прошивку (прошивка изменилась во время "
       "копирования). Прошивка осталась без изменений.",
       theirs, oldCrc},
      {"another program tries to write between two rename attempts, while Patch holds the image",
       [&](PlantedFiles& f) {
         f.holdFor = 1;
         f.inPause = [&] { wrote = PlantedFiles::writeAsAnotherProgram("fw.nb0", theirs, false); };
       },
       "", patched, newCrc},
      // Unseen by the image's stamp, were it written: as long as before, and
      // within the same two seconds.
      {"another program tries to write the same length between two rename attempts on FAT",
       [&](PlantedFiles& f) {
         f.holdFor = 1;
         f.fatStamps = true;
         f.inPause = [&] {
           wrote = PlantedFiles::writeAsAnotherProgram("fw.nb0", theirsAsLong, true);
         };
       },
       "", patched, newCrc},
      {"the file ID changes on the rename by name", [](PlantedFiles& f) { f.newIds = true; }, "",
       patched, newCrc},
      {"the file ID changes on the rename by handle",
       [](PlantedFiles& f) {
         f.newIds = true;
         f.byHandle = true;
       },
       "", patched, newCrc},
      // As long as the copy and as last written: only its file ID, known
      // through the hold kept on the copy, tells it apart.
      {"another file is put under the temporary name just before the rename by name",
       [&](PlantedFiles& f) {
         f.beforeRenameByName = [&](const fs::path& from) {
           const fs::file_time_type written = fs::last_write_time(from);
           fs::remove(from);
           writeFile(from, lookalike);
           fs::last_write_time(from, written);
         };
       },
       "Размер пула изменён, но файл CRC " + textFromPath(dir_ / "fw_nb0.crc") +
           " не записан (прошивку тем временем заменил другой файл).",
       lookalike, oldCrc},
  };
  const bool byHandle = renamesByHandle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.reset();
    writeFile("fw.nb0", old);
    writeFile("fw_nb0.crc", Bytes(oldCrc.begin(), oldCrc.end()));
    PlantedFiles files;
    files.likeWindows = true;
    wrote = false;
    c.plant(files);
    if (files.byHandle && !byHandle) continue;
    PatchJob j = job(dir_ / "fw.nb0", 40, 0x7171);
    j.files = &files;
    const PatchResult result = patchImage(j);
    EXPECT_EQ(box(result), c.message);
    EXPECT_EQ(readFile("fw.nb0"), c.image);
    if (wrote) {
      EXPECT_NE(readFile("fw.nb0"), patched) << "another program's write was lost";
    }
    EXPECT_EQ(readFile("fw_nb0.crc"), Bytes(c.crc.begin(), c.crc.end()));
    EXPECT_EQ(namesHere(), (std::vector<std::string>{"fw.nb0", "fw_nb0.crc"}));
  }
}

// What Windows answers where another program holds the image, has removed
// it while still holding it, or where the user's rights refuse, on each
// road of the replacement and under each answer the fake labels as
// assumed: a hold is waited for, then said as one; a pending removal is
// said as such; rights are said at once, after one attempt.
TEST_F(PatchTest, TellsAnotherProgramsHoldFromRightsOnEveryRoad) {
  const Bytes old = randomBytes(9000, 41);
  const Bytes patched = expectedImage(old, 12, 0x3535);
  const std::string held =
      "Размер пула не изменён: не удалось заменить прошивку (файл занят другой программой). "
      "Прошивка осталась без изменений.";
  const std::string pending =
      "Размер пула не изменён: не удалось заменить прошивку (файл удалён, но другая "
      "программа ещё держит его открытым). Прошивка осталась без изменений.";
  const std::string denied = "Размер пула не изменён: не удалось заменить прошивку в папке " +
                             folderForMessage(dir_) +
                             " (нет доступа). Прошивка осталась без "
                             "изменений.";
  constexpr int kForGood = 1000;
  struct Case {
    const char* name;
    std::function<void(PlantedFiles&)> plant;
    std::string message;
    int attempts;  // 0: not counted
  };
  const std::vector<Case> cases = {
      {"held for a moment, sharing read", [](PlantedFiles& f) { f.holdFor = 3; }, "", 0},
      {"held for a moment, sharing read and delete",
       [](PlantedFiles& f) {
         f.holdFor = 3;
         f.holderShares = "rd";
       },
       "", 0},
      {"held for a moment, sharing read, write and delete",
       [](PlantedFiles& f) {
         f.holdFor = 3;
         f.holderShares = "rwd";
       },
       "", 0},
      {"the copy held for a moment by a scanner", [](PlantedFiles& f) { f.copyHeldFor = 2; }, "",
       0},
      {"held for good, sharing read", [](PlantedFiles& f) { f.holdFor = kForGood; }, held, 20},
      {"removed by another program that holds it for good",
       [](PlantedFiles& f) { f.pendingFor = kForGood; }, pending, 20},
      {"the user's rights refuse", [](PlantedFiles& f) { f.rightsDeny = true; }, denied, 1},
  };
  const bool canByHandle = renamesByHandle();
  for (const bool byHandle : {false, true}) {
    if (byHandle && !canByHandle) continue;
    for (const std::uint32_t answer : {5u, 32u}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (byHandle ? ", by handle" : ", by name") +
                     ", a held target answers " + std::to_string(answer));
        scratch_.reset();
        writeFile("fw.nb0", old);
        PlantedFiles files;
        files.likeWindows = true;
        files.byHandle = byHandle;
        files.moveOverHeldAnswer = answer;
        files.byHandleOverHeldAnswer = answer;
        c.plant(files);
        PatchJob j = job(dir_ / "fw.nb0", 12, 0x3535, false);
        j.files = &files;
        const PatchResult result = patchImage(j);
        EXPECT_EQ(box(result), c.message);
        EXPECT_EQ(readFile("fw.nb0"), c.message.empty() ? patched : old);
        EXPECT_EQ(namesHere(), std::vector<std::string>{"fw.nb0"});
        if (c.attempts) {
          EXPECT_EQ(files.attempts(), c.attempts);
        }
      }
    }
  }
}

// A leftover under the temporary name that another program holds, or has
// removed while it still holds it, is said as that program's: never as a
// file that is simply there, nor as rights the user lacks.
TEST_F(PatchTest, SaysALeftoverTemporaryFileThatAnotherProgramHoldsAsHeld) {
  const Bytes old = randomBytes(7000, 42);
  const std::string in =
      "Размер пула не изменён: не удалось создать временный файл $$temp$$.$$$ в "
      "папке " +
      folderForMessage(dir_);
  struct Case {
    const char* name;
    std::function<void(PlantedFiles&)> plant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"held without delete sharing", [](PlantedFiles& f) { f.tempHeld = true; },
       in + " (файл занят другой программой). Прошивка осталась без изменений."},
      {"removed while held, creating answers 5",
       [](PlantedFiles& f) {
         f.tempPending = true;
         f.createPendingAnswer = 5;
       },
       in + " (файл удалён, но другая программа ещё держит его открытым). Прошивка "
            "осталась без изменений."},
      {"removed while held, creating answers 80",
       [](PlantedFiles& f) {
         f.tempPending = true;
         f.createPendingAnswer = 80;
       },
       in + " (файл удалён, но другая программа ещё держит его открытым). Прошивка "
            "осталась без изменений."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.reset();
    writeFile("fw.nb0", old);
    writeFile("$$temp$$.$$$", Bytes());
    PlantedFiles files;
    files.likeWindows = true;
    c.plant(files);
    PatchJob j = job(dir_ / "fw.nb0", 12, 0x3535, false);
    j.files = &files;
    const PatchResult result = patchImage(j);
    EXPECT_EQ(box(result), c.message);
    EXPECT_EQ(readFile("fw.nb0"), old);
  }
#ifdef _WIN32
  // The same with the system's own answers, for a leftover that is an
  // earlier copy, which Patch would otherwise remove: held without delete
  // sharing, and held sharing delete and removed meanwhile.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed while held" : "held");
    scratch_.reset();
    writeFile("fw.nb0", old);
    writeFile("$$temp$$.$$$", Bytes(old.begin(), old.begin() + 1000));
    HANDLE holder = ::CreateFileW(L"$$temp$$.$$$", GENERIC_READ,
                                  FILE_SHARE_READ | (removed ? FILE_SHARE_DELETE : 0), nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    if (removed) {
      ASSERT_TRUE(::DeleteFileW(L"$$temp$$.$$$"));
    }
    const PatchResult result = patchImage(job(dir_ / "fw.nb0", 12, 0x3535, false));
    ::CloseHandle(holder);
    EXPECT_EQ(box(result), cases[removed ? 1 : 0].message);
    EXPECT_EQ(readFile("fw.nb0"), old);
  }
#endif
}

// A checksum file that another program has open is found before the image
// is touched, whatever that program shares: its rename would fail only
// after the image was replaced, leaving it beside the new image.
TEST_F(PatchTest, RefusesUpFrontAChecksumFileThatAnotherProgramHasOpen) {
  const Bytes old = randomBytes(6000, 43);
  const std::string oldCrc = formatChecksum(updateChecksumBytewise(0, old.data(), old.size()));
  writeFile("fw.nb0", old);
  writeFile("fw_nb0.crc", Bytes(oldCrc.begin(), oldCrc.end()));
  const std::string refused = "Размер пула не изменён: нельзя записать файл CRC " +
                              textFromPath(dir_ / "fw_nb0.crc") +
                              " (файл занят другой программой). Прошивка осталась без изменений.";
  PlantedFiles files;
  files.likeWindows = true;
  files.checksumHeld = true;
  PatchJob j = job(dir_ / "fw.nb0", 12, 0x3535);
  j.files = &files;
  const PatchResult result = patchImage(j);
  EXPECT_EQ(box(result), refused);
  EXPECT_EQ(readFile("fw.nb0"), old);
  EXPECT_EQ(readFile("fw_nb0.crc"), Bytes(oldCrc.begin(), oldCrc.end()));
  EXPECT_EQ(checkPatch(j).value_or(PatchFailure{}).step, PatchStep::CheckChecksumFile)
      << "the dry run finds it too";
#ifdef _WIN32
  // The same with the system's own answers, for each way another program
  // may share the file.
  for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                            DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    HANDLE holder = ::CreateFileW((dir_ / "fw_nb0.crc").wstring().c_str(), GENERIC_READ, share,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const PatchResult real = patchImage(job(dir_ / "fw.nb0", 12, 0x3535));
    ::CloseHandle(holder);
    EXPECT_EQ(box(real), refused);
    EXPECT_EQ(readFile("fw.nb0"), old);
    EXPECT_EQ(readFile("fw_nb0.crc"), Bytes(oldCrc.begin(), oldCrc.end()));
  }
#endif
}

// Each exchange or rename of a ticked Patch failing in turn, on every way of
// replacing and with the copy made in the image's folder or staged there
// from another: the image is the old one or the whole new one, a failure is
// said, a checksum file vouches only for the image beside it, and nothing
// of the Patch's own is left.
TEST_F(PatchTest, EveryRenameThatFailsLosesNothingOnEveryWay) {
  // 96 KiB whose blocks from 16 KiB to 80 KiB are zeros: written dense,
  // and (on Linux) as a hole, which every way keeps a hole.
  Bytes old = randomBytes(96 * 1024, 28);
  std::fill(old.begin() + 16 * 1024, old.begin() + 80 * 1024, 0);
  const Bytes patched = expectedImage(old, 3, 0x2323);
  struct Way {
    const char* name;
    bool likeWindows;
    bool byHandle;
  };
  std::vector<Way> ways = {{"by name", true, false}};
  if (renamesByHandle()) ways.push_back({"by handle", true, true});
#ifndef _WIN32
  ways.push_back({"exchange", false, false});
#endif
  for (const Way& way : ways) {
    for (const bool staged : {false, true}) {
      for (const bool sparse : {false, true}) {
        for (int k = 1;; ++k) {
          SCOPED_TRACE(std::string(way.name) + (staged ? ", staged" : "") +
                       (sparse ? ", sparse" : "") + ", rename " + std::to_string(k));
          scratch_.reset();
          fs::create_directory("images");
          if (sparse) {
            writeSparse("images/fw.nb0", old);
          } else {
            writeFile("images/fw.nb0", old);
          }
          writeFile("images/fw_nb0.crc", checksumFileOf(old));
          PlantedFiles files;
          files.likeWindows = way.likeWindows;
          files.byHandle = way.byHandle;
          files.stage = staged;
          files.failRename = k;
          PatchJob j = job(dir_ / "images" / "fw.nb0", 3, 0x2323);
          j.files = &files;
          const PatchResult result = patchImage(j);
          const Bytes image = readFile("images/fw.nb0");
          const bool crcThere = fs::exists("images/fw_nb0.crc");
          const Bytes crc = crcThere ? readFile("images/fw_nb0.crc") : Bytes();
          if (files.renames() < k) {
            // Every rename went through.
            EXPECT_EQ(result.error(), "");
            EXPECT_EQ(image, patched);
            EXPECT_EQ(crc, checksumFileOf(patched));
            break;
          }
          ASSERT_TRUE(result.failure);
          EXPECT_NE(result.error().find("ошибка ввода-вывода"), std::string::npos)
              << result.error();
          // After the replacement the old checksum file no longer matches
          // the image: where the new one could not take its place, it is
          // removed, and said to be.
          const bool crcRemoved = result.error().find(
                                      "; прежний файл CRC удалён, потому что он не соответствует "
                                      "новой прошивке") != std::string::npos;
          if (result.replaced) {
            EXPECT_EQ(image, patched);
          } else {
            EXPECT_EQ(image, old);
            EXPECT_FALSE(crcRemoved);
          }
          EXPECT_EQ(crcThere, !crcRemoved);
          if (crcThere) {
            EXPECT_EQ(crc, checksumFileOf(old));
          }
          std::vector<std::string> names;
          for (const auto& entry : fs::recursive_directory_iterator(dir_))
            names.push_back(entry.path().lexically_relative(dir_).generic_string());
          std::sort(names.begin(), names.end());
          std::vector<std::string> want = {"images", "images/fw.nb0"};
          if (!crcRemoved) want.push_back("images/fw_nb0.crc");
          EXPECT_EQ(names, want);
        }
      }
    }
  }
}

// An image named as the copy is, in another folder than the current one:
// the checksum file's temporary file must not be made under that name,
// where it would take the new image's place.
TEST_F(PatchTest, AnImageNamedAsTheTemporaryFileInAnotherFolderSurvivesATickedPatch) {
  fs::create_directories("images");
  const Bytes old = randomBytes(12000, 23);
  writeFile("images/$$temp$$.$$$", old);
  const PatchResult result = patchImage(job(dir_ / "images" / "$$temp$$.$$$", 7, 0x4455));
#ifdef _WIN32
  // Windows stages a copy made in another folder beside the image, under
  // the very name the image has: refused before anything is touched.
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.error(),
            "не удалось записать копию рядом с прошивкой (временный файл совпадает с самой "
            "прошивкой)");
  EXPECT_EQ(readFile("images/$$temp$$.$$$"), old);
  return;
#endif
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(result.error(), "");
  const Bytes want = expectedImage(old, 7, 0x4455);
  EXPECT_EQ(readFile("images/$$temp$$.$$$"), want);
  const std::string crc = formatChecksum(updateChecksumBytewise(0, want.data(), want.size()));
  EXPECT_EQ(readFile("images/$$temp$$_$$$.crc"), Bytes(crc.begin(), crc.end()));
  EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
}

// Each way of copying against the model, forced as the first way: the new
// image and its checksum byte for byte the same at the offsets that matter
// (the first byte, the edges of the pipeline's buffers, near and 16 MiB
// in, the last byte, past the end), for empty and one-byte images too,
// and the way the copy was really made. A clone needs a file system that
// shares blocks: the folder VELMORA_REFLINK_DIR (tests/reflink/with_reflink_fs.sh).
class CopyWayTest : public testing::TestWithParam<CopyWay> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (GetParam() != CopyWay::Pipeline) GTEST_SKIP() << "Windows copies through the pipeline";
#endif
    fs::path base = fs::temp_directory_path();
    if (GetParam() == CopyWay::Clone) {
      const char* reflink = std::getenv("VELMORA_REFLINK_DIR");
      if (!reflink)
        GTEST_SKIP() << "no file system that clones: run under tests/reflink/with_reflink_fs.sh";
      base = reflink;
    }
    scratch_.emplace("velmora_copy_way", base);
  }

  PatchResult patch(std::uint32_t offset, std::uint32_t code, bool checksum) {
    PatchJob j;
    j.imagePath = textFromPath(scratch_->path() / "fw.nb0");
    j.copy.offset = offset;
    j.copy.code = code;
    j.copy.checksum = checksum;
    j.copy.firstWay = GetParam();
    return patchImage(j);
  }

  std::optional<ScratchFolder> scratch_;
};

TEST_P(CopyWayTest, AgreesWithTheModel) {
  constexpr std::uint64_t kChunk = 16 * 1024 * 1024;  // a multiple of the pipeline's buffers
  struct Case {
    std::uint64_t length;
    std::uint32_t offset;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {1, 1},
      {2, 0},
      {8192, 8191},
      {8192, 8192},
      {8192, 0xFFFFFFFF},
      {3 * kCopyBufferSize + 5, kCopyBufferSize - 1},
      {kChunk + 3, kChunk - 1},
      {kChunk + 3, kChunk},
      {kChunk + 3, kChunk + 2},
  };
  for (const Case& c : cases) {
    for (bool checksum : {true, false}) {
      SCOPED_TRACE(testing::Message() << "length " << c.length << " offset " << c.offset
                                      << (checksum ? " with" : " without") << " checksum");
      const Bytes old = randomBytes(c.length, static_cast<unsigned>(c.length ^ c.offset));
      writeFile("fw.nb0", old);
      const PatchResult result = patch(c.offset, 0x5A5AA55A, checksum);
      if (c.offset >= c.length) {
        EXPECT_FALSE(result.replaced);
        ASSERT_EQ(readFile("fw.nb0"), old);
        continue;
      }
      ASSERT_TRUE(result.replaced) << result.error();
      EXPECT_EQ(result.error(), "");
      const Bytes want = expectedImage(old, c.offset, 0xA55A);
      ASSERT_EQ(readFile("fw.nb0"), want);
      EXPECT_EQ(result.checksum,
                checksum ? updateChecksumBytewise(0, want.data(), want.size()) : 0u);
      // An empty image is copied by any way: nothing to clone or copy.
      if (c.length > 0) {
        EXPECT_EQ(result.way, GetParam());
      }
      EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
    }
  }
}

// A sparse image past 4 GiB, the code at the last offset a configuration
// can name: its high byte lands past 32 bits.
TEST_P(CopyWayTest, PatchesAnImagePast4GiB) {
#ifdef _WIN32
  GTEST_SKIP() << "a sparse file of 4 GiB is the Linux build's to test";
#else
  // A hole is copied as a hole, so every way does it in a moment.
  const std::uint64_t length = (std::uint64_t{1} << 32) + 4096;
  { std::ofstream("fw.nb0", std::ios::binary).put('\x01'); }
  fs::resize_file("fw.nb0", length);
  // With the checksum too: the holes are taken as zeros, never read.
  const PatchResult result = patch(0xFFFFFFFF, 0xBEEF, true);
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(fs::file_size("fw.nb0"), length);
  std::ifstream in("fw.nb0", std::ios::binary);
  in.seekg(0xFFFFFFFE);
  char around[4] = {};
  in.read(around, 4);
  EXPECT_EQ(std::string(around, 4), std::string("\0\xEF\xBE\0", 4));
  EXPECT_EQ(result.way, GetParam());
  std::uint32_t crc = updateChecksumBytewise(0, reinterpret_cast<const std::uint8_t*>("\x01"), 1);
  crc = extendChecksumWithZeros(crc, 0xFFFFFFFFULL - 1);
  crc = updateChecksumBytewise(crc, reinterpret_cast<const std::uint8_t*>("\xEF\xBE"), 2);
  EXPECT_EQ(result.checksum, extendChecksumWithZeros(crc, length - 0xFFFFFFFFULL - 2));
#endif
}

#ifndef _WIN32
// Where a file holds data, by the file system (SEEK_DATA, SEEK_HOLE).
std::vector<files::ByteRange> dataOf(const fs::path& path) {
  files::InputFile file;
  std::uint64_t length = 0;
  std::vector<files::ByteRange> ranges;
  if (!file.open(path) || !file.size(length) || !file.dataRanges(length, ranges)) ADD_FAILURE();
  return ranges;
}
#endif

// A sparse image (a dump made with dd seek=, a file system image): every way
// keeps its holes holes, puts the code in as data where it falls into a
// hole, and checksums the holes as zeros. The data lies in whole blocks of
// 4 KiB, which every file system here keeps apart from its holes.
TEST_P(CopyWayTest, KeepsTheHolesOfASparseImage) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows copies every image dense";
#else
  constexpr std::uint64_t K = 1024;
  using Ranges = std::vector<files::ByteRange>;
  struct Case {
    const char* name;
    std::uint64_t length;
    Ranges data;
    std::uint32_t offset;
    Ranges after;  // the new image's data
  };
  const Case cases[] = {
      {"a hole at the start", 2048 * K, {{1024 * K, 1280 * K}}, 1100 * K, {{1024 * K, 1280 * K}}},
      {"a hole in the middle",
       1280 * K,
       {{0, 256 * K}, {1024 * K, 1280 * K}},
       100,
       {{0, 256 * K}, {1024 * K, 1280 * K}}},
      {"a hole at the end", 1024 * K, {{0, 256 * K}}, 256 * K - 2, {{0, 256 * K}}},
      {"the code in a hole",
       1088 * K,
       {{0, 64 * K}, {1024 * K, 1088 * K}},
       512 * K + 3,
       {{0, 64 * K}, {512 * K, 516 * K}, {1024 * K, 1088 * K}}},
      {"the code across two blocks of a hole",
       1088 * K,
       {{0, 64 * K}, {1024 * K, 1088 * K}},
       600 * K - 1,
       {{0, 64 * K}, {596 * K, 604 * K}, {1024 * K, 1088 * K}}},
      {"all hole but the code's block", 1024 * K, {}, 300 * K + 7, {{300 * K, 304 * K}}},
  };
  for (const Case& c : cases) {
    for (const bool checksum : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checksum ? ", ticked" : ""));
      fs::remove("fw.nb0");
      Bytes old(c.length, 0);
      {
        std::fstream out("fw.nb0", std::ios::binary | std::ios::out | std::ios::trunc);
        for (const files::ByteRange& range : c.data) {
          const Bytes bytes =
              randomBytes(range.end - range.start, static_cast<unsigned>(range.start + c.length));
          std::copy(bytes.begin(), bytes.end(), old.begin() + static_cast<long>(range.start));
          out.seekp(static_cast<std::streamoff>(range.start));
          out.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        }
      }
      fs::resize_file("fw.nb0", c.length);
      if (dataOf("fw.nb0") != c.data) GTEST_SKIP() << "this file system keeps no holes";

      const PatchResult result = patch(c.offset, 0x9A9A, checksum);
      ASSERT_TRUE(result.replaced) << result.error();
      EXPECT_EQ(result.error(), "");
      EXPECT_EQ(result.way, GetParam());
      const Bytes want = expectedImage(old, c.offset, 0x9A9A);
      ASSERT_EQ(readFile("fw.nb0"), want);
      EXPECT_EQ(result.checksum,
                checksum ? updateChecksumBytewise(0, want.data(), want.size()) : 0u);
      EXPECT_EQ(dataOf("fw.nb0"), c.after);
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Ways, CopyWayTest, testing::Values(CopyWay::Clone, CopyWay::Pipeline),
                         [](const testing::TestParamInfo<CopyWay>& info) {
                           return std::string(copyWayName(info.param));
                         });

// What happens to the image while a way copies it, told by the copy's own
// progress report after its n-th piece: the image grows (still being
// downloaded), shrinks, is rewritten in place (cp over it), or the report
// itself throws. Every event leaves the image exactly as the event made it,
// no temporary file, and a message that says why. On Windows no other
// program may write to the image while Patch reads it: there the event's
// write is refused, and Patch goes through.
TEST_P(CopyWayTest, AnImageThatChangesDuringTheCopyIsNeverReplaced) {
  constexpr std::size_t kLength = 1 << 20;
  enum class Event { Grow, Shrink, RewriteInPlace, PunchHole, Throw };
  struct Case {
    const char* name;
    Event event;
    int afterPiece;  // 1: the first; 0: the last
    bool checksum;
  };
  const Case cases[] = {
      {"grows after the first piece", Event::Grow, 1, false},
      {"grows after the first piece, ticked", Event::Grow, 1, true},
      {"grows after the last piece", Event::Grow, 0, false},
      {"grows after the last piece, ticked", Event::Grow, 0, true},
      {"shrinks after the first piece", Event::Shrink, 1, true},
      {"rewritten in place after the first piece", Event::RewriteInPlace, 1, false},
      {"rewritten in place after the last piece, ticked", Event::RewriteInPlace, 0, true},
      {"the report throws", Event::Throw, 1, true},
#ifndef _WIN32
      {"a hole punched after the first piece", Event::PunchHole, 1, false},
      {"a hole punched after the last piece, ticked", Event::PunchHole, 0, true},
#endif
  };
  const std::string changed =
      "копия прошивки не прошла проверку (прошивка изменилась во время копирования)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes old = randomBytes(kLength, 77);
    const fs::path image = scratch_->path() / "fw.nb0";
    writeFile(image, old);
    Bytes expected = old;
    PatchJob j;
    j.imagePath = textFromPath(image);
    j.copy.offset = 10;
    j.copy.code = 0x4242;
    j.copy.checksum = c.checksum;
    j.copy.firstWay = GetParam();
    int pieces = 0;
    bool happened = false;
    bool refused = false;  // the event could not write to the image
    j.copy.progress = [&](std::uint64_t copied, std::uint64_t length) {
      ++pieces;
      const bool now = c.afterPiece == 0 ? copied == length : pieces == c.afterPiece;
      if (!now || happened) return;
      happened = true;
      switch (c.event) {
        case Event::Grow: {
          const Bytes more = randomBytes(8192, 78);
          std::ofstream f(image, std::ios::binary | std::ios::app);
          f.write(reinterpret_cast<const char*>(more.data()),
                  static_cast<std::streamsize>(more.size()));
          f.close();
          refused = !f;
          if (!refused) expected.insert(expected.end(), more.begin(), more.end());
          break;
        }
        case Event::Shrink: {
          std::error_code ec;
          fs::resize_file(image, kLength / 2, ec);
          refused = static_cast<bool>(ec);
          if (!refused) expected.resize(kLength / 2);
          break;
        }
        case Event::RewriteInPlace: {
          // Past one tick of the file system's clock after the image was
          // opened: a write within the same tick may go unseen.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
          f.write("rewritten", 9);
          f.close();
          refused = !f;
          if (!refused) std::copy_n("rewritten", 9, expected.begin());
          break;
        }
        case Event::PunchHole: {
#ifndef _WIN32
          // Zeros where the image had data, its length unchanged.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          const int fd = ::open(image.c_str(), O_WRONLY);
          refused = fd < 0 || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                          512 * 1024, 64 * 1024) != 0;
          if (fd >= 0) ::close(fd);
          if (!refused) std::fill_n(expected.begin() + 512 * 1024, 64 * 1024, 0);
#endif
          break;
        }
        case Event::Throw:
          throw std::runtime_error("the terminal is gone");
      }
    };
    const PatchResult result = patchImage(j);
    EXPECT_TRUE(happened);
#ifndef _WIN32
    EXPECT_FALSE(refused);
#endif
    if (refused) {
      EXPECT_TRUE(result.replaced) << result.error();
      EXPECT_EQ(readFile(image), expectedImage(old, 10, 0x4242));
      continue;
    }
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.error(), c.event == Event::Throw
                                  ? "не удалось скопировать прошивку во временный файл " +
                                        std::string(kTempFileName) +
                                        " (не удалось показать ход копирования)"
                                  : changed);
    EXPECT_EQ(readFile(image), expected);
    EXPECT_FALSE(fs::exists(kTempFileName));
  }
}

// Two Patches of one image started from two current folders (two windows,
// two batches): the image's folder is claimed up front, so the second stops
// before it touches anything, and the first one's update is not lost.
TEST_F(PatchTest, TwoPatchesOfOneImageFromTwoFoldersNeverBothReplaceIt) {
  const Bytes old = randomBytes(3 * kCopyBufferSize, 31);
  fs::create_directories("images");
  fs::create_directories("first");
  fs::create_directories("second");
  const fs::path image = dir_ / "images" / "fw.nb0";
  writeFile(image, old);
  PatchJob first = job(image, 5, 0x1111);
  first.tempName = textFromPath(dir_ / "first" / kTempFileName);
  first.copy.firstWay = CopyWay::Pipeline;
  std::optional<PatchResult> second;
  first.copy.progress = [&](std::uint64_t, std::uint64_t) {
    if (second) return;
    PatchJob other = job(image, 5, 0x2222);
    other.tempName = textFromPath(dir_ / "second" / kTempFileName);
    // On a thread of its own: a Windows mutex is held per thread, and the
    // first Patch's thread would be let in again.
    std::thread([&] { second = patchImage(other); }).join();
  };
  const PatchResult result = patchImage(first);
  EXPECT_TRUE(result.replaced) << result.error();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->replaced);
  EXPECT_EQ(second->error(), "в папке " + textFromPath(dir_ / "images") +
                                 " уже идёт изменение прошивки другим запуском Velmora");
  EXPECT_EQ(readFile(image), expectedImage(old, 5, 0x1111));
  const std::string crc = formatChecksum(result.checksum);
  EXPECT_EQ(readFile(dir_ / "images" / "fw_nb0.crc"), Bytes(crc.begin(), crc.end()));
  EXPECT_FALSE(fs::exists(dir_ / "first" / kTempFileName));
  EXPECT_FALSE(fs::exists(dir_ / "second" / kTempFileName));
}

TEST_F(PatchTest, TwiceIsTheSameAsOnce) {
  const Bytes old = randomBytes(5000, 7);
  writeFile("fw.nb0", old);
  ASSERT_TRUE(patchImage(job(dir_ / "fw.nb0", 100, 0x0102)).replaced);
  const Bytes once = readFile("fw.nb0");
  ASSERT_TRUE(patchImage(job(dir_ / "fw.nb0", 100, 0x0102)).replaced);
  EXPECT_EQ(readFile("fw.nb0"), once);
}

TEST_F(PatchTest, KeepsModeAndPatchesThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX mode bits and symbolic links";
#else
  fs::create_directories("real");
  writeFile("real/fw.nb0", randomBytes(100, 1));
  ::chmod("real/fw.nb0", 0640);
  fs::create_symlink("real/fw.nb0", "link.nb0");

  ASSERT_TRUE(patchImage(job(dir_ / "link.nb0", 10, 0xBEEF)).replaced);
  EXPECT_TRUE(fs::is_symlink("link.nb0"));
  EXPECT_EQ(readFile("real/fw.nb0")[10], 0xEF);
  struct stat st;
  ASSERT_EQ(::stat("real/fw.nb0", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

TEST_F(PatchTest, NeverWritesThroughAPlantedTemporaryLink) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: a POSIX symbolic link at the temporary name";
#else
  writeFile("victim", Bytes{'k', 'e', 'e', 'p'});
  fs::create_symlink(dir_ / "victim", "$$temp$$.$$$");
  writeFile("fw.nb0", randomBytes(64, 2));

  ASSERT_TRUE(patchImage(job(dir_ / "fw.nb0", 0, 0x4242)).replaced);
  EXPECT_EQ(readFile("victim"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(readFile("fw.nb0")[0], 0x42);
  EXPECT_FALSE(fs::exists(fs::symlink_status("$$temp$$.$$$")));
#endif
}

TEST_F(PatchTest, ReplacesWhatLiesUnderTheTemporaryNameOnlyWhenItIsAnEarlierCopy) {
  // What a Patch of this image killed midway leaves there goes; anything
  // else may be the only copy of another image, and stays, said.
  const Bytes old = randomBytes(3000, 4);
  const Bytes patched = expectedImage(old, 2, 0);
  Bytes differs = old;
  differs[1000] ^= 1;
  Bytes longer = old;
  longer.push_back(0);
  struct Case {
    const char* name;
    Bytes leftover;
    bool replaced;
  };
  const Case cases[] = {
      {"the old image an exchange left", expectedImage(old, 2, 0x1234), true},
      {"a whole copy", patched, true},
      {"a copy begun", Bytes(patched.begin(), patched.begin() + 1500), true},
      {"an empty copy", Bytes{}, true},
      {"another image", randomBytes(100000, 3), false},
      {"a file as long, one byte apart", differs, false},
      {"the image and more", longer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("fw.nb0", old);
    writeFile("$$temp$$.$$$", c.leftover);
    const PatchResult result = patchImage(job(dir_ / "fw.nb0", 2, 0x0000));
    EXPECT_EQ(result.replaced, c.replaced);
    if (c.replaced) {
      EXPECT_EQ(result.error(), "");
      EXPECT_EQ(readFile("fw.nb0"), patched);
      EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
    } else {
      EXPECT_EQ(result.error(),
                "не удалось создать временный файл $$temp$$.$$$ в папке " + textFromPath(dir_) +
                    " (под этим именем лежит файл, который не является более ранней копией этой "
                    "прошивки и может быть единственной копией другой: он не удалён, "
                    "переименуйте или удалите его сами)");
      EXPECT_EQ(readFile("fw.nb0"), old);
      EXPECT_EQ(readFile("$$temp$$.$$$"), c.leftover);
    }
    fs::remove("$$temp$$.$$$");
  }
}

#ifndef _WIN32
// Another program that opens the image for writing, at each moment of a
// ticked Patch, played by a process of its own: whenever its write lands,
// it is in the file under the image's name, or Patch says where it went.
TEST_F(PatchTest, AWriteThroughADescriptorOpenedAtAnyMomentIsNeverLost) {
  {
    writeFile("fw.nb0", Bytes(10, 1));
    files::InputFile probe;
    ASSERT_TRUE(probe.open("fw.nb0"));
    files::ReadLease lease;
    if (lease.take(probe) != files::LeaseTaken::Held)
      VELMORA_MISSING("no lease to be had here (not root, or leases switched off)");
  }
  const Bytes old = randomBytes(300000, 31);
  const Bytes patched = expectedImage(old, 100, 0x5151);
  const std::string theirs(5000, 'T');
  const auto withTheirs = [&](Bytes image) {
    std::copy(theirs.begin(), theirs.end(), image.begin() + 200000);
    return image;
  };
  const std::string notDone =
      "Размер пула не изменён: не удалось заменить прошивку (прошивка изменилась во время "
      "копирования). Прошивка осталась без изменений.";
  std::optional<OtherWriter> writer;
  struct Case {
    const char* name;
    // Starts the writer before Patch, or at `moment`.
    std::optional<PatchMoment> moment;
    const char* opens;  // the name it opens
    OtherWriter::Start start;
    std::string message;
    Bytes image;
  };
  const Case cases[] = {
      {"open for writing before Patch starts", std::nullopt, "fw.nb0",
       OtherWriter::Start::OpenThenWaitForWord,
       "Размер пула не изменён: прошивка открыта для записи другой программой. Прошивка "
       "осталась без изменений.",
       withTheirs(old)},
      {"opened before the exchange, written after it", PatchMoment::BeforeReplace, "fw.nb0",
       OtherWriter::Start::OpenThenWaitForWord, notDone, withTheirs(old)},
      {"the old image opened under the temporary name after the exchange",
       PatchMoment::AfterExchange, "$$temp$$.$$$", OtherWriter::Start::OpenThenWaitForWord, notDone,
       withTheirs(old)},
      {"the old image opened under the temporary name as it is removed",
       PatchMoment::BeforeOldImageRemoved, "$$temp$$.$$$", OtherWriter::Start::OpenAndWrite,
       "Размер пула изменён, но другая программа открыла прежнюю прошивку для записи в тот "
       "момент, когда она удалялась: то, что эта программа в неё запишет, не сохранится.",
       patched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("fw.nb0", old);
    fs::remove("fw_nb0.crc");
    const auto start = [&] {
      const std::optional<files::FileId> inode = files::entryId(dir_ / c.opens);
      writer.emplace(dir_ / c.opens, 200000, theirs, c.start);
      // Its open has returned; or, where Patch holds the lease's lock and
      // cannot answer yet, it waits in the kernel for Patch.
      if (c.start == OtherWriter::Start::OpenThenWaitForWord)
        EXPECT_EQ(writer->said(), 'o');
      else
        EXPECT_TRUE(inode && leaseBreakPending(inode->inode));
    };
    if (!c.moment) start();
    PatchJob j = job(dir_ / "fw.nb0", 100, 0x5151);
    j.atMoment = [&](PatchMoment moment) {
      if (moment == c.moment) start();
    };
    const PatchResult result = patchImage(j);
    EXPECT_EQ(box(result), c.message);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->finish());
    writer.reset();
    EXPECT_EQ(readFile("fw.nb0"), c.image);
    EXPECT_EQ(fs::exists("fw_nb0.crc"), result.replaced);
    if (result.replaced) {
      EXPECT_EQ(readFile("fw_nb0.crc"), checksumFileOf(patched));
    }
    EXPECT_EQ(namesHere(), result.replaced ? (std::vector<std::string>{"fw.nb0", "fw_nb0.crc"})
                                           : (std::vector<std::string>{"fw.nb0"}));
  }
}
#endif

// Holds a claim on a folder from a thread of its own, as another Patch would
// (a claim is its holder's: on Windows a mutex is owned by a thread).
class OtherPatch {
 public:
  explicit OtherPatch(const fs::path& folder) {
    thread_ = std::thread([this, folder] {
      files::FolderClaims claims;
      std::unique_lock<std::mutex> lock(mutex_);
      claimed_ = claims.claim(folder);
      ready_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return done_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~OtherPatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  bool claimed() const { return claimed_; }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, done_ = false, claimed_ = false;
};

TEST_F(PatchTest, AFolderIsClaimedOnceHoweverItIsNamed) {
  fs::create_directories("sub");
  files::FolderClaims claims;
  EXPECT_TRUE(claims.claim("sub"));
  EXPECT_TRUE(claims.claim(dir_ / "sub"));
  EXPECT_TRUE(claims.claim("sub/../sub"));
  OtherPatch other(dir_ / "sub");
  EXPECT_FALSE(other.claimed());
}

TEST_F(PatchTest, StopsBeforeTouchingAnythingInAFolderThatAnotherPatchHolds) {
  // The second Patch of one folder must not remove the first one's copy,
  // nor write its checksum file where the other is at work.
  const Bytes old = randomBytes(9000, 21);
  writeFile("fw.nb0", old);
  // Its copy, begun.
  const Bytes mine(old.begin(), old.begin() + 4);
  writeFile("$$temp$$.$$$", mine);
  {
    OtherPatch other(dir_);
    ASSERT_TRUE(other.claimed());
    PatchResult result = patchImage(job(dir_ / "fw.nb0", 4, 0x7777));
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.error(), "в папке " + textFromPath(dir_) +
                                  " уже идёт изменение прошивки другим запуском Velmora");
    EXPECT_EQ(readFile("fw.nb0"), old);
    EXPECT_EQ(readFile("$$temp$$.$$$"), mine);
    EXPECT_FALSE(fs::exists("fw_nb0.crc"));
  }
  // Once it has ended, the folder is free again.
  EXPECT_TRUE(patchImage(job(dir_ / "fw.nb0", 4, 0x7777)).replaced);
  EXPECT_TRUE(fs::exists("fw_nb0.crc"));
}

struct Failure {
  const char* name;
  std::function<void(const fs::path& dir)> arrange;
  std::string imageName;
  std::string error;
};

TEST_F(PatchTest, LeavesTheImageAsItWasOnEveryFailure) {
  // A path longer than the system allows, made one folder at a time from
  // inside the last one: no single call takes all of it.
  std::string deep;
  for (int i = 0; i < 25; ++i) deep += std::string(200, 'd') + "/";
  std::vector<Failure> failures = {
      {"image missing", [](const fs::path&) {}, "gone.nb0", "файл прошивки не найден"},
      {"folder where the temporary file goes",
       [](const fs::path&) { fs::create_directories("$$temp$$.$$$/x"); }, "fw.nb0",
       "не удалось создать временный файл $$temp$$.$$$ в папке {dir} (это папка, а не файл)"},
      {"image is a folder", [](const fs::path&) { fs::create_directories("folder.nb0"); },
       "folder.nb0", "не удалось открыть прошивку (это папка, а не файл)"},
      {"image is the temporary file itself", [](const fs::path&) {}, "$$temp$$.$$$",
       "не удалось создать временный файл $$temp$$.$$$ в папке {dir} (временный файл "
       "совпадает с самой прошивкой)"},
      // Root too, whom the system lets write whatever the mode says: a mode
      // without any write bit is how a golden image is kept.
      {"image made read-only",
       [](const fs::path&) {
         fs::permissions("fw.nb0",
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       "fw.nb0", "файл прошивки доступен только для чтения"},
  };
#ifndef _WIN32
  failures.push_back({"path too long",
                      [&](const fs::path& dir) {
                        for (int i = 0; i < 25; ++i) {
                          fs::create_directory(std::string(200, 'd'));
                          fs::current_path(std::string(200, 'd'));
                        }
                        writeFile("fw.nb0", randomBytes(100, 23));
                        fs::current_path(dir);
                      },
                      deep + "fw.nb0", "путь к файлу прошивки слишком длинный"});
#endif
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    scratch_.reset();
    const Bytes old = randomBytes(9000, 5);
    writeFile("fw.nb0", old);
    if (f.imageName == "$$temp$$.$$$") writeFile("$$temp$$.$$$", old);
    f.arrange(dir_);

    PatchResult result = patchImage(job(dir_ / f.imageName, 4, 0x7777));
    std::error_code ec;
    fs::permissions("fw.nb0", fs::perms::owner_write, fs::perm_options::add, ec);
    EXPECT_FALSE(result.replaced);
    std::string error = f.error;
    if (const auto at = error.find("{dir}"); at != std::string::npos)
      error.replace(at, 5, textFromPath(dir_));
    EXPECT_EQ(result.error(), error);
    EXPECT_EQ(readFile("fw.nb0"), old);
    if (f.imageName == "$$temp$$.$$$") {
      EXPECT_EQ(readFile("$$temp$$.$$$"), old);
    } else {
      EXPECT_FALSE(fs::is_regular_file("$$temp$$.$$$"));
    }
  }
}

TEST_F(PatchTest, AFileSizeLimitStopsTheCopyAndKeepsTheImage) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: setrlimit(RLIMIT_FSIZE) and SIGXFSZ";
#else
  const Bytes old = randomBytes(200000, 6);
  writeFile("fw.nb0", old);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  PatchResult result = patchImage(job(dir_ / "fw.nb0", 0, 1));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.error(), "ошибка записи временного файла $$temp$$.$$$ (файл слишком большой)");
  EXPECT_EQ(readFile("fw.nb0"), old);
  EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
#endif
}

TEST_F(PatchTest, StagesBesideTheImageWhenTheCurrentFolderIsOnAnotherFileSystem) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: a tmpfs at /dev/shm (on Windows, "
                  "MovesOnlyACopyMadeInTheImagesOwnFolder stages)";
#else
  // /dev/shm is a tmpfs on most Linux systems; the image stays on the disk.
  const fs::path shm = "/dev/shm";
  struct stat a, b;
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    VELMORA_MISSING("no second file system at /dev/shm");
  // Of this process: the same test may run beside it in another build's
  // binary (the file-system runs of ctest).
  const fs::path elsewhere = shm / ("velmora_patch_test_cwd." + std::to_string(::getpid()));
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  const Bytes old = randomBytes(50000, 8);
  writeFile(dir_ / "fw.nb0", old);
  ::chmod((dir_ / "fw.nb0").c_str(), 0604);

  fs::current_path(elsewhere);
  PatchResult result = patchImage(job(dir_ / "fw.nb0", 40000, 0x5A5A));
  fs::current_path(dir_);

  EXPECT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(readFile(dir_ / "fw.nb0"), expectedImage(old, 40000, 0x5A5A));
  EXPECT_FALSE(fs::exists(elsewhere / "$$temp$$.$$$"));
  EXPECT_FALSE(fs::exists(dir_ / "$$temp$$.$$$"));
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "fw.nb0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  fs::remove_all(elsewhere);
#endif
}

#ifdef _WIN32
DWORD attributesOf(const fs::path& path) {
  return ::GetFileAttributesW(path.wstring().c_str());
}

TEST_F(PatchTest, KeepsTheHiddenAndArchiveFlags) {
  writeFile("fw.nb0", randomBytes(3000, 9));
  const DWORD flags = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(::SetFileAttributesW(L"fw.nb0", flags));
  if ((attributesOf("fw.nb0") & flags) != flags) GTEST_SKIP() << "this file system keeps no flags";

  PatchResult result = patchImage(job(dir_ / "fw.nb0", 1, 0x0101));
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(attributesOf("fw.nb0") & flags, flags);
}

// The explicit (not inherited) access rules of a file, as text: one
// "SID:mask" a rule.
std::optional<std::vector<std::string>> explicitRules(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::string> rules;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->Header.AceFlags & INHERITED_ACE) continue;
    char* sid = nullptr;
    ::ConvertSidToStringSidA(&ace->SidStart, &sid);
    rules.push_back(std::string(sid ? sid : "?") + ":" + std::to_string(ace->Mask) + ":" +
                    std::to_string(ace->Header.AceType));
    if (sid) ::LocalFree(sid);
  }
  ::LocalFree(descriptor);
  return rules;
}

TEST_F(PatchTest, KeepsTheImagesOwnAccessRules) {
  writeFile("fw.nb0", randomBytes(3000, 24));
  // Everyone may read, and nothing more, by a rule of the image's own.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(
      ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  EXPLICIT_ACCESSW rule{};
  rule.grfAccessPermissions = FILE_GENERIC_READ;
  rule.grfAccessMode = SET_ACCESS;
  rule.grfInheritance = NO_INHERITANCE;
  rule.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  rule.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  rule.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &rule, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  std::wstring name = (dir_ / "fw.nb0").wstring();
  const DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, acl, nullptr);
  ::LocalFree(acl);
  ::FreeSid(everyone);
  const auto before = explicitRules(dir_ / "fw.nb0");
  if (set != ERROR_SUCCESS || !before || before->empty())
    GTEST_SKIP() << "this file system keeps no access rules";

  PatchResult result = patchImage(job(dir_ / "fw.nb0", 1, 0x0101));
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(explicitRules(dir_ / "fw.nb0"), before);
}

TEST_F(PatchTest, NeverOpensADevice) {
  for (const char* device :
       {"NUL", "nul.nb0", "COM1", "\\\\.\\NUL", "\\\\?\\PhysicalDrive0", "//?/PhysicalDrive0",
        "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
        "\\\\?\\C:", "\\??\\C:", "\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition0"}) {
    SCOPED_TRACE(device);
    files::InputFile file;
    files::Status status = file.open(pathFromText(device));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.reason(), "это не обычный файл");
    // Patch refuses it by its name, before resolving the path, which would
    // open it.
    const PatchResult result = patchImage(job(device, 1, 0x0101));
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.error(), "не удалось открыть прошивку (это не обычный файл)");
  }
}

// The standard library's remove_all cannot walk a \\?\ path.
void removeTree(const std::wstring& tree) {
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW((tree + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        removeTree(tree + L"\\" + name);
      else
        ::DeleteFileW((tree + L"\\" + name).c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(tree.c_str());
}

// Holds the image open the way a scanner would: reading, sharing no delete
// unless told to (as virus scanners and indexers do).
class Holder {
 public:
  explicit Holder(const fs::path& path, DWORD share = FILE_SHARE_READ)
      : handle_(::CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              0, nullptr)) {}
  ~Holder() { release(); }
  bool holding() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (holding()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

TEST_F(PatchTest, WaitsForAProgramThatHoldsTheImageBriefly) {
  const Bytes old = randomBytes(20000, 10);
  writeFile("fw.nb0", old);
  Holder holder(dir_ / "fw.nb0");
  ASSERT_TRUE(holder.holding());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    holder.release();
  });
  PatchResult result = patchImage(job(dir_ / "fw.nb0", 7, 0x2323));
  releaser.join();
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(readFile("fw.nb0"), expectedImage(old, 7, 0x2323));
}

// A program that holds the image sharing delete, as scanners and indexers
// do, is waited for like one that does not: it lets go in the third pause.
TEST_F(PatchTest, WaitsForAProgramThatHoldsTheImageSharingDelete) {
  const Bytes old = randomBytes(20000, 45);
  writeFile("fw.nb0", old);
  Holder holder(dir_ / "fw.nb0", FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(holder.holding());
  int pauses = 0;
  PlantedFiles files;
  files.inPause = [&] {
    if (++pauses == 3) holder.release();
  };
  PatchJob j = job(dir_ / "fw.nb0", 7, 0x2323);
  j.files = &files;
  const PatchResult result = patchImage(j);
  EXPECT_EQ(box(result), "");
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(readFile("fw.nb0"), expectedImage(old, 7, 0x2323));
}

TEST_F(PatchTest, GivesUpOnAnImageThatStaysHeldOrReadOnly) {
  struct Case {
    const char* name;
    bool readOnly;
    std::string error;
    DWORD share;
  };
  const Case cases[] = {
      {"held by another program", false,
       "не удалось заменить прошивку (файл занят другой программой)", FILE_SHARE_READ},
      {"held by another program that shares delete", false,
       "не удалось заменить прошивку (файл занят другой программой)",
       FILE_SHARE_READ | FILE_SHARE_DELETE},
      {"held by another program that shares writing and delete", false,
       "не удалось заменить прошивку (файл занят другой программой)",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"read-only", true, "файл прошивки доступен только для чтения", FILE_SHARE_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.reset();
    const Bytes old = randomBytes(5000, 11);
    writeFile("fw.nb0", old);
    std::optional<Holder> holder;
    if (c.readOnly) {
      ASSERT_TRUE(::SetFileAttributesW(L"fw.nb0", FILE_ATTRIBUTE_READONLY));
    } else {
      holder.emplace(dir_ / "fw.nb0", c.share);
      ASSERT_TRUE(holder->holding());
    }
    // No pause between attempts: the attempts are counted, not timed.
    PlantedFiles files;
    PatchJob j = job(dir_ / "fw.nb0", 7, 0x2323);
    j.files = &files;
    PatchResult result = patchImage(j);
    holder.reset();
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(readFile("fw.nb0"), old);
    EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
    ::SetFileAttributesW(L"fw.nb0", FILE_ATTRIBUTE_NORMAL);
  }
}

// A drive's or a share's literal path names the same file as its plain
// form, and is patched like it, dry run and real run; only the device
// forms of \\?\ are refused (NeverOpensADevice).
TEST_F(PatchTest, PatchesAnImageByItsLiteralPath) {
  EXPECT_EQ(files::plainPath(L"\\\\?\\UNC\\server\\share\\fw.nb0").wstring(),
            L"\\\\server\\share\\fw.nb0");
  EXPECT_EQ(files::plainPath(L"\\\\?\\C:\\fw\\fw.nb0").wstring(), L"C:\\fw\\fw.nb0");
  EXPECT_EQ(files::plainPath(L"\\\\?\\PhysicalDrive0").wstring(), L"\\\\?\\PhysicalDrive0");
  const Bytes old = randomBytes(8000, 44);
  writeFile("fw.nb0", old);
  const fs::path literal = L"\\\\?\\" + fs::absolute("fw.nb0").lexically_normal().wstring();
  const PatchJob j = job(literal, 7, 0x2323);
  EXPECT_FALSE(checkPatch(j)) << text::patchNotDone(checkPatch(j).value_or(PatchFailure{}));
  const PatchResult result = patchImage(j);
  EXPECT_EQ(box(result), "");
  EXPECT_EQ(readFile("fw.nb0"), expectedImage(old, 7, 0x2323));
  EXPECT_EQ(readFile("fw_nb0.crc"), checksumFileOf(expectedImage(old, 7, 0x2323)));
}

TEST_F(PatchTest, MovesOnlyACopyMadeInTheImagesOwnFolder) {
  // The current folder is another one on the same volume: the copy made
  // there is staged again beside the image, so that the image's folder
  // gives it its access rights.
  fs::create_directories("images");
  fs::create_directories("work");
  const Bytes old = randomBytes(30000, 13);
  writeFile("images/fw.nb0", old);
  fs::current_path("work");
  PatchResult result = patchImage(job(dir_ / "images" / "fw.nb0", 20000, 0x3C3C));
  fs::current_path(dir_);

  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(result.error(), "");
  EXPECT_EQ(readFile("images/fw.nb0"), expectedImage(old, 20000, 0x3C3C));
  EXPECT_FALSE(fs::exists("work/$$temp$$.$$$"));
  EXPECT_FALSE(fs::exists("images/$$temp$$.$$$"));

  // Proof that it goes that way: with the staging name taken by a folder,
  // Patch stops, and the image stays as it is.
  const Bytes patched = readFile("images/fw.nb0");
  fs::create_directories("images/$$temp$$.$$$");
  fs::current_path("work");
  result = patchImage(job(dir_ / "images" / "fw.nb0", 0, 0));
  fs::current_path(dir_);
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.error(), "не удалось записать копию рядом с прошивкой (это папка, а не файл)");
  EXPECT_EQ(readFile("images/fw.nb0"), patched);
  EXPECT_FALSE(fs::exists("work/$$temp$$.$$$"));
}

TEST_F(PatchTest, PatchesAnImageWithANonAsciiNameInAFolderPastMaxPath) {
  // Cyrillic names, and a path longer than the ANSI calls could take. The
  // dialog gives such a path in its plain form; the test's own file calls
  // need the \\?\ form.
  const auto longForm = [](const fs::path& path) { return fs::path(L"\\\\?\\" + path.wstring()); };
  const std::wstring folderName = L"папка_folder";
  struct Cleanup {
    fs::path tree;
    ~Cleanup() { removeTree(tree.wstring()); }
  } cleanup{longForm(dir_ / folderName)};
  fs::path folder = dir_;
  while (folder.wstring().size() < 300) folder /= folderName;
  fs::create_directories(longForm(folder));
  const fs::path image = folder / L"прошивка.nb0";
  const Bytes old = randomBytes(9000, 12);
  writeFile(longForm(image), old);

  PatchResult result = patchImage(job(image, 8190, 0x7E7E));
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(readFile(longForm(image)), expectedImage(old, 8190, 0x7E7E));
  EXPECT_TRUE(result.checksumWritten);
  const std::string crc = formatChecksum(result.checksum);
  EXPECT_EQ(readFile(longForm(folder / L"прошивка_nb0.crc")), Bytes(crc.begin(), crc.end()));
}
#endif

}  // namespace
