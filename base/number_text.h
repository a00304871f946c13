// Numbers as the tool reads and writes them in text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A list index as the user types it: decimal digits only, no sign, no
// spaces; nothing for anything else or a number too large to hold.
std::optional<std::size_t> parseIndex(std::string_view text);

// `value` in capital hexadecimal digits, padded with zeros to `atLeast`
// digits and never cut: every digit of the value is shown.
std::string hexDigits(std::uint64_t value, int atLeast);

// Each byte as two small hexadecimal digits: "ab" gives "6162".
std::string hexBytes(std::string_view bytes);
