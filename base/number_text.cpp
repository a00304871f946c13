/*
 * Reads list indexes strictly and writes numbers and bytes in hexadecimal.
 */
#include "base/number_text.h"

#include <charconv>

std::optional<std::size_t> parseIndex(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 and only the end
  // check refuses it. "007" is accepted as 7.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string hexDigits(std::uint64_t value, int atLeast) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Takes the lowest digit first and inserts at the front: 0x1A3 with atLeast 8 gives "000001A3".
  // Zero with atLeast 0 gives an empty text.
  for (; value != 0 || static_cast<int>(text.size()) < atLeast; value >>= 4)
    text.insert(text.begin(), kDigits[value & 0xF]);
  return text;
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A negative char would index outside the table.
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}
