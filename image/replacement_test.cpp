// The replacement of the image by its patched copy, against what another
// program or another Patch does at each of its moments: each step that fails
// is said and loses nothing, another program's file or write is never undone,
// and a checksum file vouches only for the image beside it.
#include <gtest/gtest.h>

#include "image/patch.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/copy_pipeline.h"
#include "tests/image_bytes.h"
#include "tests/missing_capability.h"
#include "tests/patch_fixture.h"
#include "tests/planted_files.h"
#ifndef _WIN32
#include "tests/other_writer.h"
#endif

namespace fs = std::filesystem;

namespace {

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
       "Размер пула изменён, но файл CRC " + textFromPath(dir_ / "fw_nb0.crc") +
           " не записан (в новую прошивку тем временем записала другая программа).",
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

}  // namespace
