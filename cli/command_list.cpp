// types and sizes.
#include <ostream>

#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/records.h"

namespace cli {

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

}  // namespace cli
