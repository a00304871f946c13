#include "ui/app_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "window/icon_file.h"

TEST(AppIcon, TheWindowsResourceIsTheSameIcon) {
  std::ifstream in(VELMORA_SOURCE_DIR "/app/velmora.ico", std::ios::binary);
  ASSERT_TRUE(in) << "app/velmora.ico is missing";
  const std::string shipped((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(shipped == icoFile(kAppIcon))
      << "app/velmora.ico is out of date: build/velmora-make-icon app/velmora.ico";
}
