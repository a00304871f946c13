/*
 * Owns the main form and stands between forms and the Backend: creating, running and closing go
 * through here, and dispatch() turns what a handler throws into a message box. A form must be
 * adopted before Run(), which otherwise returns at once. BusyCursor reaches the backend through
 * the global Application pointer.
 */
#include "window/application.h"

#include <cctype>
#include <utility>

#include "base/display_text.h"
#include "base/exception.h"

TApplication* Application = nullptr;

TApplication::TApplication(Backend& backend, const std::string& executablePath)
    : Title(defaultTitle(executablePath)), backend_(backend) {
  Application = this;
}

TApplication::~TApplication() {
  // The backend needs the form alive here, so the reset comes after. Once Run() has finished,
  // mainForm_ is null and this is skipped.
  if (mainForm_) backend_.destroyWindow(*mainForm_);
  mainForm_.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::adoptForm(std::unique_ptr<TForm> form) {
  TForm& created = *form;
  created.attachHost(this);
  if (!mainForm_) mainForm_ = std::move(form);
  // The create event's failure is shown and the window is made all the same,
  // with whatever the event did before it failed.
  if (created.OnCreate) dispatch([&] { created.OnCreate(&created); });
  backend_.createWindow(created);
}

void TApplication::Run() {
  if (!mainForm_) return;
  // The create event may already have closed the form; the loop is then skipped, but its window is
  // still destroyed.
  if (!mainForm_->closed()) backend_.runEventLoop(*mainForm_);
  backend_.destroyWindow(*mainForm_);
  mainForm_.reset();
}

void TApplication::formClosed(TForm& form) {
  backend_.closeWindow(form);
}

void TApplication::MessageBox(const std::string& text, const std::string& caption, BoxKind kind) {
  backend_.showMessageBox(text, caption, kind);
}

void TApplication::ShowException(const std::string& message) {
  backend_.showMessageBox(withFullStop(message), Title, BoxKind::Exception);
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const Exception& e) {
    ShowException(e.Message);
  } catch (...) {
    ShowException("");
  }
}

void TApplication::dispatch(const std::function<void()>& handler) {
  // Declared outside the try, so the count still includes this handler while HandleException shows
  // its box, and drops on every way out.
  struct Running {
    int& count;
    explicit Running(int& c) : count(c) { ++count; }
    ~Running() { --count; }
  } running(handling_);
  try {
    handler();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

std::string defaultTitle(const std::string& executablePath) {
  std::size_t slash = executablePath.find_last_of("/\\");
  std::string name = executablePath.substr(slash == std::string::npos ? 0 : slash + 1);
  // Without a dot, find gives npos and substr keeps the whole name.
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i)
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return name;
}

int BusyCursor::depth_ = 0;

BusyCursor::BusyCursor() {
  // Only the outermost cursor acts: with two nested, 0 to 1 turns busy on, and 1 to 0 turns it
  // off.
  if (depth_++ == 0 && Application) Application->backend().setBusy(true);
}

BusyCursor::~BusyCursor() {
  if (--depth_ == 0 && Application) Application->backend().setBusy(false);
}
