// Prints the window's scenario table (tests/window_scenarios.h) as JSON, so
// that the page's test in the browser runs the same rows as the native
// backends' harnesses do.
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/window_scenarios.h"

namespace {

// The returned strings are the enumerators' own names and become each step's "kind" in the JSON,
// so a changed spelling here changes what a reader has to match.
const char* kindName(scenarios::Step::Kind kind) {
  using Step = scenarios::Step;
  switch (kind) {
    case Step::SelectType:
      return "SelectType";
    case Step::Type:
      return "Type";
    case Step::Backspace:
      return "Backspace";
    case Step::Patch:
      return "Patch";
    case Step::Drop:
      return "Drop";
    case Step::DropTwo:
      return "DropTwo";
    case Step::DropNotLocal:
      return "DropNotLocal";
    case Step::DropLocked:
      return "DropLocked";
    case Step::DropWithoutCopy:
      return "DropWithoutCopy";
  }
  // Reached only by a value that is none of the cases above; a new Kind left out of the switch
  // would print as an empty "kind".
  return "";
}

nlohmann::json table() {
  nlohmann::json rows = nlohmann::json::array();
  // rows() leaves out the pipe and immutable-file rows on Windows, so the JSON depends on the
  // system this was built for.
  for (const scenarios::Row& row : scenarios::rows()) {
    nlohmann::json steps = nlohmann::json::array();
    // Every step carries all three fields, used or not: selectType(1) becomes kind "SelectType",
    // what "", row 1.
    for (const scenarios::Step& step : row.steps)
      steps.push_back({{"kind", kindName(step.kind)}, {"what", step.what}, {"row", step.row}});
    const scenarios::Seen& seen = row.seen;
    // The file names in "seen" stay relative, to be joined to the test's folder as run() does; -1
    // means nothing selected.
    rows.push_back({{"name", row.name},
                    {"steps", steps},
                    {"boxes", row.boxes},
                    {"seen",
                     {{"image", seen.image},
                      {"dialogFile", seen.dialogFile},
                      {"type", seen.type},
                      {"size", seen.size},
                      {"sizeField", seen.sizeField},
                      {"sizeEnabled", seen.sizeEnabled},
                      {"patchEnabled", seen.patchEnabled}}}});
  }
  std::vector<int> image;
  // Numbers, because a JSON string must be valid UTF-8 and image bytes need not be; unsigned char
  // keeps them within 0 to 255. kImage gives 0, 0, 0, 0, 0, 8, 52, 18.
  for (unsigned char byte : scenarios::kImage) image.push_back(byte);
  return {{"fwtypes.cfg", scenarios::kTypes},
          {"ppsize.cfg", scenarios::kSizes},
          {"image", image},
          {"rows", rows}};
}

}  // namespace

int main() {
  try {
    // dump() builds the whole text before any of it is written, and throws on a string that is not
    // UTF-8, so such a failure leaves no partial JSON on standard output.
    std::cout << table().dump(1) << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
