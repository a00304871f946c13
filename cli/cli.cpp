#include "cli/cli.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <tuple>
#include <vector>

#include "base/display_text.h"
#include "base/exception.h"
#include "base/failure_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "cli/cli_text.h"
#include "config/label_value_table.h"
#include "files/file.h"
#include "image/checksum.h"
#include "image/patch.h"
#include "image/stored_code.h"
#include "image/temp_file.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace cli {

std::atomic<bool> interrupted{false};

std::string forTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&](unsigned char byte) {
    shown += "\\x";
    shown += hexBytes(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 if none.
    std::size_t length = byte < 0x80                    ? 1
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                        : 0;
    if (length > text.size() - i) length = 0;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
    if (length == 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second >= 0xA0)) length = 0;
    } else if (length == 4) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if ((byte == 0xF0 && second < 0x90) || (byte == 0xF4 && second >= 0x90)) length = 0;
    }
    // C0 controls, DEL, and C1 controls (U+0080 to U+009F) are escaped too.
    const bool control =
        (length == 1 && (byte < 0x20 || byte == 0x7F)) ||
        (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (length == 0 || control) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
        escape(static_cast<unsigned char>(text[i + k]));
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    shown.append(text.substr(i, length));
    i += length;
  }
  return shown;
}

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
  const std::size_t keep = columns - 1;
  const std::size_t head = (keep + 1) / 2;
  const std::size_t tail = keep - head;
  std::string out(text.substr(0, starts[head]));
  out += "…";
  if (tail) out += text.substr(starts[starts.size() - tail]);
  return out;
}

int worse(int a, int b) {
  auto rank = [](int status) {
    switch (status) {
      case kUsage:
        return 6;
      case kInterrupted:
        return 5;
      case kOutputFailed:
        return 4;
      case kNoSuchSize:
        return 3;
      case kUnchanged:
        return 2;
      case kPartlyDone:
        return 1;
      default:
        return 0;
    }
  };
  return rank(a) >= rank(b) ? a : b;
}

// ---- the command line ----

namespace {}  // namespace

std::variant<Command, std::string> parse(const std::vector<std::string>& args) {
  Command c;
  std::optional<std::string> word;
  bool optionsEnded = false;
  bool wantsHelp = false, wantsVersion = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      if (!word) {
        word = a;
      } else {
        c.images.push_back(a);
      }
      continue;
    }
    // "--name=value" or "--name value".
    std::string name = a;
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    auto takesNoValue = [&]() { return !inlineValue; };
    if (name == "--") {
      optionsEnded = true;
    } else if ((name == "--help" || name == "-h") && takesNoValue()) {
      wantsHelp = true;
    } else if (name == "--version" && takesNoValue()) {
      wantsVersion = true;
    } else if (name == "--json" && takesNoValue()) {
      c.json = true;
    } else if (name == "--crc" && takesNoValue()) {
      c.crc = true;
    } else if (name == "--dry-run" && takesNoValue()) {
      c.dryRun = true;
    } else if (name == "--any-code" && takesNoValue()) {
      c.anyCode = true;
    } else if (name == "--config" || name == "--type" || name == "--size" ||
               name == "--type-index" || name == "--size-index") {
      std::optional<std::string> v = value();
      if (!v) return text::cli::missingValue(name);
      Choice& choice = name.rfind("--type", 0) == 0 ? c.type : c.size;
      if (name == "--config") {
        if (v->empty()) return text::cli::kEmptyConfig;
        c.configDir = *v;
      } else if (choice.index || choice.label) {
        return text::cli::kChosenTwice;
      } else if (name.size() > 7 && name.substr(name.size() - 6) == "-index") {
        choice.index = parseIndex(*v);
        if (!choice.index) return text::cli::notAnIndex(name);
      } else {
        choice.label = *v;
      }
    } else {
      return text::cli::unknownOption(a);
    }
  }
  if (wantsHelp) {
    c.kind = Command::Help;
    return c;
  }
  if (wantsVersion) {
    c.kind = Command::Version;
    return c;
  }
  if (!word) return text::cli::kNoCommand;
  static const std::map<std::string, Command::Kind> kinds = {
      {"types", Command::Types}, {"sizes", Command::Sizes}, {"show", Command::Show},
      {"patch", Command::Patch}, {"check", Command::Check}, {"help", Command::Help}};
  const auto kind = kinds.find(*word);
  if (kind == kinds.end()) return text::cli::unknownCommand(*word);
  c.kind = kind->second;
  const bool hasType = c.type.index || c.type.label;
  const bool hasSize = c.size.index || c.size.label;
  switch (c.kind) {
    case Command::Types:
    case Command::Sizes:
    case Command::Help:
      if (!c.images.empty()) return text::cli::takesNoFiles(*word);
      if (hasType || hasSize || c.crc || c.dryRun) return text::cli::takesNoOptions(*word);
      break;
    case Command::Show:
      if (c.images.size() != 1) return text::cli::kShowOneImage;
      if (hasSize || c.crc || c.dryRun) return text::cli::kShowTypeOnly;
      break;
    case Command::Patch:
      if (c.images.empty()) return text::cli::kPatchNeedsImage;
      if (!hasType) return text::cli::kPatchNeedsType;
      if (!hasSize) return text::cli::kPatchNeedsSize;
      break;
    case Command::Check:
      if (c.images.empty()) return text::cli::kCheckNeedsImage;
      if (hasType || hasSize || c.crc || c.dryRun) return text::cli::takesNoOptions(*word);
      break;
    case Command::Version:
      break;
  }
  return c;
}

std::string helpText() {
  return text::cli::kHelp;
}

// ---- running a command ----

namespace {

struct Entry {
  std::size_t index;
  std::string label;  // the file's bytes
  std::uint32_t value;
};

struct Tables {
  std::vector<Entry> types, sizes;
};

std::string hex(std::uint32_t value, int digits) {
  return "0x" + hexDigits(value, digits);
}

json entryJson(const Entry& e) {
  return {{"index", e.index}, {"label", displayText(e.label)}, {"label_hex", hexBytes(e.label)}};
}

// A label in a tab-separated line: a tab or another control character in
// it would end its column or drive the terminal.
std::string cell(const std::string& label) {
  return forTerminal(displayText(label));
}

std::string quoted(const Entry& e) {
  return std::to_string(e.index) + " «" + displayText(e.label) + "»";
}

// One line for the user on standard error, never a control character or
// an invalid byte raw: an ESC in a file name must not drive the terminal.
void say(std::ostream& err, const std::string& line) {
  err << forTerminal(line) << '\n';
}

// One line, flushed as it is written: a script reads each as it comes.
void print(std::ostream& out, const json& line) {
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// The two tables, loaded as the window loads them; a failure is reported
// and nothing more is done.
std::optional<Tables> loadTables(const std::string& dir, std::ostream& err) {
  const fs::path folder = pathFromText(dir.empty() ? "." : dir);
  std::error_code ec;
  if (!fs::is_regular_file(folder / "ppsize.cfg", ec) ||
      !fs::is_regular_file(folder / "fwtypes.cfg", ec)) {
    // Named as given, or as the current folder really is.
    fs::path shown = dir.empty() ? fs::current_path(ec) : folder;
    if (ec) shown = folder;
    say(err, "velmora-cli: " + withFullStop(text::cli::configMissingIn(textFromPath(shown))));
    return std::nullopt;
  }
  Tables tables;
  auto load = [&](const char* name, std::vector<Entry>& entries, const char* format) {
    std::vector<std::string> labels;
    LabelValueTable values;
    try {
      loadTable(
          folder / name, [&](const std::string& l) { labels.push_back(l); }, values, format);
    } catch (const Exception& e) {
      // The window's words name neither the file nor the line; in a
      // terminal both help, the line being the one after the last entry
      // loaded.
      if (e.Message.find(name) != std::string::npos &&
          e.Message.find(std::to_string(labels.size() + 1)) != std::string::npos)
        throw;
      // The current folder's file by its name alone, as the loader names it.
      const std::string shown = dir.empty() ? std::string(name) : textFromPath(folder / name);
      throw Exception(text::cli::configLineError(shown, labels.size() + 1, e.Message));
    }
    for (std::size_t i = 0; i < labels.size() && i < values.size(); ++i)
      entries.push_back({i, labels[i], values.value(i)});
  };
  try {
    load("fwtypes.cfg", tables.types, text::kFwTypesFormat);
    load("ppsize.cfg", tables.sizes, text::kPpSizeFormat);
  } catch (const Exception& e) {
    say(err, "velmora-cli: " + withFullStop(e.Message));
    return std::nullopt;
  }
  return tables;
}

// The entry a choice names, or the usage error that lists the choices.
std::variant<Entry, std::string> resolve(const Choice& choice, const std::vector<Entry>& entries,
                                         const char* what, const char* option) {
  auto all = [&](const std::vector<const Entry*>& shown) {
    std::string list;
    for (const Entry* e : shown) list += (list.empty() ? "" : ", ") + quoted(*e);
    return list.empty() ? std::string(text::cli::kEmptyList) : list;
  };
  std::vector<const Entry*> every;
  every.reserve(entries.size());
  for (const Entry& e : entries) every.push_back(&e);
  if (choice.index) {
    if (*choice.index < entries.size()) return entries[*choice.index];
    return text::cli::noSuchIndex(what, *choice.index, all(every));
  }
  std::vector<const Entry*> matches;
  for (const Entry& e : entries)
    if (displayText(e.label) == *choice.label) matches.push_back(&e);
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) {
    return text::cli::noSuchLabel(what, *choice.label, all(every));
  }
  return text::cli::ambiguousLabel(*choice.label, all(matches), std::string(option) + "-index");
}

const Entry* sizeWithCode(const Tables& t, std::uint16_t code) {
  // The first size with this code wins, as in the window.
  for (const Entry& s : t.sizes)
    if (s.value == code) return &s;
  return nullptr;
}

int listTable(const std::vector<Entry>& entries, bool types, bool asJson, std::ostream& out) {
  for (const Entry& e : entries) {
    if (asJson) {
      json line = entryJson(e);
      line[types ? "offset" : "code"] = e.value;
      // Only the low 16 bits reach an image: a wider code never matches one.
      if (!types) line["too_wide"] = e.value > 0xFFFF;
      print(out, line);
    } else if (types) {
      out << e.index << '\t' << cell(e.label) << '\t' << e.value << '\t' << hex(e.value, 8) << '\n';
    } else {
      out << e.index << '\t' << cell(e.label) << '\t' << hex(e.value, e.value > 0xFFFF ? 8 : 4)
          << (e.value > 0xFFFF ? std::string("\t") + text::cli::kCodeTooWide : std::string())
          << '\n';
    }
  }
  return kDone;
}

int show(const Command& c, const Tables& t, std::ostream& out, std::ostream& err) {
  const std::string& image = c.images.front();
  // Every line has the same keys, the one that says why an image cannot be
  // read too.
  auto record = [&](int outcome, const std::string& message) {
    return json{{"image", displayText(image)},
                {"image_hex", hexBytes(image)},
                {"status", outcome},
                {"message", message},
                {"type", nullptr},
                {"offset", nullptr},
                {"code", nullptr},
                {"size", nullptr},
                {"candidate", false}};
  };
  {
    fileio::InputFile file;
    fileio::Status status = file.open(pathFromText(image));
    if (!status) {
      const std::string message = std::string(text::kReadError) + " (" + status.reason() + ")";
      say(err, image + ": " + message);
      if (c.json) print(out, record(kUnchanged, message));
      return kUnchanged;
    }
  }
  std::vector<Entry> types = t.types;
  if (c.type.index || c.type.label) {
    auto chosen = resolve(c.type, t.types, text::cli::kOfTypes, "--type");
    if (auto* error = std::get_if<std::string>(&chosen)) {
      say(err, "velmora-cli: " + *error);
      return kUsage;
    }
    types = {std::get<Entry>(chosen)};
  }
  struct Row {
    const Entry* type;
    std::optional<std::uint16_t> code;
    const Entry* size;
  };
  std::vector<Row> rows;
  for (const Entry& type : types) {
    std::optional<std::uint16_t> code = readStoredCode(image, type.value);
    rows.push_back({&type, code, code ? sizeWithCode(t, *code) : nullptr});
  }
  // Candidates first, each group in list order.
  std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.size != nullptr; });
  const bool one = types.size() == 1;
  for (const Row& r : rows) {
    if (c.json) {
      // Each row says what the window would say of that type.
      json line = !r.code  ? record(kUnchanged, text::kReadError)
                  : r.size ? record(kDone, "")
                           : record(kDone, text::kWrongSize);
      line["type"] = entryJson(*r.type);
      line["offset"] = r.type->value;
      line["code"] = r.code ? json(*r.code) : json(nullptr);
      line["size"] = r.size ? entryJson(*r.size) : json(nullptr);
      line["candidate"] = r.size != nullptr;
      print(out, line);
    } else {
      out << (r.size ? "* " : "  ") << r.type->index << '\t' << cell(r.type->label) << '\t'
          << (r.code ? hex(*r.code, 4) : "-") << '\t' << (r.size ? cell(r.size->label) : "-")
          << '\n';
    }
  }
  if (one && !rows.front().code) {
    say(err, image + ": " + text::kReadError);
    return kUnchanged;
  }
  if (one && !rows.front().size) say(err, image + ": " + text::kWrongSize);
  return kDone;
}

// The line that shows how far the copy of one image has got: only once it
// has taken half a second, redrawn at most ten times a second, wiped when
// the image is done. It never reaches the terminal's last column (a line
// that wraps is no longer redrawn in place), and a window made narrower
// meanwhile is met on the next redraw.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, const std::string& image, std::function<std::size_t()> columns)
      : err_(err), image_(forTerminal(image)), columns_(std::move(columns)) {}
  ~ProgressLine() { wipe(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::uint64_t copied, std::uint64_t length) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 0.5 || now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const int percent = length ? static_cast<int>(copied * 100 / length) : 100;
    const auto rate = static_cast<long long>(static_cast<double>(copied) / 1e6 / elapsed);
    const std::size_t room = usable();
    std::string line = text::cli::progress(image_, percent, rate);
    if (room && columnsOf(line) > room) {
      const std::size_t rest = columnsOf(line) - columnsOf(image_);
      line = text::cli::progress(shortened(image_, room > rest ? room - rest : 1), percent, rate);
      if (columnsOf(line) > room) line = shortened(line, room);
    }
    // Spaces over what the last line left, within the room.
    std::size_t shown = columnsOf(line);
    if (shown < drawnColumns_) {
      const std::size_t pad = std::min(drawnColumns_, room ? room : drawnColumns_) - shown;
      line.append(pad, ' ');
      shown += pad;
    }
    drawnColumns_ = shown;
    err_ << '\r' << line << std::flush;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Columns a line may take: all but the last; 0 where the width is unknown.
  std::size_t usable() const {
    const std::size_t width = columns_ ? columns_() : 0;
    return width > 1 ? width - 1 : 0;
  }
  void wipe() {
    if (!drawnColumns_) return;
    const std::size_t room = usable();
    const std::size_t blank = room ? std::min(room, drawnColumns_) : drawnColumns_;
    err_ << '\r' << std::string(blank, ' ') << '\r' << std::flush;
  }

  std::ostream& err_;
  std::string image_;
  std::function<std::size_t()> columns_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  std::size_t drawnColumns_ = 0;
};

int patch(const Command& c, const Tables& t, std::ostream& out, std::ostream& err,
          const Terminal& terminal) {
  auto type = resolve(c.type, t.types, text::cli::kOfTypes, "--type");
  auto size = resolve(c.size, t.sizes, text::cli::kOfSizes, "--size");
  for (auto* error : {std::get_if<std::string>(&type), std::get_if<std::string>(&size)}) {
    if (error) {
      say(err, "velmora-cli: " + *error);
      return kUsage;
    }
  }
  const Entry& fw = std::get<Entry>(type);
  const Entry& pool = std::get<Entry>(size);
  int status = kDone;
  // The same file named twice, however, is patched once. Decided as the
  // batch reaches each name: a name that now holds a file this batch
  // produced, or one it already tried and left, is that attempt again, with
  // its status. A hard link to an image patched before still holds the old
  // file, and is patched too.
  using Identity = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  std::map<Identity, int> outcomes;
  auto identityOf = [](const std::string& image) -> std::optional<Identity> {
    // A device is never resolved: that alone may open it.
    if (fileio::namesADevice(pathFromText(image))) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(pathFromText(image), ec);
    const std::optional<fileio::FileId> id = ec ? std::nullopt : fileio::entryId(real);
    if (!id) return std::nullopt;
    return Identity{id->device, id->inode, id->inodeHigh};
  };
  for (std::size_t i = 0; i < c.images.size(); ++i) {
    const std::string& image = c.images[i];
    if (interrupted) {
      // Each image not started is named, so that a script knows what to do
      // again.
      for (std::size_t j = i; j < c.images.size(); ++j) {
        std::string line = c.images[j];
        line += ": ";
        line += text::cli::kNotStarted;
        say(err, line);
        if (c.json)
          print(out, {{"image", displayText(c.images[j])},
                      {"image_hex", hexBytes(c.images[j])},
                      {"status", kInterrupted},
                      {"message", text::cli::kNotStarted},
                      {"way", nullptr},
                      {"crc", nullptr},
                      {"skipped", false}});
      }
      break;
    }
    // Nobody reads any more (a broken pipe) or nothing can be written: as
    // after Ctrl-C, no other image is started.
    if (!out || !err) {
      status = worse(status, kOutputFailed);
      break;
    }
    // One shape for every image, whatever happened to it: a script reads
    // the same keys on success and on failure.
    json line = {{"image", displayText(image)},
                 {"image_hex", hexBytes(image)},
                 {"status", kDone},
                 {"message", ""},
                 {"way", nullptr},
                 {"crc", nullptr},
                 {"skipped", false}};
    if (c.dryRun) {
      line["dry_run"] = true;
      for (const char* key : {"old_code", "old_size", "new_code", "new_size"}) line[key] = nullptr;
    }
    int outcomeOfThis = kDone;
    auto report = [&](int outcome, const std::string& message) {
      outcomeOfThis = outcome;
      std::string said = image;
      said += ": ";
      said += message;
      say(err, said);
      line["status"] = outcome;
      line["message"] = message;
      if (c.json) print(out, line);
      status = worse(status, outcome);
    };
    const std::optional<Identity> before = identityOf(image);
    if (const auto earlier = before ? outcomes.find(*before) : outcomes.end();
        earlier != outcomes.end()) {
      line["skipped"] = true;
      report(earlier->second, text::cli::kRepeatedImage);
      continue;
    }
    PatchJob job;
    job.imagePath = image;
    job.offset = fw.value;
    job.code = pool.value;
    job.makeChecksum = c.crc;
    // What the real run refuses before it writes anything, refused by the
    // dry run in the same words.
    if (const std::optional<PatchFailure> refused = checkPatch(job)) {
      report(kUnchanged, text::patchNotDone(*refused));
      if (before) outcomes[*before] = kUnchanged;
      continue;
    }
    // The window lets Patch run only on an image whose code names a size;
    // over a folder of mixed firmware the same holds here.
    const std::optional<std::uint16_t> code = readStoredCode(image, fw.value);
    if (!code) {
      report(kUnchanged, text::patchNotDone({PatchStep::ReadImage, std::nullopt, {}, {}}));
      if (before) outcomes[*before] = kUnchanged;
      continue;
    }
    const Entry* old = sizeWithCode(t, *code);
    if (!old && !c.anyCode) {
      report(kNoSuchSize, text::cli::noSuchSizeStored(hex(*code, 4)));
      if (before) outcomes[*before] = kNoSuchSize;
      continue;
    }
    if (c.dryRun) {
      const bool same = *code == (pool.value & 0xFFFF);
      line["old_code"] = *code;
      line["old_size"] = old ? entryJson(*old) : json(nullptr);
      line["new_code"] = pool.value & 0xFFFF;
      line["new_size"] = entryJson(pool);
      if (!c.json) {
        out << forTerminal(image) << '\t' << hex(*code, 4) << ' ' << (old ? cell(old->label) : "-")
            << " -> " << hex(pool.value & 0xFFFF, 4) << ' ' << cell(pool.label) << '\n';
      } else {
        line["message"] = same ? text::cli::kSameSize : text::cli::kWouldPatch;
        print(out, line);
      }
      if (before) outcomes[*before] = kDone;
      continue;
    }
    PatchResult result;
    {
      std::optional<ProgressLine> progress;
      if (terminal.isTerminal && !c.json) {
        progress.emplace(err, image, terminal.columns);
        job.progress = [&](std::uint64_t copied, std::uint64_t length) {
          progress->update(copied, length);
        };
      }
      result = patchImage(job);
    }
    if (result.copied) line["way"] = copyWayName(result.way);
    // What a script reads is what is on the disk: the checksum file's
    // content whenever it was written, also when a later step failed.
    if (result.checksumWritten) line["crc"] = formatChecksum(result.checksum);
    if (result.failure) {
      report(result.replaced ? kPartlyDone : kUnchanged,
             result.replaced ? text::patchPartlyDone(*result.failure)
                             : text::patchNotDone(*result.failure));
    } else {
      report(kDone, text::kPatchDone);
    }
    // The file this attempt left under the name: the new one, or the old.
    const std::optional<Identity> after = result.replaced ? identityOf(image) : before;
    if (after) outcomes[*after] = outcomeOfThis;
  }
  if (interrupted) {
    say(err, std::string("velmora-cli: ") + text::cli::kInterrupted);
    status = worse(status, kInterrupted);
  }
  return status;
}

}  // namespace

namespace {

// Each image against the checksum file beside it: read whole, its CRC
// compared with the eight digits the file holds. Nothing is written.
int check(const Command& c, std::ostream& out, std::ostream& err) {
  int status = kDone;
  for (std::size_t i = 0; i < c.images.size(); ++i) {
    const std::string& image = c.images[i];
    json line = {{"image", displayText(image)},
                 {"image_hex", hexBytes(image)},
                 {"status", kDone},
                 {"message", ""},
                 {"outcome", ""},
                 {"crc", nullptr},
                 {"stored", nullptr}};
    auto report = [&](int outcome, const char* kind, const std::string& message) {
      std::string said = image;
      said += ": ";
      said += message;
      say(err, said);
      line["status"] = outcome;
      line["outcome"] = kind;
      line["message"] = message;
      if (c.json) print(out, line);
      status = worse(status, outcome);
    };
    if (interrupted) {
      for (std::size_t j = i; j < c.images.size(); ++j) {
        std::string said = c.images[j];
        said += ": ";
        said += text::cli::kCheckNotStarted;
        say(err, said);
        if (c.json)
          print(out, {{"image", displayText(c.images[j])},
                      {"image_hex", hexBytes(c.images[j])},
                      {"status", kInterrupted},
                      {"message", text::cli::kCheckNotStarted},
                      {"outcome", "not started"},
                      {"crc", nullptr},
                      {"stored", nullptr}});
      }
      say(err, std::string("velmora-cli: ") + text::cli::kInterrupted);
      return worse(status, kInterrupted);
    }
    if (!out || !err) return worse(status, kOutputFailed);
    // The image first: a folder or a missing file is said as such, whatever
    // its name.
    std::uint32_t crc = 0;
    const fileio::Status read = checksumOfFile(pathFromText(image), crc);
    if (!read) {
      report(kUnchanged, "image unreadable",
             std::string(text::kReadError) + " (" + read.reason() + ")");
      continue;
    }
    const std::optional<std::string> crcName = checksumNameOf(image);
    if (!crcName) {
      report(kUnchanged, "no name", text::cli::kCheckNoName);
      continue;
    }
    line["crc"] = formatChecksum(crc);
    const StoredChecksum stored = readChecksumFile(image);
    switch (stored.kind) {
      case StoredChecksum::Kind::Missing:
        report(kUnchanged, "no checksum file", text::cli::checkMissing(*crcName));
        break;
      case StoredChecksum::Kind::Unreadable:
        report(kUnchanged, "checksum file unreadable",
               text::cli::checkUnreadable(*crcName, text::fileReason(*stored.cause)));
        break;
      case StoredChecksum::Kind::Malformed:
        report(kUnchanged, "checksum file malformed", text::cli::checkMalformed(*crcName));
        break;
      case StoredChecksum::Kind::Found:
        line["stored"] = formatChecksum(stored.value);
        if (stored.value == crc) {
          report(kDone, "agrees", text::cli::checkAgrees(*crcName, formatChecksum(crc)));
        } else {
          report(
              kUnchanged, "differs",
              text::cli::checkDiffers(*crcName, formatChecksum(crc), formatChecksum(stored.value)));
        }
        break;
    }
  }
  return status;
}

int runCommand(const Command& c, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  switch (c.kind) {
    case Command::Check:
      return check(c, out, err);
    case Command::Help:
      out << helpText();
      return kDone;
    case Command::Version:
      out << "velmora-cli " << VELMORA_VERSION << '\n';
      return kDone;
    default:
      break;
  }
  std::optional<Tables> tables = loadTables(c.configDir, err);
  if (!tables) return kUsage;
  switch (c.kind) {
    case Command::Types:
      return listTable(tables->types, true, c.json, out);
    case Command::Sizes:
      return listTable(tables->sizes, false, c.json, out);
    case Command::Show:
      return show(c, *tables, out, err);
    case Command::Patch:
      return patch(c, *tables, out, err, terminal);
    default:
      return kDone;
  }
}

}  // namespace

int run(const Command& c, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  int status = runCommand(c, out, err, terminal);
  // What could not be written is said on whichever stream still works, as
  // coreutils do: a script must never take a lost output for success.
  out.flush();
  err.flush();
  if (!out) {
    err << "velmora-cli: " << text::cli::kOutputLost << '\n' << std::flush;
    status = worse(status, kOutputFailed);
  }
  if (!err) {
    out.clear();
    out << "velmora-cli: " << text::cli::kErrorsLost << '\n' << std::flush;
    status = worse(status, kOutputFailed);
  }
  return status;
}

}  // namespace cli
