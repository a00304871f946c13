/*
 * Checks typing, Backspace and choosing as plain field values, without a window. Each expectation
 * compares the text, caret, highlight and index together, so a wrong caret fails even where the
 * text is right.
 */
#include "base/completion.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/unicode.h"

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace,
// outside the unnamed one below.
void PrintTo(const CompletingField& field, std::ostream* out) {
  *out << "\"" << toUtf8(field.text) << "\" at " << field.selStart << "+" << field.selLength
       << ", entry " << field.index;
}

namespace {

// The order matters: "32 MB" stands before "320 MB", and the two Cyrillic labels share a beginning
// in different case.
const std::vector<std::u32string> kLabels = {U"16 MB", U"32 MB", U"Большой", U"большой 2",
                                             U"320 MB"};

// Feeds one key at a time, so each key replaces the highlighted tail that the previous one
// completed. For "320" the choice stays at entry 1 through "32" and moves to entry 4 at the 0.
CompletingField typed(const std::u32string& keys, CompletingField field = {}) {
  for (char32_t c : keys) field = typedInto(field, c, kLabels);
  return field;
}

TEST(Completion, TypingCompletesToTheFirstLabelThatBeginsSoIgnoringCase) {
  const struct {
    std::u32string keys;
    CompletingField after;
  } cases[] = {
      {U"3", {U"32 MB", 1, 4, 1}},
      {U"320", {U"320 MB", 3, 3, 4}},
      {U"бОл", {U"Большой", 3, 4, 2}},  // the first of two, in list order
      {U"большой ", {U"большой 2", 8, 1, 3}},
      {U"7", {U"7", 1, 0, -1}},
      {U"16 MBx", {U"16 MBx", 6, 0, -1}},
      {U"\U0001F600", {U"\U0001F600", 1, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.keys));
    EXPECT_EQ(typed(c.keys), c.after);
  }
}

// Typing where the user put the caret: what follows an unhighlighted caret
// stays; a highlight is replaced; a caret past the text counts as its end.
TEST(Completion, TypingKeepsTheTextAfterTheCaretUnlessItIsHighlighted) {
  EXPECT_EQ(typedInto({U"ab", 1, 0, -1}, U'x', kLabels), (CompletingField{U"axb", 2, 0, -1}));
  EXPECT_EQ(typedInto({U"abcd", 1, 2, -1}, U'x', kLabels), (CompletingField{U"axd", 2, 0, -1}));
  EXPECT_EQ(typedInto({U"7", 9, 9, -1}, U'3', kLabels), (CompletingField{U"73", 2, 0, -1}));
  // Once "3" matches a label, the unhighlighted "2 MB" after the caret is dropped and the label's
  // own text is used.
  EXPECT_EQ(typedInto({U"x2 MB", 0, 1, -1}, U'3', kLabels), (CompletingField{U"32 MB", 1, 4, 1}));
}

TEST(Completion, BackspaceRemovesTheHighlightOrOneCodePointAndClearsTheChoice) {
  const CompletingField completed = typed(U"32");
  ASSERT_EQ(completed.index, 1);
  // The first Backspace takes only the highlighted " MB"; the typed "32" loses a character only at
  // the second.
  const CompletingField tailGone = backspacedIn(completed);
  EXPECT_EQ(tailGone, (CompletingField{U"32", 2, 0, -1}));
  EXPECT_EQ(backspacedIn(tailGone), (CompletingField{U"3", 1, 0, -1}));
  EXPECT_EQ(backspacedIn({U"a\U0001F600", 2, 0, -1}), (CompletingField{U"a", 1, 0, -1}));
  EXPECT_EQ(backspacedIn({}), CompletingField{});
  // The choice goes even where nothing is left to remove.
  EXPECT_EQ(backspacedIn({U"16 MB", 0, 0, 0}), (CompletingField{U"16 MB", 0, 0, -1}));
}

TEST(Completion, AChosenLabelFillsTheField) {
  EXPECT_EQ(chosenIn(2, kLabels, true), (CompletingField{U"Большой", 0, 7, 2}));
  EXPECT_EQ(chosenIn(0, kLabels, false), (CompletingField{U"16 MB", 5, 0, 0}));
  EXPECT_EQ(chosenIn(-1, kLabels, false), CompletingField{});
  // With five labels, 5 is the first index past the end and empties the field just as -1 does.
  EXPECT_EQ(chosenIn(5, kLabels, true), CompletingField{});
}

}  // namespace
