// An icon as files, made at build time by velmora-make-icon: a Windows .ico
// (for the executable's resources, app/velmora.ico) and a PNG (for the
// desktop's icon theme). Both keep the 16-colour pixels exactly; a scaled
// image repeats each pixel.
#pragma once

#include <string>
#include <vector>

#include "window/controls.h"

// The bytes of an .ico file that holds each image as a 4-bit bitmap, every
// pixel opaque, in the order given.
std::string icoFile(const std::vector<IconImage>& images);
std::string icoFile(const TIcon& icon);

// The bytes of a PNG file of one image: 8-bit RGB, stored without
// compression, so that no compression library is needed and the file is the
// same on every build.
std::string pngFile(const IconImage& image);
