// The application icon in 16 colours: the window's own at 32 x 32 pixels,
// and the same picture for the desktop and the Windows resource at every
// size they ask for.
#pragma once

#include <vector>

#include "window/controls.h"

extern const TIcon kAppIcon;
extern const TIcon kAppIcon16;
extern const TIcon kAppIcon24;
extern const TIcon kAppIcon48;

// The sizes the Windows resource carries, and those the desktop's icon
// theme gets.
inline const std::vector<int> kIcoSizes = {16, 24, 32, 48, 256};
inline const std::vector<int> kThemeSizes = {16, 24, 32, 48, 64, 128, 256};

// The picture at each of `sizes`: drawn for 16, 24 and 48, the 32-pixel art
// scaled by a whole factor for 32, 64, 128 and 256. A size that is neither
// is left out.
std::vector<IconImage> appIconImages(const std::vector<int>& sizes);
