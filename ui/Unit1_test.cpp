/*
 * Drives the main window on the headless backend with real files in a scratch folder, and compares
 * what a user would find afterwards: the boxes shown, the state of the controls and the bytes on
 * disk. The fixture writes two configuration files and an image, create() opens the window on
 * them, and readyToPatch() goes on through Load and a type selection. Tests then act through the
 * controls' user calls; a dialog's answer has to be set before the click that opens it. Form1 and
 * the two tables are globals shared by the tests, so the fixture resets them. To act in the middle
 * of a patch or an open box, tests hook patchMoment or onBox.
 */
#include "ui/Unit1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/unicode.h"
#include "files/replace.h"
#include "image/checksum.h"
#include "tests/missing_capability.h"
#ifndef _WIN32
#include "tests/other_writer.h"
#endif
#include "tests/scratch_folder.h"
#include "tests/window_scenarios.h"
#include "window/application.h"
#include "window/headless/headless_backend.h"

namespace fs = std::filesystem;

// Lets GoogleTest print a box readably when a comparison fails. It is found by argument-dependent
// lookup in the namespace of HeadlessBackend, so it has to stay outside the unnamed namespace
// below.
void PrintTo(const HeadlessBackend::Box& b, std::ostream* os) {
  *os << "box(" << static_cast<int>(b.kind) << ", " << b.caption << ", " << b.text << ")";
}

namespace {

using Box = HeadlessBackend::Box;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next step reads it. Old content is dropped.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts are spelled out here instead of taken from the program's own constants, so a change of
// wording there fails the tests.
const Box kReadErrorBox{BoxKind::Error, "Ошибка",
                        "Ошибка при чтении прошивки, возможно вы выбрали не тот файл"};
const Box kWrongSizeBox{BoxKind::Error, "Ошибка",
                        "Неправильный размер пула, возможно вы выбрали не ту прошивку"};
const Box kDoneBox{BoxKind::Information, "Информация", "Изменение размера пула прошло удачно"};

// The main window on the headless backend, in a folder of its own that is
// also the current folder, with two firmware types and three sizes.
class FormTest : public testing::Test {
 protected:
  // The configuration must be on disk before create(), which loads it. The last line of each file
  // has no line break, because a trailing one is refused as a bad line. The last two sizes share a
  // code on purpose: $1000 is 4096.
  void SetUp() override {
    firmwareTypeTable = {};
    poolSizeTable = {};
    writeFile("fwtypes.cfg", "Alpha -> 4\r\nBeta -> $2000");
    writeFile("ppsize.cfg", "8 MB -> $0800\r\n16 MB -> $1000\r\n16 MB again -> 4096");
    // fw.nb0 holds 0x0800 at offset 4 and nothing known at 0x2000.
    image_ = std::string(0x3000, '\x5A');
    // The code is stored low byte first: 00 08 is 0x0800, the code of "8 MB". At 0x2000 the filler
    // gives 0x5A5A, which no size has.
    image_[4] = '\x00';
    image_[5] = '\x08';
    writeFile("fw.nb0", image_);
  }
  // Form1 is a global that outlives the test, so it is cleared and the next test cannot follow an
  // old pointer.
  void TearDown() override {
    app_.reset();
    Form1 = nullptr;
  }

  // CreateForm sets Form1 and loads the configuration, so configuration errors have already been
  // shown when this returns. On a second call the new application is constructed before the old
  // one is destroyed; a test that needs the old one gone first resets app_ itself.
  TForm1& create() {
    app_ = std::make_unique<TApplication>(backend_, "velmora");
    app_->Title = "Velmora v0.2";
    app_->CreateForm(Form1);
    return *Form1;
  }

  // Load the image, select type 0: the image holds "8 MB".
  TForm1& readyToPatch() {
    TForm1& f = create();
    backend_.answerDialog((dir_ / "fw.nb0").string());
    f.Button1->userClick();
    f.ListBox1->userSelect(0);
    // Boxes shown on the way here are dropped, so a test compares only those that its own actions
    // cause.
    backend_.clearBoxes();
    return f;
  }

  // Declared before app_, which is built on it, so that it is destroyed after it.
  HeadlessBackend backend_;
  std::unique_ptr<TApplication> app_;
  ScratchFolder scratch_{"velmora_form_test"};
  // Refers into scratch_, so it must be declared after it.
  const fs::path& dir_ = scratch_.path();
  std::string image_;
};

// The window's scenarios on the form itself: the user's actions as the
// backends report them, the state read from the controls.
class HeadlessUser : public scenarios::WindowUser {
 public:
  explicit HeadlessUser(HeadlessBackend& backend) : backend_(backend) {}

  void load(const fs::path& image) override {
    backend_.answerDialog(image.string());
    Form1->Button1->userClick();
  }
  // An item without a local path is passed on as an empty name. One file plus such an item
  // therefore makes two names, and the window answers as for several files.
  void drop(const std::vector<fs::path>& files, bool notLocal) override {
    std::vector<std::string> names;
    names.reserve(files.size() + 1);
    for (const fs::path& file : files) names.push_back(file.string());
    if (notLocal) names.emplace_back();
    Form1->userDropFiles(names);
  }
  void dropWithoutCopy(const std::vector<fs::path>&) override { Form1->userDropWithoutCopy(); }
  void selectType(int row) override { Form1->ListBox1->userSelect(row); }
  // The whole field is selected first, so the text replaces what was there instead of joining it.
  // It is sent in UTF-16 units: a character above U+FFFF arrives as two of them.
  void type(const std::string& utf8) override {
    Form1->ComboBox1->userSetSelection(0, Form1->ComboBox1->field().size());
    for (char16_t unit : utf16FromUtf8(utf8)) Form1->ComboBox1->userTypeUtf16(unit);
  }
  void backspace() override { Form1->ComboBox1->userBackspace(); }
  void patch() override { Form1->Button2->userClick(); }
  // Reading also clears, so each call returns the boxes shown since the one before. The kind of
  // box is not part of the text.
  std::vector<std::string> boxes() override {
    std::vector<std::string> shown;
    for (const Box& box : backend_.boxes()) shown.push_back(box.caption + "|" + box.text);
    backend_.clearBoxes();
    return shown;
  }
  // The values fill Seen by position, so their order must follow its fields.
  scenarios::Seen seen() override {
    const TForm1& f = *Form1;
    return {f.Edit1->Text(),          f.OpenDialog1->FileName, f.ListBox1->ItemIndex(),
            f.ComboBox1->ItemIndex(), f.ComboBox1->Text(),     f.ComboBox1->Enabled(),
            f.Button2->Enabled()};
  }

 private:
  HeadlessBackend& backend_;
};

TEST_F(FormTest, TheWindowsScenarios) {
  // Has to come before create(), which reads the configuration files once.
  scenarios::writeFiles(dir_);
  create();
  HeadlessUser user(backend_);
  for (const std::string& differed : scenarios::run(user, dir_)) ADD_FAILURE() << differed;
}

TEST_F(FormTest, StartsWithFilledListsAndOnlyLoadAndExitEnabled) {
  TForm1& f = create();
  EXPECT_TRUE(backend_.boxes().empty());
  EXPECT_TRUE(backend_.windowCreated());
  EXPECT_EQ(f.ListBox1->Items.all(), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(f.ComboBox1->Items.Count(), 3);
  EXPECT_EQ(firmwareTypeTable.values(), (std::vector<std::uint32_t>{4, 0x2000}));
  // Sizes with equal codes keep a row each. Were they merged, the rows of the table would no
  // longer match the three labels in the list.
  EXPECT_EQ(poolSizeTable.values(), (std::vector<std::uint32_t>{0x800, 0x1000, 4096}));
  EXPECT_EQ(f.workflow(), ControlRules::initial());
  EXPECT_FALSE(f.Edit1->Enabled());
  EXPECT_TRUE(f.Button1->Enabled());
  EXPECT_TRUE(f.Button3->Enabled());
  EXPECT_EQ(f.Edit1->Text(), "");
}

TEST_F(FormTest, ConfigurationErrorsAreShownAndTheWindowOpensWithWhatLoaded) {
  struct Case {
    const char* fwtypes;
    const char* ppsize;
    std::size_t types, sizes;
    std::string shown;
  };
  // Case one: the line break at the end leaves an empty last line, which is refused; both types
  // stay, and no sizes are loaded after that. Case two: the space after 2 makes the number
  // invalid, so S stays and U is not reached. Case three: an empty file is refused as well.
  const Case cases[] = {
      {"A -> 1\r\nB -> 2\r\n", "S -> 1", 2, 0, "Неправильный формат файла fwtypes.cfg."},
      {"A -> 1", "S -> 1\nT -> 2 \nU -> 3", 1, 1, "'2 ' is not a valid integer value."},
      {"A -> 1", "", 1, 0, "Неправильный формат файла ppsize.cfg."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    app_.reset();
    backend_.clearBoxes();
    firmwareTypeTable = {};
    poolSizeTable = {};
    writeFile("fwtypes.cfg", c.fwtypes);
    writeFile("ppsize.cfg", c.ppsize);
    TForm1& f = create();
    // A configuration failure is thrown as an exception and shown by the application, so its box
    // has the application's title, not the caption of the window's own error boxes.
    EXPECT_EQ(backend_.boxes(), (std::vector<Box>{{BoxKind::Exception, "Velmora v0.2", c.shown}}));
    EXPECT_TRUE(backend_.windowCreated());
    EXPECT_EQ(f.ListBox1->Items.Count(), static_cast<int>(c.types));
    EXPECT_EQ(firmwareTypeTable.size(), c.types);
    EXPECT_EQ(f.ComboBox1->Items.Count(), static_cast<int>(c.sizes));
    EXPECT_EQ(poolSizeTable.size(), c.sizes);
  }
}

TEST_F(FormTest, LoadResetsTheWorkflowAndCancelChangesNothing) {
  TForm1& f = create();
  // nullopt stands for a dialog the user cancelled.
  backend_.answerDialog(std::nullopt);
  f.Button1->userClick();
  EXPECT_EQ(f.workflow(), ControlRules::initial());
  EXPECT_EQ(f.Edit1->Text(), "");

  backend_.answerDialog((dir_ / "fw.nb0").string());
  f.Button1->userClick();
  f.ListBox1->userSelect(0);
  f.CheckBox1->userToggle();
  f.ComboBox1->userSetSelection(0, f.ComboBox1->field().size());
  // Typed text that matches no size leaves row -1. WorkflowState holds only the row, so the text
  // itself has to be compared separately below.
  f.ComboBox1->userType(U'x');
  const WorkflowState before = f.workflow();
  backend_.answerDialog(std::nullopt);
  f.Button1->userClick();
  EXPECT_EQ(f.workflow(), before);
  EXPECT_EQ(f.ComboBox1->Text(), "x");

  backend_.answerDialog("fw.nb0");  // made full against the current folder
  f.Button1->userClick();
  EXPECT_EQ(f.Edit1->Text(), (dir_ / "fw.nb0").string());
  EXPECT_EQ(f.workflow(), ControlRules::loaded(before));
  // The row was -1 before this Load and still is, so comparing rows would leave the "x" in place.
  // It goes because setWorkflow() sets the row again when the chooser is disabled.
  EXPECT_EQ(f.ComboBox1->Text(), "");
  EXPECT_TRUE(backend_.boxes().empty());
}

TEST_F(FormTest, SelectingATypeShowsTheSizeTheImageHolds) {
  TForm1& f = create();
  backend_.answerDialog((dir_ / "fw.nb0").string());
  f.Button1->userClick();
  f.ListBox1->userSelect(0);
  EXPECT_TRUE(backend_.boxes().empty());
  // In order: list enabled, row 0; size enabled, row 0; box enabled, not ticked; Patch enabled.
  EXPECT_EQ(f.workflow(), (WorkflowState{true, 0, true, 0, true, false, true, false}));
  EXPECT_EQ(f.ComboBox1->Text(), "8 MB");

  // The image changes on disk between two selections: the first of the two
  // entries with its code wins.
  image_[4] = '\x00';
  // The bytes are now 00 10, code 0x1000, which rows 1 and 2 both have; row 1 is expected.
  image_[5] = '\x10';
  writeFile("fw.nb0", image_);
  // Selecting the row that is already selected must read the image again, otherwise the old size
  // would stay on show.
  f.ListBox1->userSelect(0);
  EXPECT_EQ(f.ComboBox1->ItemIndex(), 1);
}

TEST_F(FormTest, ReadFailuresShowTheirBoxAndResetTheWorkflow) {
  struct Case {
    const char* name;
    int type;
    std::function<void()> arrange;
    Box box;
  };
  // Type 1 reads at 0x2000. The full image has 0x5A5A there, which names no size. An image of
  // 0x2001 bytes ends after the first of the code's two bytes, so that is a read error and not a
  // wrong size.
  const Case cases[] = {
      {"no known size", 1, [] {}, kWrongSizeBox},
      {"image too short", 1, [] { writeFile("fw.nb0", std::string(0x2001, 'x')); }, kReadErrorBox},
      {"image gone", 0, [] { fs::remove("fw.nb0"); }, kReadErrorBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TForm1& f = readyToPatch();
    f.CheckBox1->userToggle();
    c.arrange();
    f.ListBox1->userSelect(c.type);
    EXPECT_EQ(backend_.boxes(), std::vector<Box>{c.box});
    // The expected state is made from a default one, so nothing of the tick or the selection made
    // above can slip into it.
    EXPECT_EQ(f.workflow(), ControlRules::loaded({}));
    // The next case starts with readyToPatch(), which needs the image whole again.
    writeFile("fw.nb0", image_);
  }
}

TEST_F(FormTest, PatchWritesTheChosenSizeAndTheChecksumFile) {
  TForm1& f = readyToPatch();
  f.ComboBox1->userChoose(1);
  f.CheckBox1->userToggle();
  const WorkflowState before = f.workflow();
  f.Button2->userClick();

  EXPECT_EQ(backend_.boxes(), std::vector<Box>{kDoneBox});
  EXPECT_EQ(backend_.busyCount(), 1);
  // Only the two bytes at offset 4 may differ from the old image: 0x1000 is written as 00 10.
  std::string want = image_;
  want[4] = '\x00';
  want[5] = '\x10';
  EXPECT_EQ(readFile("fw.nb0"), want);
  // The checksum starts from 0 and covers the patched bytes, not those that were loaded. The file
  // is named after the image, with the dot turned into an underscore.
  EXPECT_EQ(readFile("fw_nb0.crc"),
            formatChecksum(updateChecksum(0, reinterpret_cast<const std::uint8_t*>(want.data()),
                                          want.size())));
  // A successful patch leaves the controls as they were, so the next one can follow at once, as it
  // does below.
  EXPECT_EQ(f.workflow(), before);
  EXPECT_FALSE(fs::exists("$$temp$$.$$$"));

  // Unticked: no checksum, and the old checksum file stays as it was.
  writeFile("fw_nb0.crc", "OLD");
  f.CheckBox1->userToggle();
  f.ComboBox1->userChoose(0);
  f.Button2->userClick();
  EXPECT_EQ(readFile("fw_nb0.crc"), "OLD");
  // Choosing row 0 puts 0x0800 back in place of 0x1000, which gives exactly the first image again.
  EXPECT_EQ(readFile("fw.nb0"), image_);
}

TEST_F(FormTest, PatchWithTypedTextThatNamesNoSizeTouchesNothing) {
  TForm1& f = readyToPatch();
  for (char32_t c : std::u32string(U"99")) f.ComboBox1->userType(c);
  // Patch can still be pressed in this state; Button2Click itself has to stop at row -1, before it
  // builds a job.
  ASSERT_EQ(f.ComboBox1->ItemIndex(), -1);
  f.Button2->userClick();
  EXPECT_EQ(backend_.boxes(),
            (std::vector<Box>{{BoxKind::Error, "Ошибка",
                               "Выберите размер пула из списка. Прошивка не изменена."}}));
  EXPECT_EQ(readFile("fw.nb0"), image_);
  EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
}

TEST_F(FormTest, PatchFailuresSayTheImageIsUnchangedAndNeverClaimSuccess) {
  TForm1& f = readyToPatch();
  // A folder with something in it stands where the temporary file should go, so the file cannot be
  // created and the folder cannot be removed as an empty one.
  fs::create_directories("$$temp$$.$$$/inside");
  f.Button2->userClick();
  EXPECT_EQ(backend_.boxes(),
            (std::vector<Box>{{BoxKind::Error, "Ошибка",
                               "Размер пула не изменён: не удалось создать временный файл "
                               "$$temp$$.$$$ в папке " +
                                   fs::current_path().string() +
                                   " (это папка, а не файл). Прошивка осталась без "
                                   "изменений."}}));
  EXPECT_EQ(readFile("fw.nb0"), image_);
}

// Found before the image is touched: replaced first, the image would be left
// beside the old checksum file.
TEST_F(FormTest, AChecksumFileThatCannotBeWrittenStopsPatchBeforeItStarts) {
  TForm1& f = readyToPatch();
  f.ComboBox1->userChoose(1);
  f.CheckBox1->userToggle();
  // A folder under the checksum file's name cannot be opened for writing as a file.
  fs::create_directories("fw_nb0.crc");
  const std::string before = readFile("fw.nb0");
  f.Button2->userClick();
  EXPECT_EQ(backend_.boxes(),
            (std::vector<Box>{{BoxKind::Error, "Ошибка",
                               "Размер пула не изменён: нельзя записать файл CRC " +
                                   (dir_ / "fw_nb0.crc").string() +
                                   " (это папка, а не файл). Прошивка осталась без изменений."}}));
  EXPECT_EQ(readFile("fw.nb0"), before);
}

TEST_F(FormTest, AnImageNameWithoutADotIsNotPatchedWithTheBoxTicked) {
  // The checksum file's name is formed from the dot in the image's name, and this name has none.
  writeFile("firmware", image_);
  TForm1& f = create();
  backend_.answerDialog((dir_ / "firmware").string());
  f.Button1->userClick();
  f.ListBox1->userSelect(0);
  f.ComboBox1->userChoose(1);
  f.CheckBox1->userToggle();
  f.Button2->userClick();
  EXPECT_EQ(backend_.boxes(),
            (std::vector<Box>{{BoxKind::Error, "Ошибка",
                               "Размер пула не изменён: нельзя записать файл CRC (в имени файла "
                               "прошивки нет точки, и имя файла CRC из него не получить). "
                               "Прошивка осталась без изменений."}}));
  EXPECT_EQ(readFile("firmware"), image_);
  // There is no name to look for, so the whole folder is searched for a checksum file.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".crc") << entry.path();
}

TEST_F(FormTest, ADroppedFileLoadsAsIfTheDialogHadReturnedIt) {
  TForm1& f = readyToPatch();
  writeFile("other.nb0", image_);
  const std::string other = (dir_ / "other.nb0").string();
  f.ComboBox1->userChoose(1);
  const WorkflowState before = f.workflow();
  // True means that the window took the drop; the next test expects false.
  EXPECT_TRUE(f.userDropFiles({other}));
  EXPECT_TRUE(backend_.boxes().empty());
  EXPECT_EQ(f.Edit1->Text(), other);
  EXPECT_EQ(f.OpenDialog1->FileName, other);  // the next Load starts there
  EXPECT_EQ(f.workflow(), ControlRules::loaded(before));
  EXPECT_EQ(f.ComboBox1->Text(), "");
}

TEST_F(FormTest, ADropWhileABoxIsOpenIsIgnored) {
  TForm1& f = readyToPatch();
  writeFile("other.nb0", image_);
  // Stays empty if the box never opens, so the check below tells a refused drop (false) from a
  // callback that did not run.
  std::optional<bool> taken;
  // Runs while the box is open, which is the moment the drop has to be refused.
  backend_.onBox = [&](const Box&) { taken = f.userDropFiles({(dir_ / "other.nb0").string()}); };
  f.ComboBox1->userChoose(1);
  f.Button2->userClick();  // its information box
  EXPECT_EQ(taken, false);
  EXPECT_EQ(f.Edit1->Text(), (dir_ / "fw.nb0").string());
  EXPECT_EQ(backend_.boxes(), std::vector<Box>{kDoneBox});
}

// The size shown when the type was selected is not trusted by Patch:
// another program may rewrite the image in between, and Patch finds the
// code again in what it copies. One that names no size is refused as the
// selection would refuse it, and the image is left as that program wrote it.
TEST_F(FormTest, PatchFindsTheCodeAgainInTheImageItCopies) {
  struct Case {
    const char* name;
    char low, high;  // the code another program writes after the selection
    std::vector<Box> boxes;
  };
  // 34 12 is 0x1234, which no size has. 00 10 is 0x1000, a known size though not the one shown, so
  // Patch may overwrite it.
  const Case cases[] = {
      {"a code that names no size", '\x34', '\x12', {kWrongSizeBox}},
      {"another size's code", '\x00', '\x10', {kDoneBox}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left other bytes in the image; readyToPatch() needs the known code to show a
    // size.
    writeFile("fw.nb0", image_);
    TForm1& f = readyToPatch();
    f.ComboBox1->userChoose(0);
    f.CheckBox1->userToggle();
    const WorkflowState before = f.workflow();
    std::string theirs = image_;
    theirs[4] = c.low;
    theirs[5] = c.high;
    writeFile("fw.nb0", theirs);
    f.Button2->userClick();
    EXPECT_EQ(backend_.boxes(), c.boxes);
    const bool refused = c.boxes.front() == kWrongSizeBox;
    std::string patched = theirs;
    // Row 0 was chosen, so 0x0800 is written whichever known code the other program left.
    patched[4] = '\x00';
    patched[5] = '\x08';
    EXPECT_EQ(readFile("fw.nb0"), refused ? theirs : patched);
    // The box is ticked in both cases: a refused patch must not leave a checksum file behind.
    EXPECT_EQ(fs::exists("fw_nb0.crc"), !refused);
    EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
    EXPECT_EQ(f.workflow(), refused ? ControlRules::imageFailed(before) : before);
    // Left in place, it would make the check for a missing checksum file wrong in a later case.
    fs::remove("fw_nb0.crc");
    app_.reset();
    Form1 = nullptr;
  }
}

#ifndef _WIN32
// Another program opens the old image for writing right after the exchange:
// the lease's break reaches this process as a signal, which must neither end
// it nor keep that program waiting; the exchange is undone first, and the
// window says the image changed.
TEST_F(FormTest, AnotherProgramsOpenDuringPatchNeitherEndsNorHoldsTheWindow) {
  TForm1& f = readyToPatch();
  f.ComboBox1->userChoose(1);
  const WorkflowState before = f.workflow();
  std::optional<OtherWriter> writer;
  char said = 0;
  f.patchMoment = [&](PatchMoment moment) {
    // The hook is called at several moments; the other program is to come in only at this one.
    if (moment != PatchMoment::AfterExchange) return;
    // After the exchange the old image lies under the temporary name, so that is the path the
    // other program opens.
    writer.emplace(dir_ / "$$temp$$.$$$", 0, "their", OtherWriter::Start::OpenThenWaitForWord);
    said = writer->said();
  };
  f.Button2->userClick();
  // Without an exchange the hook never reaches that moment and no writer is started, so there is
  // nothing to test.
  if (!writer) GTEST_SKIP() << "no exchange on this file system";
  // Success here means the other program's open went unnoticed, which is what happens when no
  // lease can be had.
  if (backend_.boxes() == std::vector<Box>{kDoneBox})
    VELMORA_MISSING("no lease to be had here (not root, or leases switched off)");
  EXPECT_EQ(said, 'o');
  EXPECT_TRUE(writer->finish());
  EXPECT_EQ(backend_.boxes(),
            (std::vector<Box>{{BoxKind::Error, "Ошибка",
                               "Размер пула не изменён: не удалось заменить прошивку (прошивка "
                               "изменилась во время копирования). Прошивка осталась без "
                               "изменений."}}));
  // The other program's five bytes must be found under the image's own name, which shows that the
  // old file was put back there and its changes were kept.
  std::string theirs = image_;
  theirs.replace(0, 5, "their");
  EXPECT_EQ(readFile("fw.nb0"), theirs);
  EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
  EXPECT_EQ(f.workflow(), before);
}
#endif

// Patch is modal: what the user does while it runs (a type chosen, a file
// dropped, Load pressed, or any other control) never reaches the window,
// and the Patch ends as it would alone.
TEST_F(FormTest, NothingTheUserDoesWhilePatchRunsReachesTheWindow) {
  TForm1& f = readyToPatch();
  writeFile("other.nb0", image_);
  const std::string other = (dir_ / "other.nb0").string();
  f.ComboBox1->userChoose(1);
  const WorkflowState before = f.workflow();
  // If the Load press did get through, this path would end up in Edit1, where the check at the end
  // would find it.
  backend_.answerDialog(other);  // what Load's dialog would return
  struct Tried {
    std::string what;
    bool taken;
  };
  // Results are collected during the patch and checked after it, each with the action and the
  // moment it belongs to.
  std::vector<Tried> tried;
  f.patchMoment = [&](PatchMoment moment) {
    const std::string at = " at moment " + std::to_string(static_cast<int>(moment));
    tried.push_back({"a type chosen" + at, f.ListBox1->userSelect(1)});
    tried.push_back({"a file dropped" + at, f.userDropFiles({other})});
    tried.push_back({"Load pressed" + at, f.Button1->userClick()});
    tried.push_back({"a size chosen" + at, f.ComboBox1->userChoose(0)});
    tried.push_back({"the box ticked" + at, f.CheckBox1->userToggle()});
    tried.push_back({"Patch pressed" + at, f.Button2->userClick()});
  };
  f.Button2->userClick();
  // Before the image is opened and before it is replaced; where the copy is
  // exchanged with it, also after that and before the old image is removed.
  EXPECT_EQ(tried.size(), files::openFilesMayBeReplaced() ? 24u : 12u);
  // Each user call tells whether the window took the action.
  for (const Tried& t : tried) EXPECT_FALSE(t.taken) << t.what;
  EXPECT_EQ(backend_.boxes(), std::vector<Box>{kDoneBox});
  std::string patched = image_;
  // The low byte is 00 in both codes, so going from 0x0800 to 0x1000 changes only byte 5.
  patched[5] = '\x10';
  EXPECT_EQ(readFile("fw.nb0"), patched);
  EXPECT_EQ(readFile("other.nb0"), image_);
  EXPECT_EQ(f.workflow(), before);
  EXPECT_EQ(f.Edit1->Text(), (dir_ / "fw.nb0").string());
  // A tick that got through would have had a checksum file written.
  EXPECT_FALSE(fs::exists("fw_nb0.crc"));
}

TEST_F(FormTest, EveryControlHasAnAccessibleNameAndDescription) {
  TForm1& f = create();
  // Goes through whatever the form holds, so a control added later without these texts fails here.
  for (const TControl* control : f.Controls()) {
    SCOPED_TRACE(control->Name);
    EXPECT_FALSE(control->AccessibleName.empty());
    EXPECT_FALSE(control->AccessibleDescription.empty());
  }
  // The list, the size chooser and the path field show no caption: their
  // names say what they hold, never what they show.
  EXPECT_EQ(f.ListBox1->AccessibleName, "Тип прошивки");
  EXPECT_EQ(f.ComboBox1->AccessibleName, "Размер пула");
  EXPECT_EQ(f.Edit1->AccessibleName, "Файл прошивки");
  // The form sets no accessible name for its buttons; they are expected to go by their captions.
  EXPECT_EQ(f.Button2->AccessibleName, f.Button2->Caption);
}

TEST_F(FormTest, ExitClosesTheWindow) {
  // Exit is tried with an image loaded and a patch possible: it closes without asking.
  TForm1& f = readyToPatch();
  f.Button3->userClick();
  EXPECT_TRUE(f.closed());
}

}  // namespace
