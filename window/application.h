// The application object: title, main form, event loop, message boxes and
// the display of exceptions that escape an event handler.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "window/backend.h"
#include "window/controls.h"

class TApplication : public FormHost {
 public:
  // `executablePath` gives the default title.
  TApplication(Backend& backend, const std::string& executablePath);
  ~TApplication() override;

  std::string Title;

  void Initialize() {}
  // Allocates the form, points `ref` at it, then runs its create event. An
  // exception from the constructor leaves `ref` null and propagates; one from
  // the create event is shown and creation goes on. The first form created
  // becomes the main form.
  template <class T>
  void CreateForm(T*& ref) {
    ref = nullptr;
    auto form = std::make_unique<T>();
    ref = form.get();
    adoptForm(std::move(form));
  }
  // Shows the main form and dispatches events until it is closed.
  void Run();

  // A modal box with the given text, caption and kind; one OK button.
  void MessageBox(const std::string& text, const std::string& caption, BoxKind kind);
  // The exception box: the message with a full stop where it ends in a
  // character above ".", under the application title.
  void ShowException(const std::string& message);
  // Shows whatever `error` holds: an Exception's message, an empty box for
  // anything else.
  void HandleException(std::exception_ptr error);
  // Runs an event handler at the event-dispatch boundary: nothing it throws
  // gets further than the exception box.
  void dispatch(const std::function<void()>& handler) override;
  bool handlingEvent() const override { return handling_ > 0; }

  Backend& backend() override { return backend_; }
  TForm* MainForm() const { return mainForm_.get(); }
  // A form was closed; the main form's closing ends Run().
  void formClosed(TForm& form) override;

 private:
  void adoptForm(std::unique_ptr<TForm> form);

  Backend& backend_;
  std::unique_ptr<TForm> mainForm_;
  int handling_ = 0;  // handlers running, one inside another's box
};

// The one application object, set while a TApplication exists.
extern TApplication* Application;

// The file name without its folder and without everything from its first
// ".", every character after the first in lower case: "VELMORA-Tool.exe"
// in any folder gives "Velmora-tool", "velmora" gives "velmora".
std::string defaultTitle(const std::string& executablePath);

// Shows a wait cursor for as long as it lives; nested ones share one.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  static int depth_;
};
