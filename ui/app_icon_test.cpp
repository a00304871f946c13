/*
 * Guards the icon art against drift: the .ico on disk must match, byte for byte, what icoFile
 * builds from kIcoSizes, and each theme size must come back in order, square and at its own size.
 */
#include "ui/app_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tools/icon_file.h"

TEST(AppIcon, TheWindowsResourceIsTheSameIcon) {
  std::ifstream in(VELMORA_SOURCE_DIR "/app/velmora.ico", std::ios::binary);
  ASSERT_TRUE(in) << "app/velmora.ico is missing";
  const std::string shipped((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(shipped == icoFile(appIconImages(kIcoSizes)))
      << "app/velmora.ico is out of date: build/velmora-make-icon app/velmora.ico";
}

TEST(AppIcon, EveryThemeSizeIsDrawnOrScaledByAWholeFactor) {
  const std::vector<IconImage> images = appIconImages(kThemeSizes);
  // Stops the test on a mismatch, since the loop pairs both lists by index and a left-out size
  // would shift the later pairs.
  ASSERT_EQ(images.size(), kThemeSizes.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(kThemeSizes[i]);
    EXPECT_EQ(images[i].size(), kThemeSizes[i]);
    EXPECT_EQ(images[i].icon->Width, images[i].icon->Height);
    // Drawn art at 16, 24 and 48; 32 and its whole multiples, the window's own.
    if (kThemeSizes[i] % 32 == 0) {
      EXPECT_EQ(images[i].icon, &kAppIcon);
    }
  }
}
