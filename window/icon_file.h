// An icon as a Windows .ico file: one 32 × 32 image with 16 colours, for the
// Windows executable's resources (app/velmora.ico is made with this).
#pragma once

#include <string>

#include "window/controls.h"

// The bytes of an .ico file that holds `icon`, every pixel opaque.
std::string icoFile(const TIcon& icon);
