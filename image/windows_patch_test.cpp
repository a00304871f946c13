// Windows' ways of replacing the image and what Windows answers: the fake
// plays each answer in both builds (the ones only assumed, every plausible
// one), and the Windows build meets the system's own: holders, attributes,
// access rules, devices and long paths.
#include <gtest/gtest.h>

#include "image/patch.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "tests/image_bytes.h"
#include "tests/patch_fixture.h"
#include "tests/planted_files.h"

namespace fs = std::filesystem;

namespace {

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
