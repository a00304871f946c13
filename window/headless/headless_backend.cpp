/*
 * Stands in for a real window by running caller-supplied steps, recording boxes and answering the
 * file dialog from a queue.
 */
#include "window/headless/headless_backend.h"

#include <filesystem>

#include "base/path_text.h"
#include "window/controls.h"

void HeadlessBackend::createWindow(TForm&) {
  windowCreated_ = true;
}

void HeadlessBackend::runEventLoop(TForm& form) {
  running_ = true;
  while (running_ && !form.closed()) {
    // A missing step counts as a finished one, so the loop cannot spin with nothing to do.
    if (!step_ || !step_(form)) form.Close();
  }
}

void HeadlessBackend::closeWindow(TForm&) {
  running_ = false;
}

void HeadlessBackend::showMessageBox(const std::string& text, const std::string& caption,
                                     BoxKind kind) {
  boxes_.push_back({kind, caption, text});
  // The box is recorded first, so the handler already finds it in boxes(); its reference lasts
  // only until boxes_ next changes.
  if (onBox) onBox(boxes_.back());
}

std::optional<ChosenFile> HeadlessBackend::chooseFile(const TOpenDialog&, const std::string&,
                                                      int startFilter) {
  if (answers_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  // A queued empty answer is used up too, so it cancels just one dialog.
  if (!answer) return std::nullopt;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(pathFromText(*answer), ec);
  // If the full path cannot be made, the answer is returned as queued.
  return ChosenFile{ec ? *answer : textFromPath(full), startFilter};
}

void HeadlessBackend::showRefusal(const TOpenDialog&, const std::string& path,
                                  const std::string& reason) {
  if (onRefused) onRefused(path, reason);
}

void HeadlessBackend::setBusy(bool busy) {
  if (busy) ++busyCount_;
}
