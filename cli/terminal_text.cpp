/*
 * Makes text fit to print and draws a progress line that is rewritten in place. forTerminal
 * escapes first and the column counts come after, so the widths measured are those of the text
 * really shown. ProgressLine remembers how many columns it last drew, which lets the next redraw
 * or the final wipe cover what is left over.
 */
#include "cli/terminal_text.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "base/number_text.h"
#include "base/unicode.h"
#include "cli/cli_text.h"

namespace cli {

// A tab comes out as \x09, and U+0085, two bytes in UTF-8, as two escapes. The escapes are
// printable ASCII, so a second pass changes nothing.
std::string forTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8SequenceAt(text, i, code);
    // C0 controls, DEL, and C1 controls (U+0080 to U+009F) are escaped too,
    // each of their bytes; of what is not UTF-8, one byte at a time.
    const bool control = length > 0 && (code < 0x20 || (code >= 0x7F && code < 0xA0));
    if (length == 0 || control) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
        shown += "\\x" + hexBytes(text.substr(i + k, 1));
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    shown.append(text.substr(i, length));
    i += length;
  }
  return shown;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), thus one for each character.
std::size_t columnsOf(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string shortened(std::string_view text, std::size_t columns) {
  if (columnsOf(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  // Byte positions where each character starts.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // One column goes to the "…", and the start gets the odd one: ten letters a to j in 6 columns
  // keep 5, three in front and two behind, "abc…ij".
  const std::size_t keep = columns - 1;
  const std::size_t head = (keep + 1) / 2;
  const std::size_t tail = keep - head;
  std::string out(text.substr(0, starts[head]));
  out += "…";
  // With no tail, the index would be starts.size(), one past the end.
  if (tail) out += text.substr(starts[starts.size() - tail]);
  return out;
}

void say(std::ostream& err, const std::string& line) {
  err << forTerminal(line) << '\n';
}

ProgressLine::ProgressLine(std::ostream& err, const std::string& image,
                           std::function<std::size_t()> columns)
    : err_(err), image_(forTerminal(image)), columns_(std::move(columns)) {}

ProgressLine::~ProgressLine() {
  wipe();
}

void ProgressLine::update(std::uint64_t copied, std::uint64_t length) {
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // The half second also keeps the division by elapsed below away from zero.
  if (elapsed < 0.5 || now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  const int percent = length ? static_cast<int>(copied * 100 / length) : 100;
  // The mean since the start, in millions of bytes a second: 300,000,000 bytes after 2 seconds
  // give 150.
  const auto rate = static_cast<long long>(static_cast<double>(copied) / 1e6 / elapsed);
  const std::size_t room = usable();
  std::string line = text::cli::progress(image_, percent, rate);
  if (room && columnsOf(line) > room) {
    // What the line takes besides the name: with room for 79, a line of 90 and a name of 50, the
    // rest is 40 and the name gets 39.
    const std::size_t rest = columnsOf(line) - columnsOf(image_);
    line = text::cli::progress(shortened(image_, room > rest ? room - rest : 1), percent, rate);
    if (columnsOf(line) > room) line = shortened(line, room);
  }
  // Spaces over what the last line left, within the room.
  std::size_t shown = columnsOf(line);
  if (shown < drawnColumns_) {
    // The line is already no wider than the room, so this cannot go below zero.
    const std::size_t pad = std::min(drawnColumns_, room ? room : drawnColumns_) - shown;
    line.append(pad, ' ');
    shown += pad;
  }
  drawnColumns_ = shown;
  err_ << '\r' << line << std::flush;
}

std::size_t ProgressLine::usable() const {
  const std::size_t width = columns_ ? columns_() : 0;
  return width > 1 ? width - 1 : 0;
}

void ProgressLine::wipe() {
  if (!drawnColumns_) return;
  const std::size_t room = usable();
  const std::size_t blank = room ? std::min(room, drawnColumns_) : drawnColumns_;
  err_ << '\r' << std::string(blank, ' ') << '\r' << std::flush;
}

}  // namespace cli
