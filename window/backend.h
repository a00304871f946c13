// What a backend of the window library provides: a real window for a form,
// its event loop, the message boxes, the open-file dialog and a busy cursor.
// Implementations: headless/ (scripted, for tests), qt/ (Qt 6 Widgets) and
// win32/ (the system's own controls on Windows).
#pragma once

#include <optional>
#include <string>

class TForm;
class TOpenDialog;

enum class BoxKind { Error, Information, Exception };

// A file the user chose in the open dialog, and the filter shown then.
struct ChosenFile {
  std::string path;  // full
  int filterIndex = 1;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Builds the window of a form whose controls all exist; called once, after
  // the form's create event.
  virtual void createWindow(TForm& form) = 0;
  // Shows the window and dispatches user input until the form is closed.
  virtual void runEventLoop(TForm& form) = 0;
  // The form was closed: the event loop is to end.
  virtual void closeWindow(TForm& form) = 0;
  // The form is about to go: its window must not outlive it.
  virtual void destroyWindow(TForm& form) = 0;
  // A modal box with one OK button over every window of the application.
  // Texts are given as the tool holds them; see displayText().
  virtual void showMessageBox(const std::string& text, const std::string& caption,
                              BoxKind kind) = 0;
  // Runs the open-file dialog once, with its title and filters, starting
  // from `startFile` and filter `startFilter`; nothing when it is cancelled.
  // TOpenDialog decides whether the file may be taken.
  virtual std::optional<ChosenFile> chooseFile(const TOpenDialog& dialog,
                                               const std::string& startFile, int startFilter) = 0;
  // Tells the user why the file chosen in `dialog` was refused.
  virtual void showRefusal(const TOpenDialog& dialog, const std::string& path,
                           const std::string& reason) = 0;
  // A wait cursor over the application from setBusy(true) to setBusy(false),
  // which BusyCursor calls once each, however deeply it nests.
  virtual void setBusy(bool busy) = 0;
};
