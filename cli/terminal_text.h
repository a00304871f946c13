// Text as it reaches a terminal: nothing in a file name or a label may
// drive it, and the progress line fits its width.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace cli {

// `text` as it may reach a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 as \xNN, everything else as it is.
std::string forTerminal(std::string_view text);

// Columns a UTF-8 text takes on a terminal: one a character.
std::size_t columnsOf(std::string_view text);
// `text` in at most `columns` columns, cut in the middle with "…".
std::string shortened(std::string_view text, std::size_t columns);

// One line for the user on standard error, never a control character or
// an invalid byte raw: an ESC in a file name must not drive the terminal.
void say(std::ostream& err, const std::string& line);

// The line that shows how far the copy of one image has got: only once it
// has taken half a second, redrawn at most ten times a second, wiped when
// the image is done. It never reaches the terminal's last column (a line
// that wraps is no longer redrawn in place), and a window made narrower
// meanwhile is met on the next redraw.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, const std::string& image, std::function<std::size_t()> columns);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::uint64_t copied, std::uint64_t length);

 private:
  using Clock = std::chrono::steady_clock;
  // Columns a line may take: all but the last; 0 where the width is unknown.
  std::size_t usable() const;
  void wipe();

  std::ostream& err_;
  std::string image_;
  std::function<std::size_t()> columns_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  std::size_t drawnColumns_ = 0;
};

}  // namespace cli
