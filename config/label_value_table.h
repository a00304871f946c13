// The entries of one configuration file ("label -> number", one a line).
// The labels live in the list control that shows them; the table keeps the
// values, so that position i of the one belongs to position i of the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

class LabelValueTable {
 public:
  std::size_t size() const { return values_.size(); }
  std::uint32_t value(std::size_t i) const { return values_.at(i); }
  const std::vector<std::uint32_t>& values() const { return values_; }
  void append(std::uint32_t value) { values_.push_back(value); }

 private:
  std::vector<std::uint32_t> values_;
};

// Receives each label as it is loaded, byte for byte.
using LabelSink = std::function<void(const std::string& label)>;

// The longest line a configuration file may have, line break not counted.
inline constexpr std::size_t kMaxLineLength = 99;

// Parses a number text: leading spaces, then a signed decimal or a "$", "x",
// "X", "0x" or "0X" hexadecimal number, nothing after the last digit.
// Negative numbers wrap to their 32-bit two's complement. Nothing on error.
std::optional<std::uint32_t> parseNumber(std::string_view text);

// Reads a configuration file's bytes in pieces of any size, adding each
// entry to `addLabel` and `table` as soon as its line is complete, and
// failing as soon as a line is known to be bad: memory is bounded by one
// line, whatever the file's size. The lines before the failing one stay
// added.
class TableReader {
 public:
  TableReader(std::string_view fileName, const LabelSink& addLabel, LabelValueTable& table);

  // Takes the next bytes of the file. False once nothing after them counts:
  // the text has ended (at a Ctrl-Z byte) or a line has failed.
  bool feed(std::string_view bytes);
  // Takes the last line: the file has ended.
  void finish();
  // Why the file is refused, once a line has failed: a line without " -> ",
  // a number that does not parse, or a line over kMaxLineLength bytes.
  const std::optional<ConfigFailure>& failure() const { return failure_; }

 private:
  void takeLine(std::string_view line);
  void fail(ConfigError kind, std::size_t line, std::string numberText = {});

  std::string fileName_;
  LabelSink addLabel_;
  LabelValueTable& table_;
  std::string line_;
  std::size_t lineNumber_ = 0;
  bool ended_ = false;
  std::optional<ConfigFailure> failure_;
};

// Loads the whole text of a file at once, as TableReader does.
std::optional<ConfigFailure> parseTable(std::string_view text, std::string_view fileName,
                                        const LabelSink& addLabel, LabelValueTable& table);

// Reads the file piece by piece and loads it as TableReader does, or fails
// with Unreadable when it cannot be opened (a folder, a device or a pipe is
// never opened) or read.
std::optional<ConfigFailure> loadTable(const std::filesystem::path& fileName,
                                       const LabelSink& addLabel, LabelValueTable& table);
