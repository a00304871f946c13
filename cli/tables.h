// The two tables as velmora-cli uses them: loaded from the configuration
// folder, an entry chosen by index or label, a size found by its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "image/stored_code.h"

namespace cli {

struct Entry {
  std::size_t index;
  std::string label;  // the file's bytes
  std::uint32_t value;
};

struct Tables {
  std::vector<Entry> types, sizes;

  // The sizes' codes, in their order.
  std::vector<std::uint32_t> sizeCodes() const;
  // The size entry that `stored` found; none where it found none.
  const Entry* sizeFound(const StoredSize& stored) const;
};

// The two tables from `dir` (empty: the current folder), loaded as the
// window loads them; a failure is said on `err`, and nothing more is done.
std::optional<Tables> loadTables(const std::string& dir, std::ostream& err);

// The entry a choice names, or the usage error that lists the choices.
// `what` names the list, `option` the option that chose.
std::variant<Entry, std::string> resolve(const Choice& choice, const std::vector<Entry>& entries,
                                         const char* what, const char* option);

// "0x" and `digits` hexadecimal digits.
std::string hex(std::uint32_t value, int digits);
// A label in a tab-separated line: a tab or another control character in
// it would end its column or drive the terminal.
std::string cell(const std::string& label);

}  // namespace cli
