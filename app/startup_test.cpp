/*
 * Runs the whole tool through runVelmora on a headless backend and checks the message boxes, the
 * window and the event loop when configuration files are absent or malformed. The step callback
 * counts loop turns and ends the loop on the first, so zero turns means the start stopped before
 * the loop.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/scratch_folder.h"
#include "ui/Unit1.h"
#include "window/headless/headless_backend.h"

namespace fs = std::filesystem;

namespace {

class StartupTest : public testing::Test {
 protected:
  // These tables live outside the fixture, so their entries would otherwise carry over from one
  // test to the next.
  void SetUp() override {
    firmwareTypeTable = {};
    poolSizeTable = {};
  }

  // Runs the tool, closing its window at the first turn of the event loop.
  int run() {
    backend_.setStep([this](TForm&) {
      ++turns_;
      return false;
    });
    return runVelmora(backend_, "/opt/velmora/Velmora.exe");
  }

  HeadlessBackend backend_;
  int turns_ = 0;
  ScratchFolder scratch_{"velmora_startup_test"};
};

TEST_F(StartupTest, RefusesToStartWithoutBothFiles) {
  // A trailing slash makes the loop below create a folder, which must not pass for the file.
  const std::vector<std::vector<std::string>> present = {
      {}, {"fwtypes.cfg"}, {"ppsize.cfg"}, {"fwtypes.cfg", "ppsize.cfg/"}};
  for (const auto& files : present) {
    SCOPED_TRACE(testing::PrintToString(files));
    scratch_.reset();
    for (const std::string& name : files) {
      if (name.back() == '/')
        fs::create_directories(name);
      else
        std::ofstream(name) << "A -> 1";
    }
    // One backend serves all the cases, so boxes left from the previous one would break the count.
    backend_.clearBoxes();
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(backend_.boxes().size(), 1u);
    EXPECT_EQ(backend_.boxes()[0].kind, BoxKind::Exception);
    // The file check comes before the title is set, so the caption is still the executable's name.
    EXPECT_EQ(backend_.boxes()[0].caption, "Velmora");
    EXPECT_EQ(backend_.boxes()[0].text,
              "Файлы конфигурации ppsize.cfg и/или fwtypes.cfg не найдены.");
    EXPECT_FALSE(backend_.windowCreated());
    EXPECT_EQ(turns_, 0);
  }
}

TEST_F(StartupTest, ShowsTheWindowAfterAConfigurationError) {
  std::ofstream("fwtypes.cfg") << "A -> 1\n";
  std::ofstream("ppsize.cfg") << "S -> 1";
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(backend_.boxes().size(), 1u);
  EXPECT_EQ(backend_.boxes()[0].caption, "Velmora v0.2");
  EXPECT_EQ(backend_.boxes()[0].text, "Неправильный формат файла fwtypes.cfg.");
  EXPECT_TRUE(backend_.windowCreated());
  EXPECT_EQ(turns_, 1);
  EXPECT_EQ(Form1, nullptr);
}

}  // namespace
