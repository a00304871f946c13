// What a backend of the window library provides: a real window for a form,
// its event loop, the message boxes, the open-file dialog and a busy cursor.
// Implementations: headless/ (scripted, for tests), qt/ (Qt 6 Widgets) and
// win32/ (the system's own controls on Windows).
#pragma once

#include <string>

class TForm;
class TOpenDialog;

enum class BoxKind { Error, Information, Exception };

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
  // Runs the open-file dialog from dialog.FileName and dialog.FilterIndex;
  // true when a file the dialog accepts was chosen, left in those fields.
  virtual bool runOpenDialog(TOpenDialog& dialog) = 0;
  // A wait cursor over the application while `busy`.
  virtual void setBusy(bool busy) = 0;
};
