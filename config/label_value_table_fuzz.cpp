// Fuzz target for the configuration loader: any bytes as a whole file, fed
// to the same streaming reader that loads the real files.
//
// Checks that the loader keeps as many labels as values, fails only with its
// documented messages, and agrees entry for entry with a second, independent
// reading of the file format below, written from the format's rules rather
// than from the loader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure_text.h"
#include "config/label_value_table.h"

namespace {

const std::string kFormatError = "Неправильный формат файла fwtypes.cfg";

struct Reading {
  std::vector<std::string> labels;
  std::vector<std::uint32_t> values;
  std::optional<std::string> error;
  bool operator==(const Reading&) const = default;
};

// The number rules, the other way round: classify the whole text first, then
// convert with the C library.
std::optional<std::uint32_t> referenceNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string rest = text.substr(i);
  std::string digits;
  int base = 10;
  bool negative = false;
  if (rest.rfind("0x", 0) == 0 || rest.rfind("0X", 0) == 0) {
    digits = rest.substr(2), base = 16;
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    digits = rest.substr(1), base = 16;
  } else if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    digits = rest.substr(1);
  } else {
    digits = rest;
  }
  if (digits.empty()) return std::nullopt;
  const std::string allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
  if (base == 16) return static_cast<std::uint32_t>(value);
  if (value > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  return static_cast<std::uint32_t>(negative ? 0 - value : value);
}

// The file rules, byte by byte: lines end at LF (a CR right before it is part
// of the break), the text ends at Ctrl-Z, and the text always has one more
// line than it has breaks.
Reading referenceRead(const std::string& bytes) {
  Reading out;
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += bytes[i];
    }
  }
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    if (line.size() > 99) {
      out.error = "Строка " + std::to_string(n + 1) + " файла fwtypes.cfg длиннее 99 байт";
      return out;
    }
    if (std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    std::size_t arrow = std::string::npos;
    for (std::size_t k = 0; k + 4 <= line.size(); ++k) {
      if (line.compare(k, 4, " -> ") == 0) {
        arrow = k;
        break;
      }
    }
    if (arrow == std::string::npos) {
      out.error = kFormatError;
      return out;
    }
    const std::string number = line.substr(arrow + 4);
    std::optional<std::uint32_t> value = referenceNumber(number);
    if (!value) {
      out.error = "'" + number + "' is not a valid integer value";
      return out;
    }
    out.labels.push_back(line.substr(0, arrow));
    out.values.push_back(*value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Reading loaded;
  LabelValueTable table;
  // The loader reads a file in pieces; the input's own bytes choose where
  // it is cut, so that every line can be split at every place.
  TableReader reader(
      "fwtypes.cfg", [&](const std::string& label) { loaded.labels.push_back(label); }, table);
  for (std::size_t at = 0, k = 0; at < size; ++k) {
    const std::size_t piece = 1 + data[k % size] % 37;
    if (!reader.feed(std::string_view(bytes).substr(at, piece))) break;
    at += piece;
  }
  reader.finish();
  if (reader.failure()) loaded.error = text::configFailure(*reader.failure());
  loaded.values = table.values();

  const Reading expected = referenceRead(bytes);
  if (loaded.labels.size() != loaded.values.size() || !(loaded == expected)) {
    std::cerr << "loader and reference disagree: " << loaded.labels.size() << " labels, "
              << loaded.values.size() << " values, error '" << loaded.error.value_or("") << "'; "
              << "reference " << expected.values.size() << " entries, error '"
              << expected.error.value_or("") << "'\n";
    std::abort();
  }
  return 0;
}
