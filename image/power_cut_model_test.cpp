// A power cut after every call of a ticked Patch, worked out from the calls
// it makes through ReplaceFiles, on every way of replacing (the exchange,
// Windows' rename by handle and by name) and every layout (the copy made in
// the image's folder, in the current folder, or staged beside the image).
// tests/powercut runs the real calls on Linux through FUSE, whose libfuse2
// has no exchange; this model takes the exchange and Windows' ways too.
//
// The strictest reading: a file's data survives as of its last flush (the
// files there before the Patch wholly); each folder's entries as of its
// last flush, and beyond that any prefix of its own later changes, whatever
// the other folder holds. A rename or an exchange between two folders is
// two changes, one in each. For every such state: the image is the whole
// old or the whole new one, the checksum file the old one or the new one
// beside the new image; at the end the new image and its checksum file are
// durable; and the next Patch, on files laid out as that state, succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/failure_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/patch.h"
#include "tests/image_bytes.h"
#include "tests/planted_files.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// One call that changes a folder or puts a file's data on the disk.
struct Call {
  enum Kind { Create, Rename, Exchange, Remove, SyncFolder, SyncFile } kind;
  std::string folder, name;    // Create, Remove, SyncFolder; a rename's or exchange's first
  std::string folder2, name2;  // a rename's target, an exchange's second
  std::string file;            // Create, SyncFile: which file
  Bytes data;                  // SyncFile: all of it
};

// Records each call that went through, as the system's own would make it.
class RecordingFiles : public PlantedFiles {
 public:
  std::vector<Call> calls;

  // The file `path` names, by its identity and how many files had that
  // identity before it (a removed file's inode number is given again).
  std::string fileAt(const fs::path& path) {
    std::optional<files::FileId> id;
    files::lookUp(path, id);
    if (!id) return {};
    std::string file = current(*id);
    pathOf_.emplace(file, path);
    return file;
  }

  files::Status createFresh(files::OutputFile& out, const fs::path& path,
                            std::uint32_t mode) override {
    files::Status status = PlantedFiles::createFresh(out, path, mode);
    if (status) created(out, path);
    return status;
  }
  files::Status createNew(files::OutputFile& out, const fs::path& path,
                          std::uint32_t mode) override {
    files::Status status = PlantedFiles::createNew(out, path, mode);
    if (status) created(out, path);
    return status;
  }
  files::Status sync(files::OutputFile& out) override {
    files::Status status = PlantedFiles::sync(out);
    files::FileId id;
    if (status && out.identity(id)) {
      const std::string file = current(id);
      const fs::path path = pathOf_[file];
      std::optional<files::FileId> there;
      files::lookUp(path, there);
      if (!there || current(*there) != file)
        ADD_FAILURE() << "a file moved before its data was flushed";
      // Through the handle: Windows shares the file with no one.
      Bytes data;
      for (std::size_t got = 0;;) {
        const std::size_t size = data.size();
        data.resize(size + 4096);
        const bool read = out.readAt(size, data.data() + size, 4096, got).ok();
        data.resize(size + (read ? got : 0));
        if (!read) ADD_FAILURE() << "the flushed file cannot be read back";
        if (!read || got == 0) break;
      }
      calls.push_back({Call::SyncFile, {}, {}, {}, {}, file, data});
    }
    return status;
  }
  files::Status exchange(const fs::path& a, const fs::path& b) override {
    files::Status status = PlantedFiles::exchange(a, b);
    if (status) named(Call::Exchange, a, b);
    return status;
  }
  files::Status replace(const fs::path& from, const fs::path& to, bool& mustStage) override {
    files::Status status = PlantedFiles::replace(from, to, mustStage);
    if (status) named(Call::Rename, from, to);
    return status;
  }
  files::Status renameHeld(const fs::path& from, const files::InputFile& copy, const fs::path& to,
                           files::InputFile& renamed) override {
    files::Status status = PlantedFiles::renameHeld(from, copy, to, renamed);
    if (status) named(Call::Rename, from, to);
    return status;
  }
  files::Status remove(const fs::path& path) override {
    std::optional<files::FileId> there;
    files::lookUp(path, there);
    files::Status status = PlantedFiles::remove(path);
    if (status && there) named(Call::Remove, path, {});
    return status;
  }
  files::Status syncFolder(const fs::path& folder) override {
    files::Status status = PlantedFiles::syncFolder(folder);
    if (status) calls.push_back({Call::SyncFolder, folderKey(folder), {}, {}, {}, {}, {}});
    return status;
  }

  static std::string folderKey(const fs::path& folder) {
    return textFromPath(fs::canonical(folder.empty() ? fs::path(".") : folder));
  }

 private:
  std::string current(const files::FileId& id) {
    const std::string key = std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" +
                            std::to_string(id.inodeHigh);
    return key + "#" + std::to_string(generation_[key]);
  }
  void created(const files::OutputFile& out, const fs::path& path) {
    files::FileId id;
    if (!out.identity(id)) return;
    const std::string key = current(id);
    // The identity was a removed file's: this is another.
    if (pathOf_.count(key)) {
      const std::string base = key.substr(0, key.find('#'));
      ++generation_[base];
    }
    const std::string file = current(id);
    pathOf_[file] = path;
    calls.push_back({Call::Create,
                     folderKey(files::folderOf(path)),
                     textFromPath(path.filename()),
                     {},
                     {},
                     file,
                     {}});
  }
  void named(Call::Kind kind, const fs::path& a, const fs::path& b) {
    Call call{kind, folderKey(files::folderOf(a)), textFromPath(a.filename()), {}, {}, {}, {}};
    if (!b.empty()) {
      call.folder2 = folderKey(files::folderOf(b));
      call.name2 = textFromPath(b.filename());
    }
    calls.push_back(call);
  }

  std::map<std::string, int> generation_;
  std::map<std::string, fs::path> pathOf_;
};

using Folder = std::map<std::string, std::string>;  // name -> file
using Folders = std::map<std::string, Folder>;

// One change to one folder's entries, by the call that made it.
struct Change {
  std::size_t call;
  std::function<void(Folder&)> apply;
  // The file whose last name the change removes: once the change is on the
  // disk, so is the freeing of its blocks, and a name that another folder
  // still gives it leads to whatever comes to lie there.
  std::string frees;
};

std::map<std::string, int> namesOf(const Folders& folders) {
  std::map<std::string, int> names;
  for (const auto& [folder, entries] : folders)
    for (const auto& [name, file] : entries) ++names[file];
  return names;
}

// Each folder's changes, in order: a rename or an exchange within one folder
// is one change, between two folders one in each (a rename's new name
// first: the file is never without one).
std::map<std::string, std::vector<Change>> folderChanges(Folders live,
                                                         const std::vector<Call>& calls) {
  std::map<std::string, std::vector<Change>> out;
  const auto change = [&](std::size_t i, const std::string& folder, auto apply,
                          bool mayFree = true) {
    const std::map<std::string, int> before = namesOf(live);
    apply(live[folder]);
    const std::map<std::string, int> after = namesOf(live);
    std::string frees;
    for (const auto& [file, count] : before)
      if (mayFree && count > 0 && !after.count(file)) frees = file;
    out[folder].push_back({i, apply, frees});
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.kind == Call::Create) {
      change(i, c.folder, [=](Folder& f) { f[c.name] = c.file; });
    } else if (c.kind == Call::Remove) {
      change(i, c.folder, [=](Folder& f) { f.erase(c.name); });
    } else if (c.kind == Call::Rename && c.folder == c.folder2) {
      change(i, c.folder, [=](Folder& f) {
        if (!f.count(c.name)) return;
        f[c.name2] = f[c.name];
        f.erase(c.name);
      });
    } else if (c.kind == Call::Rename) {
      const std::string file = live[c.folder][c.name];
      change(i, c.folder2, [=](Folder& f) { f[c.name2] = file; });
      change(i, c.folder, [=](Folder& f) { f.erase(c.name); });
    } else if (c.kind == Call::Exchange && c.folder == c.folder2) {
      change(i, c.folder, [=](Folder& f) { std::swap(f[c.name], f[c.name2]); });
    } else if (c.kind == Call::Exchange) {
      const std::string first = live[c.folder][c.name];
      const std::string second = live[c.folder2][c.name2];
      // An exchange frees nothing, however far each half has come.
      change(
          i, c.folder, [=](Folder& f) { f[c.name] = second; }, false);
      change(
          i, c.folder2, [=](Folder& f) { f[c.name2] = first; }, false);
    }
  }
  return out;
}

struct Way {
  const char* name;
  bool likeWindows;
  bool byHandle;
};

struct Layout {
  const char* name;
  bool currentIsImages;  // the copy is made beside the image
  bool staged;           // made in the current folder, staged beside the image
};

class PowerCutModel : public testing::Test {
 protected:
  static constexpr std::uint32_t kOffset = 5;
  static constexpr std::uint32_t kCode = 0x3412;

  PatchResult patch(const fs::path& root, const Way& way, const Layout& layout,
                    PlantedFiles& files) {
    fs::current_path(layout.currentIsImages ? root / "images" : root / "current");
    files.likeWindows = way.likeWindows;
    files.byHandle = way.byHandle;
    files.stage = layout.staged;
    PatchJob job;
    job.imagePath = textFromPath(root / "images" / "fw.nb0");
    job.copy.offset = kOffset;
    job.copy.code = kCode;
    job.copy.checksum = true;
    job.files = &files;
    PatchResult result = patchImage(job);
    fs::current_path(scratch_.path());
    return result;
  }

  static Bytes crcText(const Bytes& b) {
    const std::string text = formatChecksum(updateChecksumBytewise(0, b.data(), b.size()));
    return Bytes(text.begin(), text.end());
  }

  ScratchFolder scratch_{"velmora_power_cut"};
};

TEST_F(PowerCutModel, EveryStateAfterEveryCallKeepsTheImageWholeAndTheNextPatchSucceeds) {
  // 48 KiB with zeros from 8 KiB to 40 KiB: written dense, and as a hole.
  Bytes old = randomBytes(48 * 1024, 31);
  std::fill(old.begin() + 8 * 1024, old.begin() + 40 * 1024, 0);
  const Bytes patched = expectedImage(old, kOffset, kCode);
  std::vector<Way> ways = {{"by name", true, false}};
  if (renamesByHandle()) ways.push_back({"by handle", true, true});
#ifndef _WIN32
  ways.push_back({"exchange", false, false});
#endif
  const Layout layouts[] = {{"in the image's folder", true, false},
                            {"in the current folder", false, false},
                            {"staged beside the image", false, true}};
  const std::string secondName =
      " (это второе имя самой прошивки, оставшееся, вероятно, от прерванного изменения: "
      "проверьте диск, удалите этот файл (прошивка под своим именем останется) и повторите)";
  int states = 0;
  int secondNames = 0;
  int unprovable = 0;
  const std::string kNotACopy =
      " (под этим именем лежит файл, который не является более ранней копией этой прошивки и "
      "может быть единственной копией другой: он не удалён, переименуйте или удалите его сами)";
  for (const Way& way : ways) {
    for (const Layout& layout : layouts) {
      for (const bool sparse : {false, true}) {
        SCOPED_TRACE(std::string(way.name) + ", " + layout.name + (sparse ? ", sparse" : ""));
        const fs::path run = scratch_.path() / "run";
        fs::remove_all(run);
        fs::create_directories(run / "images");
        fs::create_directories(run / "current");
        if (sparse) {
          writeSparse(run / "images" / "fw.nb0", old);
        } else {
          writeFile(run / "images" / "fw.nb0", old);
        }
        writeFile(run / "images" / "fw_nb0.crc", crcText(old));

        RecordingFiles files;
        // What is there before the Patch, all of it durable.
        Folders initial;
        std::map<std::string, Bytes> durable;
        for (const char* sub : {"images", "current"}) {
          const std::string key = RecordingFiles::folderKey(run / sub);
          initial[key];
          for (const auto& entry : fs::directory_iterator(run / sub)) {
            const std::string file = files.fileAt(entry.path());
            initial[key][textFromPath(entry.path().filename())] = file;
            durable[file] = readFile(entry.path());
          }
        }
        const std::string images = RecordingFiles::folderKey(run / "images");
        const std::string currentKey = RecordingFiles::folderKey(run / "current");
        const PatchResult result = patch(run, way, layout, files);
        ASSERT_EQ(result.error(), "");
        ASSERT_EQ(readFile(run / "images" / "fw.nb0"), patched);

        const std::vector<Call>& calls = files.calls;
        const auto changes = folderChanges(initial, calls);
        for (std::size_t cut = 0; cut <= calls.size(); ++cut) {
          // Each folder: how many of its changes are durable, how many more
          // may have reached the disk.
          std::vector<std::string> names;
          std::vector<std::size_t> least, most;
          std::map<std::string, Bytes> data = durable;
          for (std::size_t i = 0; i < cut; ++i)
            if (calls[i].kind == Call::SyncFile) data[calls[i].file] = calls[i].data;
          for (const auto& [folder, entries] : initial) {
            (void)entries;
            std::size_t synced = 0;
            for (std::size_t i = 0; i < cut; ++i)
              if (calls[i].kind == Call::SyncFolder && calls[i].folder == folder) synced = i;
            const auto found = changes.find(folder);
            std::size_t durableChanges = 0, madeChanges = 0;
            if (found != changes.end())
              for (const Change& c : found->second) {
                if (c.call < cut) ++madeChanges;
                if (c.call < synced) ++durableChanges;
              }
            names.push_back(folder);
            least.push_back(durableChanges);
            most.push_back(madeChanges);
          }
          std::vector<std::size_t> taken = least;
          for (bool more = true; more;) {
            ++states;
            Folders state = initial;
            std::set<std::string> freed;
            std::string where = "cut after call " + std::to_string(cut);
            for (std::size_t f = 0; f < names.size(); ++f) {
              const auto found = changes.find(names[f]);
              for (std::size_t c = 0; c < taken[f]; ++c) {
                found->second[c].apply(state[names[f]]);
                if (!found->second[c].frees.empty()) freed.insert(found->second[c].frees);
              }
              where += ", " + std::to_string(taken[f]) + " changes of " + names[f];
            }
            SCOPED_TRACE(where);
            const auto content = [&](const std::string& folder,
                                     const std::string& name) -> std::optional<Bytes> {
              const auto entry = state[folder].find(name);
              if (entry == state[folder].end()) return std::nullopt;
              const auto found = data.find(entry->second);
              // Never flushed, or freed: whatever the disk holds.
              if (found == data.end() || freed.count(entry->second)) return randomBytes(37, 5);
              return found->second;
            };
            const std::optional<Bytes> image = content(images, "fw.nb0");
            const std::optional<Bytes> crc = content(images, "fw_nb0.crc");
            ASSERT_TRUE(image);
            ASSERT_TRUE(*image == old || *image == patched);
            ASSERT_TRUE(crc);
            ASSERT_TRUE(*crc == crcText(old) || (*crc == crcText(patched) && *image == patched));
            const bool end = cut == calls.size() && taken == least;
            if (end) {
              EXPECT_EQ(*image, patched) << "a Patch that said it succeeded is durable";
              EXPECT_EQ(*crc, crcText(patched));
            }

            // The next Patch, on the files as this state leaves them.
            // A file under two names (in both folders, until the second
            // folder's change reaches the disk) is one file with two links.
            const fs::path next = scratch_.path() / "next";
            fs::remove_all(next);
            std::map<std::string, fs::path> written;
            for (const auto& [folder, entries] : state) {
              const fs::path place = next / (folder == images ? "images" : "current");
              fs::create_directories(place);
              for (const auto& [name, file] : entries) {
                if (written.count(file)) {
                  fs::create_hard_link(written[file], place / name);
                  continue;
                }
                writeFile(place / name, *content(folder, name));
                written[file] = place / name;
              }
            }
            PlantedFiles again;
            PatchResult second = patch(next, way, layout, again);
            const fs::path left = next / "current" / "$$temp$$.$$$";
            if (!layout.currentIsImages && state[currentKey].count("$$temp$$.$$$") &&
                state[currentKey]["$$temp$$.$$$"] == state[images]["fw.nb0"]) {
              // The copy's old name in the current folder, still there beside
              // its new one: the user is told what to do, and it works.
              EXPECT_EQ(second.error(), "не удалось создать временный файл $$temp$$.$$$ в папке " +
                                            textFromPath(next / "current") + secondName);
              ++secondNames;
              fs::remove(left);
              PlantedFiles third;
              second = patch(next, way, layout, third);
            }
            // What a cut left under the temporary name before its data was
            // on the disk holds whatever the disk held, which proves it no
            // copy of the image: it is kept and named, and once the user
            // has removed it the Patch works.
            for (int round = 0; round < 2 && !second.error().empty(); ++round) {
              bool removed = false;
              for (const auto& [folder, entries] : state) {
                const fs::path place = next / (folder == images ? "images" : "current");
                const auto entry = entries.find("$$temp$$.$$$");
                const bool unflushed = entry != entries.end() &&
                                       (!data.count(entry->second) || freed.count(entry->second));
                if (unflushed && second.error() ==
                                     "не удалось создать временный файл $$temp$$.$$$ "
                                     "в папке " +
                                         textFromPath(place) + kNotACopy) {
                  fs::remove(place / "$$temp$$.$$$");
                  ++unprovable;
                  removed = true;
                  break;
                }
              }
              if (!removed) break;
              PlantedFiles retry;
              second = patch(next, way, layout, retry);
            }
            EXPECT_EQ(second.error(), "");
            EXPECT_EQ(readFile(next / "images" / "fw.nb0"), patched);
            EXPECT_EQ(readFile(next / "images" / "fw_nb0.crc"), crcText(patched));
            if (testing::Test::HasFatalFailure() || testing::Test::HasFailure()) return;

            // The next choice of prefixes.
            more = false;
            for (std::size_t f = 0; f < taken.size() && !more; ++f) {
              if (taken[f] < most[f]) {
                ++taken[f];
                more = true;
              } else {
                taken[f] = least[f];
              }
            }
          }
        }
      }
    }
  }
  RecordProperty("states", states);
  EXPECT_GT(states, 50);
#ifndef _WIN32
  // Renames between two folders are Linux's: Windows stages the copy.
  EXPECT_GT(secondNames, 0);
#endif
  RecordProperty("unprovable leftovers", unprovable);
}

}  // namespace
