// The size chooser's field as the user types into it, wherever it is shown
// (the window's combo box, the page's field): typing completes to the first
// label, in list order and ignoring case, that begins with what was typed,
// selects it and highlights the completed tail; text that begins no label
// stands as typed and selects none; Backspace always clears the choice.
// Positions count code points.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct CompletingField {
  std::u32string text;
  std::size_t selStart = 0;   // the caret, or where the highlight begins
  std::size_t selLength = 0;  // the highlight's length
  int index = -1;             // the label chosen, -1 for none
  bool operator==(const CompletingField&) const = default;
};

// `c` typed over the highlight: what was typed is the text up to the
// highlight and `c`; a highlighted completion tail is replaced, not kept.
CompletingField typedInto(const CompletingField& field, char32_t c,
                          const std::vector<std::u32string>& labels);

// Backspace: the highlight, or else the code point before the caret, goes.
CompletingField backspacedIn(const CompletingField& field);

// Label `index` chosen from the list or from code: its text, all of it
// highlighted or the caret at its end; -1 empties the field.
CompletingField chosenIn(int index, const std::vector<std::u32string>& labels, bool highlighted);
