// show: which code and size an image holds for one firmware type, or for
// each type, the types whose code names a size first.
#include <algorithm>
#include <ostream>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/records.h"
#include "cli/terminal_text.h"
#include "files/file.h"
#include "image/stored_code.h"

namespace cli {

namespace {

// Every line has the same keys, the one that says why an image cannot be
// read too.
json showRecord(const std::string& image, int status, const std::string& message) {
  return imageRecord(image, status, message,
                     {{"type", nullptr},
                      {"offset", nullptr},
                      {"code", nullptr},
                      {"size", nullptr},
                      {"candidate", false}});
}

struct Row {
  const Entry* type;
  std::optional<std::uint16_t> code;
  const Entry* size;
};

void printRow(const std::string& image, const Row& r, bool asJson, std::ostream& out) {
  if (!asJson) {
    out << (r.size ? "* " : "  ") << r.type->index << '\t' << cell(r.type->label) << '\t'
        << (r.code ? hex(*r.code, 4) : "-") << '\t' << (r.size ? cell(r.size->label) : "-") << '\n';
    return;
  }
  // Each row says what the window would say of that type.
  json line = !r.code  ? showRecord(image, kUnchanged, text::kReadError)
              : r.size ? showRecord(image, kDone, "")
                       : showRecord(image, kDone, text::kWrongSize);
  line["type"] = entryJson(*r.type);
  line["offset"] = r.type->value;
  line["code"] = r.code ? json(*r.code) : json(nullptr);
  line["size"] = r.size ? entryJson(*r.size) : json(nullptr);
  line["candidate"] = r.size != nullptr;
  print(out, line);
}

}  // namespace

int show(const Command& c, const Tables& t, std::ostream& out, std::ostream& err) {
  const std::string& image = c.images.front();
  {
    files::InputFile file;
    files::Status status = file.open(pathFromText(image));
    if (!status) {
      const std::string message = std::string(text::kReadError) + " (" + status.reason() + ")";
      say(err, image + ": " + message);
      if (c.json) print(out, showRecord(image, kUnchanged, message));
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
  std::vector<Row> rows;
  const std::vector<std::uint32_t> codes = t.sizeCodes();
  for (const Entry& type : types) {
    const StoredSize stored = storedSizeOf(image, type.value, codes);
    std::optional<std::uint16_t> code;
    if (stored.kind == StoredSize::Kind::Found || stored.kind == StoredSize::Kind::NoSuchSize)
      code = stored.code;
    rows.push_back({&type, code, t.sizeFound(stored)});
  }
  // Candidates first, each group in list order.
  std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.size != nullptr; });
  for (const Row& r : rows) printRow(image, r, c.json, out);
  const bool one = types.size() == 1;
  if (one && !rows.front().code) {
    say(err, image + ": " + text::kReadError);
    return kUnchanged;
  }
  if (one && !rows.front().size) say(err, image + ": " + text::kWrongSize);
  return kDone;
}

}  // namespace cli
