// Velmora on the desktop: the tool in a Qt window.
#include "app/startup.h"
#include "window/qt/qt_backend.h"

int main(int argc, char** argv) {
  QtBackend backend(argc, argv);
  return runVelmora(backend, argv[0]);
}
