// The Win32 backend: the real window on Windows, with the system's own
// controls, message boxes and open-file dialog, wide-character calls only.
//
// Implements: the form as a fixed-size window (system menu and minimise box)
// with its controls at their 96-dpi positions scaled to the screen, tab
// order, font and icon; the list box's click event for every selection the
// user makes; the size chooser's completion as typed (the Win32 combo box
// has none); the three message boxes, modal for the application; the system
// open-file dialog with the filters, the last file and filter remembered, and
// the form's refusals; a wait cursor; accessible names (a hidden label before
// each list, combo box and edit control) and descriptions (the annotation
// service); files dropped onto the window (the system's drag and drop, and
// WM_DROPFILES), a drag that offers no copy let through to its drop and
// refused there.
// Leaves out: anything the form does not use (menus, hints, resizing).
#pragma once

#include <memory>
#include <string>

#include "window/backend.h"

class Win32Backend : public Backend {
 public:
  // `instance` holds the icon resource; `showCommand` is how the system asks
  // the first window to be shown.
  Win32Backend(void* instance, int showCommand);
  ~Win32Backend() override;

  // A window of class VelmoraForm and one system control per control, made
  // in tab order; a control's id is its place in the form.
  void createWindow(TForm& form) override;
  // IDC_WAIT, kept up through WM_SETCURSOR.
  void setBusy(bool busy) override;
  // MessageBoxW, owned by the window while it is shown.
  void showMessageBox(const std::string& text, const std::string& caption, BoxKind kind) override;
  // GetOpenFileNameW with a buffer for the longest path Windows allows.
  std::optional<ChosenFile> chooseFile(const TOpenDialog& dialog, const std::string& startFile,
                                       int startFilter) override;
  // A warning box over the window.
  void showRefusal(const TOpenDialog& dialog, const std::string& path,
                   const std::string& reason) override;
  // GetMessage with IsDialogMessage, so that Tab moves as in a dialog.
  void runEventLoop(TForm& form) override;
  void closeWindow(TForm& form) override;
  void destroyWindow(TForm& form) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The full path of the running program, however long.
std::wstring programPath();
