// The Qt 6 Widgets backend: the real window on Linux desktops.
//
// Implements: the form as a fixed-size top-level window with its controls at
// their positions (96-dpi pixels, scaled by Qt on other screens), tab order,
// font and icon; the list box's click event for every user selection by mouse
// or keyboard; the size chooser's completion as typed; the three message
// boxes, application-modal; Qt's own open-file dialog with the filters, the
// last file and filter remembered, and the tool's refusals; a wait cursor.
// Leaves out: anything the form does not use (menus, hints, resizing).
#pragma once

#include <memory>

#include "window/backend.h"

class QtBackend : public Backend {
 public:
  // Starts the Qt application; argc and argv must outlive the backend.
  QtBackend(int& argc, char** argv);
  ~QtBackend() override;

  void createWindow(TForm& form) override;
  void runEventLoop(TForm& form) override;
  void closeWindow(TForm& form) override;
  void destroyWindow(TForm& form) override;
  void showMessageBox(const std::string& text, const std::string& caption, BoxKind kind) override;
  std::optional<ChosenFile> chooseFile(const TOpenDialog& dialog, const std::string& startFile,
                                       int startFilter) override;
  void showRefusal(const TOpenDialog& dialog, const std::string& path,
                   const std::string& reason) override;
  void setBusy(bool busy) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
