// Velmora on the desktop: the tool in a Qt window.
#include <cstdio>

#include "app/startup.h"
#include "ui/form_text.h"
#include "window/qt/qt_backend.h"

// The command line is ignored, Qt's own options too.
int main(int, char** argv) {
  // Started from a terminal without a display (ssh, a console), Qt would
  // abort: the tool says so where it can be read, before Qt starts, and
  // ends as it ends on every path.
  if (!qtHasDisplay()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], text::kNoDisplay);
    return 0;
  }
  QtBackend backend(argv[0], text::kLocale);
  return runVelmora(backend, argv[0]);
}
