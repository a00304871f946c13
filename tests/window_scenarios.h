// The main window's scenarios, one table for every backend: the headless
// form test, the Qt and the Win32 backend tests each run every row, and
// differ only in how they press and read (WindowUser); the page's test in
// the browser runs the rows a page can meet, from scenario_rows.cpp's
// JSON. Each row starts from a Load of fw.nb0 in a folder that holds the
// files below.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/path_text.h"

namespace scenarios {

// fw.nb0 holds 8 MB for Alpha; Beta's offset holds a code no size has;
// Gamma's lies past the image's end.
inline constexpr const char* kTypes = "Alpha -> 4\r\nBeta -> 6\r\nGamma -> $FFFF";
inline constexpr const char* kSizes =
    "8 MB -> $0800\r\n16 MB -> $1000\r\n320 MB -> $2000\r\nМалый -> 1";
inline const std::string kImage("\0\0\0\0\x00\x08\x34\x12", 8);

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The configuration and the image, in `folder`.
inline void writeFiles(const std::filesystem::path& folder) {
  writeFile(folder / "fwtypes.cfg", kTypes);
  writeFile(folder / "ppsize.cfg", kSizes);
  writeFile(folder / "fw.nb0", kImage);
}

// What the window shows of the workflow.
struct Seen {
  std::string image;       // Edit1
  std::string dialogFile;  // where the next Load's dialog starts
  int type = -1;           // ListBox1's selected row
  int size = -1;           // ComboBox1's selected entry
  std::string sizeField;   // ComboBox1's field, UTF-8
  bool sizeEnabled = false;
  bool patchEnabled = false;
  bool operator==(const Seen&) const = default;
};

// What a user does and sees, as each backend's harness does and reads it.
class WindowUser {
 public:
  virtual ~WindowUser() = default;
  // Load, the dialog answered with `image`.
  virtual void load(const std::filesystem::path& image) = 0;
  // Files dropped onto the window; `notLocal` adds an item that is no file
  // of this computer (where the backend can drop one).
  virtual void drop(const std::vector<std::filesystem::path>& files, bool notLocal) = 0;
  // Files dropped from a source that offers only to move or link them, as
  // a file manager's drag does without Ctrl.
  virtual void dropWithoutCopy(const std::vector<std::filesystem::path>& files) = 0;
  virtual void selectType(int row) = 0;
  // Keys typed into the size field over its whole text, selected first;
  // Backspace there.
  virtual void type(const std::string& utf8) = 0;
  virtual void backspace() = 0;
  virtual void patch() = 0;
  // The boxes shown since the last call, each "caption|text", answered OK.
  virtual std::vector<std::string> boxes() = 0;
  virtual Seen seen() = 0;
};

struct Step {
  // DropLocked: a file the file system keeps from every change (chattr +i),
  // where it can.
  enum Kind {
    SelectType,
    Type,
    Backspace,
    Patch,
    Drop,
    DropTwo,
    DropNotLocal,
    DropLocked,
    DropWithoutCopy,  // `what` dropped from a source that offers no copy
  } kind;
  std::string what;  // Type: the keys; Drop: the name in the folder
  int row = 0;       // SelectType
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> boxes;
  // The window afterwards; `image` and `dialogFile` names in the folder.
  Seen seen;
};

inline constexpr const char* kWrongSize =
    "Ошибка|Неправильный размер пула, возможно вы выбрали не ту прошивку";
inline constexpr const char* kReadError =
    "Ошибка|Ошибка при чтении прошивки, возможно вы выбрали не тот файл";
inline constexpr const char* kDone = "Информация|Изменение размера пула прошло удачно";
inline constexpr const char* kDropOneFile =
    "Ошибка|Перетащите в окно только один файл прошивки. Ничего не загружено.";
inline constexpr const char* kDropNotAFile =
    "Ошибка|Перетащить можно только файл прошивки с этого компьютера. Ничего не загружено.";
inline constexpr const char* kDropOnlyCopy =
    "Ошибка|Перетащить файл в окно можно только копированием: перетащите его снова, удерживая "
    "Ctrl. Ничего не загружено, файл остался на месте.";

inline Step selectType(int row) {
  return {Step::SelectType, {}, row};
}
inline Step type(std::string keys) {
  return {Step::Type, std::move(keys), 0};
}
inline Step drop(std::string name) {
  return {Step::Drop, std::move(name), 0};
}
inline Step act(Step::Kind kind) {
  return {kind, {}, 0};
}

inline std::vector<Row> rows() {
  // Alpha selected, its size shown: where most rows go on from.
  const Seen alpha{"fw.nb0", "fw.nb0", 0, 0, "8 MB", true, true};
  const Seen loaded{"fw.nb0", "fw.nb0", -1, -1, "", false, false};
  auto typed = [&](int size, std::string field) {
    Seen s = alpha;
    s.size = size;
    s.sizeField = std::move(field);
    return s;
  };
  std::vector<Row> rows = {
      {"a type shows the size the image holds", {selectType(0)}, {}, alpha},
      {"a type whose code no size has", {selectType(1)}, {kWrongSize}, loaded},
      {"a type past the image's end", {selectType(2)}, {kReadError}, loaded},
      {"typing completes to the first size that begins so",
       {selectType(0), type("3")},
       {},
       typed(2, "320 MB")},
      {"completion ignores case", {selectType(0), type("м")}, {}, typed(3, "Малый")},
      {"text that begins no size selects none", {selectType(0), type("7")}, {}, typed(-1, "7")},
      {"Backspace clears the completion and the choice",
       {selectType(0), type("1"), act(Step::Backspace)},
       {},
       typed(-1, "1")},
      {"Patch writes the size and says so",
       {selectType(0), type("16"), act(Step::Patch)},
       {kDone},
       typed(1, "16 MB")},
      {"a dropped file loads as the dialog's answer would",
       {selectType(0), drop("other.nb0")},
       {},
       {"other.nb0", "other.nb0", -1, -1, "", false, false}},
      {"two files dropped", {selectType(0), {Step::DropTwo, "fw.nb0", 0}}, {kDropOneFile}, alpha},
      {"a drag that offers only to move or link the file",
       {selectType(0), {Step::DropWithoutCopy, "other.nb0", 0}},
       {kDropOnlyCopy},
       alpha},
      {"something that is no file of this computer",
       {selectType(0), act(Step::DropNotLocal)},
       {kDropNotAFile},
       alpha},
      {"a folder dropped",
       {selectType(0), drop("folder")},
       {"Ошибка|Это папка, а не файл. Выберите файл прошивки."},
       alpha},
      {"a file that is gone",
       {selectType(0), drop("gone.nb0")},
       {"Ошибка|Файл не найден. Проверьте имя файла."},
       alpha},
#ifndef _WIN32
      {"a pipe dropped",
       {selectType(0), drop("pipe.nb0")},
       {"Ошибка|Это не обычный файл, а устройство, канал или сокет. Выберите файл прошивки."},
       alpha},
      {"an immutable file dropped",
       {selectType(0), act(Step::DropLocked)},
       {"Ошибка|Файл доступен только для чтения. Выберите другой файл."},
       alpha},
#endif
  };
  return rows;
}

// Runs every row in `folder`, the current one, on a window made from its
// files. Returns what differed, a line each; nothing when all rows hold.
inline std::vector<std::string> run(WindowUser& user, const std::filesystem::path& folder) {
  std::vector<std::string> differed;
  for (const Row& row : rows()) {
#ifndef _WIN32
    const bool locks = row.steps.back().kind == Step::DropLocked;
    if (locks) {
      writeFile(folder / "locked.nb0", kImage);
      const std::string lock = "chattr +i '" + (folder / "locked.nb0").string() + "' 2>/dev/null";
      if (std::system(lock.c_str()) != 0) {
        std::cerr << "this file system keeps no immutable flag: the row \"" << row.name
                  << "\" is left out\n";
        continue;
      }
    }
#endif
    std::filesystem::remove_all(folder / "folder");
    std::filesystem::create_directory(folder / "folder");
    writeFiles(folder);
    writeFile(folder / "other.nb0", kImage);
#ifndef _WIN32
    std::filesystem::remove(folder / "pipe.nb0");
    ::mkfifo((folder / "pipe.nb0").c_str(), 0600);
#endif
    user.load(folder / "fw.nb0");
    user.boxes();
    for (const Step& step : row.steps) {
      switch (step.kind) {
        case Step::SelectType:
          user.selectType(step.row);
          break;
        case Step::Type:
          user.type(step.what);
          break;
        case Step::Backspace:
          user.backspace();
          break;
        case Step::Patch:
          user.patch();
          break;
        case Step::Drop:
          user.drop({folder / step.what}, false);
          break;
        case Step::DropTwo:
          user.drop({folder / step.what, folder / step.what}, false);
          break;
        case Step::DropNotLocal:
          user.drop({}, true);
          break;
        case Step::DropLocked:
          user.drop({folder / "locked.nb0"}, false);
          break;
        case Step::DropWithoutCopy:
          user.dropWithoutCopy({folder / step.what});
          break;
      }
    }
#ifndef _WIN32
    if (locks) std::system(("chattr -i '" + (folder / "locked.nb0").string() + "'").c_str());
#endif
    const std::vector<std::string> boxes = user.boxes();
    Seen expected = row.seen;
    expected.image = textFromPath(folder / row.seen.image);
    expected.dialogFile = textFromPath(folder / row.seen.dialogFile);
    const Seen seen = user.seen();
    auto say = [&](const std::string& what) { differed.push_back(row.name + (": " + what)); };
    if (boxes != row.boxes) {
      std::string shown;
      for (const std::string& box : boxes) shown += "[" + box + "]";
      say("boxes " + (shown.empty() ? std::string("none") : shown));
    }
    if (seen.image != expected.image) say("image field " + seen.image);
    if (seen.dialogFile != expected.dialogFile) say("dialog starts at " + seen.dialogFile);
    if (seen.type != expected.type) say("type row " + std::to_string(seen.type));
    if (seen.size != expected.size) say("size entry " + std::to_string(seen.size));
    if (seen.sizeField != expected.sizeField) say("size field «" + seen.sizeField + "»");
    if (seen.sizeEnabled != expected.sizeEnabled) say("size chooser enabled differs");
    if (seen.patchEnabled != expected.patchEnabled) say("Patch enabled differs");
  }
  return differed;
}

}  // namespace scenarios
