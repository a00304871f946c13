// A backend with no window, for tests and the scripted driver.
//
// Implements: the event loop as a series of steps given by the caller, every
// message box recorded (and answered OK at once), the open-file dialog
// answered from a queue (a refusal reported through onRefused).
// Leaves out: drawing, focus and tab order; the busy cursor is only counted.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/backend.h"

class HeadlessBackend : public Backend {
 public:
  struct Box {
    BoxKind kind;
    std::string caption;
    std::string text;
    bool operator==(const Box&) const = default;
  };

  // One turn of the event loop: performs the next user action. False when
  // there are no more, which closes the window as its close button would.
  using Step = std::function<bool(TForm& form)>;
  void setStep(Step step) { step_ = std::move(step); }

  // Called for every box and every refused dialog answer as it happens.
  std::function<void(const Box&)> onBox;
  std::function<void(const std::string& path, const std::string& reason)> onRefused;

  // The next dialog returns `path` (made full against the current folder);
  // nothing means the user cancels. With no answer queued it is cancelled.
  void answerDialog(std::optional<std::string> path) { answers_.push_back(std::move(path)); }

  const std::vector<Box>& boxes() const { return boxes_; }
  void clearBoxes() { boxes_.clear(); }
  bool windowCreated() const { return windowCreated_; }
  int busyCount() const { return busyCount_; }

  // Recorded in boxes() and passed to onBox.
  void showMessageBox(const std::string& text, const std::string& caption, BoxKind kind) override;
  // Counted in busyCount().
  void setBusy(bool busy) override;
  // The next queued answer, made full against the current folder.
  std::optional<ChosenFile> chooseFile(const TOpenDialog& dialog, const std::string& startFile,
                                       int startFilter) override;
  // Passed to onRefused.
  void showRefusal(const TOpenDialog& dialog, const std::string& path,
                   const std::string& reason) override;
  // Window and loop: a flag and the caller's steps.
  void createWindow(TForm& form) override;
  void destroyWindow(TForm&) override {}
  void runEventLoop(TForm& form) override;
  void closeWindow(TForm& form) override;

 private:
  Step step_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<Box> boxes_;
  bool windowCreated_ = false;
  bool running_ = false;
  int busyCount_ = 0;
};
