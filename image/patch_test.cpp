// The chunk model of a Patch and what a Patch makes of an image: every
// offset and length against the model, the code looked for as the image is
// opened, and every failure leaving the image as it was.
#include "image/patch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/copy_pipeline.h"
#include "tests/image_bytes.h"
#include "tests/missing_capability.h"
#include "tests/patch_fixture.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace
