#include "window/headless/headless_backend.h"

#include <filesystem>

#include "base/path_text.h"
#include "window/controls.h"
#include "window/file_check.h"

void HeadlessBackend::createWindow(TForm&) {
  windowCreated_ = true;
}

void HeadlessBackend::runEventLoop(TForm& form) {
  running_ = true;
  while (running_ && !form.closed()) {
    if (!step_ || !step_(form)) form.Close();
  }
}

void HeadlessBackend::closeWindow(TForm&) {
  running_ = false;
}

void HeadlessBackend::showMessageBox(const std::string& text, const std::string& caption,
                                     BoxKind kind) {
  boxes_.push_back({kind, caption, text});
  if (onBox) onBox(boxes_.back());
}

bool HeadlessBackend::runOpenDialog(TOpenDialog& dialog) {
  if (answers_.empty()) return false;
  std::optional<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  if (!answer) return false;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(pathFromText(*answer), ec);
  const std::string path = ec ? *answer : textFromPath(full);
  if (std::optional<std::string> reason = openDialogRefusal(path)) {
    if (onRefused) onRefused(path, *reason);
    return false;
  }
  dialog.FileName = path;
  return true;
}

void HeadlessBackend::setBusy(bool busy) {
  if (busy) ++busyCount_;
}
