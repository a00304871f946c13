/*
 * Computes the field's next state from its current one, with no state kept between calls. The
 * caller passes each returned field into the next call, along with the same labels if index is to
 * keep its meaning.
 */
#include "base/completion.h"

#include <algorithm>

#include "base/display_text.h"

CompletingField typedInto(const CompletingField& field, char32_t c,
                          const std::vector<std::u32string>& labels) {
  // A caret past the end is pulled back to it, since substr throws on a start beyond the text.
  const std::size_t start = std::min(field.selStart, field.text.size());
  const std::u32string typed = field.text.substr(0, start) + c;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (startsWithIgnoringCase(labels[i], typed))
      return {labels[i], typed.size(), labels[i].size() - typed.size(), static_cast<int>(i)};
  }
  // For "abcd" with "bc" highlighted and x typed, start is 1 and end 3, giving "axd".
  const std::size_t end = std::min(start + field.selLength, field.text.size());
  return {typed + field.text.substr(end), typed.size(), 0, -1};
}

CompletingField backspacedIn(const CompletingField& field) {
  CompletingField after = field;
  after.selStart = std::min(after.selStart, after.text.size());
  if (after.selLength > 0) {
    // erase cuts an overlong count itself, so only the start needed clamping.
    after.text.erase(after.selStart, after.selLength);
  } else if (after.selStart > 0) {
    after.text.erase(--after.selStart, 1);
  }
  after.selLength = 0;
  after.index = -1;
  return after;
}

CompletingField chosenIn(int index, const std::vector<std::u32string>& labels, bool highlighted) {
  if (index < 0 || static_cast<std::size_t>(index) >= labels.size()) return {};
  const std::u32string& label = labels[static_cast<std::size_t>(index)];
  return {label, highlighted ? 0 : label.size(), highlighted ? label.size() : 0, index};
}
