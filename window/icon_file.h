// An icon as files: a Windows .ico (for the executable's resources,
// app/velmora.ico) and a PNG (for the desktop's icon theme). Both keep the
// 16-colour pixels exactly; a scaled image repeats each pixel.
#pragma once

#include <string>
#include <vector>

#include "window/controls.h"

// One image of an icon: `icon` with each pixel repeated `scale` times in
// both directions.
struct IconImage {
  const TIcon* icon;
  int scale = 1;
  int size() const { return icon->Width * scale; }
};

// The bytes of an .ico file that holds each image as a 4-bit bitmap, every
// pixel opaque, in the order given.
std::string icoFile(const std::vector<IconImage>& images);
std::string icoFile(const TIcon& icon);

// The bytes of a PNG file of one image: 8-bit RGB, stored without
// compression, so that no compression library is needed and the file is the
// same on every build.
std::string pngFile(const IconImage& image);
