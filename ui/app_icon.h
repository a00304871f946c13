// The application icon: 32 x 32 pixels in 16 colours.
#pragma once

#include "window/controls.h"

extern const TIcon kAppIcon;
