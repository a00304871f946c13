// Velmora on the desktop: the tool in a Qt window.
#include "app/startup.h"
#include "ui/form_text.h"
#include "window/qt/qt_backend.h"

// The command line is ignored, Qt's own options too.
int main(int, char** argv) {
  QtBackend backend(argv[0], text::kLocale);
  return runVelmora(backend, argv[0]);
}
