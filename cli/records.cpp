/*
 * Builds the JSON object for one image and writes it beside the plain message for the user. A
 * record starts in imageRecord and ends in reportImage, which sets the final status and message
 * before print puts it out as one line.
 */
#include "cli/records.h"

#include <ostream>

#include "base/display_text.h"
#include "base/number_text.h"
#include "cli/exit_status.h"
#include "cli/terminal_text.h"

namespace cli {

json entryJson(const Entry& e) {
  return {{"index", e.index}, {"label", displayText(e.label)}, {"label_hex", hexBytes(e.label)}};
}

json imageRecord(const std::string& image, int status, const std::string& message,
                 std::initializer_list<std::pair<const char*, json>> ownKeys) {
  json record = {{"image", displayText(image)},
                 {"image_hex", hexBytes(image)},
                 {"status", status},
                 {"message", message}};
  // ordered_json keeps insertion order, so these follow the four common keys; a repeated name
  // would overwrite the earlier value.
  for (const auto& [key, value] : ownKeys) record[key] = value;
  return record;
}

// Bytes that are not UTF-8 become U+FFFD, where dump's default handler would throw.
void print(std::ostream& out, const json& line) {
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

void reportImage(const std::string& image, json& record, int status, const std::string& message,
                 bool asJson, std::ostream& out, std::ostream& err) {
  std::string said = image;
  said += ": ";
  said += message;
  say(err, said);
  record["status"] = status;
  record["message"] = message;
  if (asJson) print(out, record);
}

void reportNotStarted(const std::vector<std::string>& images, std::size_t from, const char* message,
                      bool asJson, std::initializer_list<std::pair<const char*, json>> ownKeys,
                      std::ostream& out, std::ostream& err) {
  for (std::size_t i = from; i < images.size(); ++i) {
    // The 0 and the empty message are placeholders that reportImage overwrites at once.
    json record = imageRecord(images[i], 0, "", ownKeys);
    reportImage(images[i], record, kInterrupted, message, asJson, out, err);
  }
}

}  // namespace cli
