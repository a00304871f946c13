#include "config/label_value_table.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "base/exception.h"

namespace {

constexpr std::string_view kSeparator = " -> ";
constexpr char kEndOfText = '\x1A';  // Ctrl-Z: the text ends before it

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> parseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  // A negative number keeps its bits: -1 is stored as 4294967295.
  return static_cast<std::uint32_t>(negative ? (std::uint64_t{1} << 32) - value : value);
}

}  // namespace

std::optional<std::uint32_t> parseNumber(std::string_view text) {
  std::size_t blanks = text.find_first_not_of(' ');
  if (blanks == std::string_view::npos) return std::nullopt;
  text.remove_prefix(blanks);
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return parseHex(text.substr(1));
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parseHex(text.substr(2));
  return parseDecimal(text);
}

void parseTable(std::string_view text, std::string_view fileName, const LabelSink& addLabel,
                LabelValueTable& table, const std::string& formatError) {
  text = text.substr(0, text.find(kEndOfText));
  // Every line break opens one more line, so a text that ends with a break
  // (or is empty) ends with an empty line, which fails as a format error.
  std::size_t lineNumber = 0;
  for (std::size_t start = 0;;) {
    ++lineNumber;
    std::size_t lf = text.find('\n', start);
    bool last = lf == std::string_view::npos;
    std::string_view line = text.substr(start, last ? text.size() - start : lf - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.size() > kMaxLineLength) {
      throw Exception("Строка " + std::to_string(lineNumber) + " файла " + std::string(fileName) +
                      " длиннее " + std::to_string(kMaxLineLength) + " символов");
    }
    line = line.substr(0, line.find('\0'));
    std::size_t sep = line.find(kSeparator);
    if (sep == std::string_view::npos) throw Exception(formatError);
    std::string_view numberText = line.substr(sep + kSeparator.size());
    std::optional<std::uint32_t> value = parseNumber(numberText);
    if (!value) {
      throw Exception("'" + std::string(numberText) + "' is not a valid integer value");
    }
    addLabel(std::string(line.substr(0, sep)));
    table.append(*value);

    if (last) break;
    start = lf + 1;
  }
}

void loadTable(const std::filesystem::path& fileName, const LabelSink& addLabel,
               LabelValueTable& table, const std::string& formatError) {
  const std::string name = fileName.filename().string();
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // A folder opens on some systems but cannot be read; both are the same
  // failure to the user.
  if (!in || in.bad() || std::filesystem::is_directory(fileName)) {
    throw Exception("Не удалось прочитать файл " + name +
                    ": файл есть, но открыть его не получилось");
  }
  parseTable(bytes.str(), name, addLabel, table, formatError);
}
