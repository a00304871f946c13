// The Qt 6 Widgets backend: the real window on Linux desktops.
//
// Implements: the form as a fixed-size top-level window with its controls at
// their positions (96-dpi pixels, scaled by Qt on other screens), tab order,
// font and icon; the list box's click event for every user selection by mouse
// or keyboard; the size chooser's completion as typed; the three message
// boxes, application-modal; Qt's own open-file dialog with the filters, the
// last file and filter remembered, and the form's refusals; a wait cursor;
// accessible names and descriptions; files dropped onto the window; Qt's own
// texts in Russian.
// Leaves out: anything the form does not use (menus, hints, resizing).
#pragma once

#include <memory>
#include <string>

#include "window/backend.h"

// Whether Qt has a display to show a window on: a desktop's (DISPLAY,
// WAYLAND_DISPLAY) or a platform named by QT_QPA_PLATFORM. Without one,
// starting Qt would abort the program; asked before it starts.
bool qtHasDisplay();

class QtBackend : public Backend {
 public:
  // Starts the Qt application under `programName`. The tool ignores its
  // command line, so Qt gets none either: no -reverse, -platform or -style
  // can change the window (tests choose a platform with QT_QPA_PLATFORM).
  // Qt's own texts are in `locale` ("ru_RU"), the language of the form's.
  QtBackend(const std::string& programName, const std::string& locale);
  ~QtBackend() override;

  // A fixed-size QWidget with one widget per control, chained in tab order.
  void createWindow(TForm& form) override;
  // Centres the window on the primary screen and runs QApplication::exec().
  void runEventLoop(TForm& form) override;
  void closeWindow(TForm& form) override;
  void destroyWindow(TForm& form) override;
  // A QMessageBox of plain text, application-modal.
  void showMessageBox(const std::string& text, const std::string& caption, BoxKind kind) override;
  // Qt's own QFileDialog (never the desktop's), so that it looks the same
  // everywhere and can be tested.
  std::optional<ChosenFile> chooseFile(const TOpenDialog& dialog, const std::string& startFile,
                                       int startFilter) override;
  // QMessageBox::warning over the window.
  void showRefusal(const TOpenDialog& dialog, const std::string& path,
                   const std::string& reason) override;
  // An override cursor, shown before the work starts.
  void setBusy(bool busy) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
