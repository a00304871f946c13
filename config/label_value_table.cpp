/*
 * Parses lines of the form "label -> number" into a label callback and a table of values. Bytes
 * come in pieces of any size through feed, which joins them into lines for takeLine; finish must
 * follow, since it takes the last line, the one without a break. The first failure is kept and
 * stops the reader. parseTable feeds a whole text at once, loadTable a file piece by piece.
 */
#include "config/label_value_table.h"

#include <limits>
#include <vector>

#include "files/file.h"

namespace {

// The blanks belong to it: "A->5" has no separator and is a format error.
constexpr std::string_view kSeparator = " -> ";
constexpr char kEndOfText = '\x1A';  // Ctrl-Z: the text ends before it
// Only the size of one read; a line may span several.
constexpr std::size_t kReadSize = 64 * 1024;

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
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // FFFFFFFF passes, 100000000 does not, and leading zeros do no harm.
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
  // The range of a signed 32-bit number, whose negative side reaches one further: -2147483648 is
  // taken, +2147483648 refused.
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

// Leading spaces are skipped, but trailing ones are refused as bad digits. "$1F", "x1F" and "0x1F"
// all give 31, while "010" has no hexadecimal prefix and gives 10. A prefix with no digits after
// it is no number.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
  std::size_t blanks = text.find_first_not_of(' ');
  if (blanks == std::string_view::npos) return std::nullopt;
  text.remove_prefix(blanks);
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return parseHex(text.substr(1));
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parseHex(text.substr(2));
  return parseDecimal(text);
}

TableReader::TableReader(std::string_view fileName, const LabelSink& addLabel,
                         LabelValueTable& table)
    : fileName_(fileName), addLabel_(addLabel), table_(table) {}

// Returns whether more bytes are wanted: false after a failure or once Ctrl-Z has ended the text.
bool TableReader::feed(std::string_view bytes) {
  if (ended_ || failure_) return false;
  if (std::size_t end = bytes.find(kEndOfText); end != std::string_view::npos) {
    bytes = bytes.substr(0, end);
    ended_ = true;
  }
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lf);
    // A line may end in a CR that belongs to its break; a line longer than
    // that is too long whatever follows, and is refused before it is kept.
    if (line_.size() + part.size() > kMaxLineLength + 1) {
      // takeLine has not counted this line yet, hence the + 1.
      fail(ConfigError::LineTooLong, lineNumber_ + 1);
      return false;
    }
    line_.append(part);
    // The line goes on in the next piece; what there is of it waits in line_ for the next feed or
    // for finish.
    if (lf == std::string_view::npos) break;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    takeLine(line);
    if (failure_) return false;
    line_.clear();
    bytes.remove_prefix(lf + 1);
  }
  return !ended_;
}

void TableReader::finish() {
  if (failure_) return;
  // Every line break opens one more line, so a text that ends with a break
  // (or is empty) ends with an empty line, which fails as a format error.
  takeLine(line_);
  line_.clear();
}

void TableReader::takeLine(std::string_view line) {
  ++lineNumber_;
  // feed lets one byte more through for a CR; a line with some other character there is caught
  // here.
  if (line.size() > kMaxLineLength) return fail(ConfigError::LineTooLong, lineNumber_);
  // The text of a line ends at its first NUL, though the length check above counts the bytes after
  // it too.
  line = line.substr(0, line.find('\0'));
  // The first separator counts: "a -> b -> 5" has the label "a" and fails on the number "b -> 5".
  // An empty label is accepted.
  std::size_t sep = line.find(kSeparator);
  if (sep == std::string_view::npos) return fail(ConfigError::Format, lineNumber_);
  std::string_view numberText = line.substr(sep + kSeparator.size());
  std::optional<std::uint32_t> value = parseNumber(numberText);
  if (!value) return fail(ConfigError::Number, lineNumber_, std::string(numberText));
  // Label and value are added only once the number is good, so both lists stay equally long.
  addLabel_(std::string(line.substr(0, sep)));
  table_.append(*value);
}

void TableReader::fail(ConfigError kind, std::size_t line, std::string numberText) {
  failure_ = ConfigFailure{kind, fileName_, line, std::move(numberText), kMaxLineLength, {}};
}

std::optional<ConfigFailure> parseTable(std::string_view text, std::string_view fileName,
                                        const LabelSink& addLabel, LabelValueTable& table) {
  TableReader reader(fileName, addLabel, table);
  // The result can be ignored: finish does nothing after a failure, and after Ctrl-Z it still has
  // the last line to take.
  reader.feed(text);
  reader.finish();
  return reader.failure();
}

std::optional<ConfigFailure> loadTable(const std::filesystem::path& fileName,
                                       const LabelSink& addLabel, LabelValueTable& table) {
  const std::string name = fileName.filename().string();
  TableReader reader(name, addLabel, table);
  // A read fails on the line after the entries loaded so far.
  const std::size_t before = table.size();
  const auto unreadable = [&](const files::Status& status) {
    return ConfigFailure{ConfigError::Unreadable, name, table.size() - before + 1, {}, 0,
                         status.failure()};
  };
  files::InputFile in;
  files::Status status = in.open(fileName);
  if (!status) return unreadable(status);
  std::vector<std::uint8_t> buffer(kReadSize);
  for (;;) {
    std::size_t got = 0;
    status = in.read(buffer.data(), buffer.size(), got);
    if (!status) return unreadable(status);
    // Zero bytes mean the end of the file; when feed wants no more, the rest is left unread.
    if (got == 0 ||
        !reader.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), got)))
      break;
  }
  reader.finish();
  return reader.failure();
}
