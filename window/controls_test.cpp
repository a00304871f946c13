/*
 * The tests act as a backend would: they call the user*() methods and compare the control's state,
 * its return values and the events it ran. Controls without a host run their handlers directly,
 * which is enough for the rules of focus, tab order, completion and UTF-16 positions. Where the
 * dispatch boundary itself matters, a form is attached to a TApplication over the headless
 * backend, which records the message boxes for the test to read. The last test covers the default
 * title taken from a program's path.
 */
#include "window/controls.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/display_text.h"
#include "base/exception.h"
#include "window/application.h"
#include "window/headless/headless_backend.h"

namespace {

class ControlsTest : public testing::Test {
 protected:
  // Declared before `app`, which is built on it, and therefore destroyed after it.
  HeadlessBackend backend;
  TApplication app{backend, "/opt/tools/Velmora.exe"};
};

// Counts notifications, so a test can tell that a state change reached the backend's side.
class CountingPeer : public ControlPeer {
 public:
  void changed() override { ++count; }
  int count = 0;
};

// The entries share beginnings on purpose: "32 MB" stands before "320 MB", and the two Russian
// ones differ in the case of their first letter, so list order and case folding both affect the
// result.
TComboBox makeCombo() {
  TComboBox combo("ComboBox1", {}, 1);
  for (const char* label : {"16 MB", "32 MB", "Большой", "большой 2", "320 MB"})
    combo.Items.Add(label);
  return combo;
}

// Sends the keys one by one, so each starts from the text and highlight that the completion before
// it left.
void type(TComboBox& combo, std::u32string_view keys) {
  for (char32_t c : keys) combo.userType(c);
}

// A form of one button, its events run by whoever hosts it.
class ButtonForm : public TForm {
 public:
  // The form owns the button through add(), so the reference stays valid as long as the form.
  TButton& button = *add<TButton>("Button1", TBounds{}, 3, "x");
};

TEST(ControlsWithoutApplication, RunTheirEventsDirectly) {
  ButtonForm form;
  int clicks = 0;
  form.button.OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, &form.button);
    ++clicks;
  };
  EXPECT_TRUE(form.button.userClick());
  form.button.SetEnabled(false);
  EXPECT_FALSE(form.button.userClick());
  // Still 1: the click on the disabled button was refused before its handler could run.
  EXPECT_EQ(clicks, 1);
}

TEST(ControlsWithoutApplication, TabOrderFollowsTheControlsOwnNumbers) {
  class Form : public TForm {
   public:
    Form() {
      add<TButton>("Last", TBounds{}, 9, "c");
      add<TEdit>("First", TBounds{}, 0);
      add<TButton>("Middle", TBounds{}, 4, "b");
      add<TCheckBox>("AlsoMiddle", TBounds{}, 4, "d");
    }
  } form;
  // Places in Controls(), not tab numbers: the control at place 1 has number 0, places 2 and 3 tie
  // at 4 and keep their declaration order, and place 0 comes last with 9.
  EXPECT_EQ(form.TabOrder(), (std::vector<std::size_t>{1, 2, 3, 0}));
  // Sorting for Tab leaves Controls() itself in declaration order.
  EXPECT_EQ(form.Controls()[1]->kind(), ControlKind::Edit);
  EXPECT_EQ(form.Controls()[3]->kind(), ControlKind::CheckBox);
}

// Where the focus goes after a drop or a box, by places in tab order: it
// stays unless the handler disabled the control that had it, and then goes
// to the first enabled control that Tab reaches.
TEST(ControlsWithoutApplication, TheFocusLeavesOnlyAControlTheHandlerDisabled) {
  // Declared in another order than Tab's, so a mix-up of the two kinds of place shows. In tab
  // order `first` is 0, `second` 1 and `third` 2.
  class Form : public TForm {
   public:
    TButton& second = *add<TButton>("Second", TBounds{}, 5, "b");
    TButton& first = *add<TButton>("First", TBounds{}, 1, "a");
    TButton& third = *add<TButton>("Third", TBounds{}, 9, "c");
  } form;
  // With `first` disabled and the focus at 0, the search from the front finds `second` at 1. With
  // `second` disabled and the focus at 1, it finds `first` at 0, so it goes back to the start and
  // not on to the next control.
  struct Case {
    const char* what;
    bool firstEnabled, secondEnabled, thirdEnabled;
    std::optional<std::size_t> focused, expected;
  } cases[] = {
      {"no control had the focus", true, false, true, std::nullopt, std::nullopt},
      {"the focused control is still enabled", true, true, true, 2, 2},
      {"disabled: the first enabled in tab order", false, true, false, 0, 1},
      {"disabled, the first one enabled", true, false, true, 1, 0},
      {"nothing enabled any more", false, false, false, 2, std::nullopt},
      {"a place past the controls", true, true, true, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    // All three are set in each round, so no case depends on the one before.
    form.first.SetEnabled(c.firstEnabled);
    form.second.SetEnabled(c.secondEnabled);
    form.third.SetEnabled(c.thirdEnabled);
    EXPECT_EQ(form.focusAfter(c.focused), c.expected) << c.what;
  }
}

TEST(ComboBoxInUtf16, MapsPositionsAcrossSurrogatePairs) {
  TComboBox combo("ComboBox1", {}, 1);
  combo.Items.Add("\xF0\x9F\x98\x80 smile");  // U+1F600, two UTF-16 units
  combo.SetItemIndex(0);
  // One code point for the emoji and six for " smile"; in UTF-16 units the same text has 8.
  ASSERT_EQ(combo.field().size(), 7u);
  // From code points to units: the field shows its caret after the text.
  EXPECT_EQ(combo.selectionInUtf16().start, 8u);
  // From units to code points: a highlight from after the emoji to the end.
  const std::u16string shown = u"\U0001F600 smile";
  EXPECT_TRUE(combo.userSetSelectionUtf16(shown, {2, 8}));
  EXPECT_EQ(combo.SelStart(), 1u);
  EXPECT_EQ(combo.SelLength(), 6u);
  // The caret after 4 units stands behind two surrogate pairs, which is 2 code points, with the
  // "x" still after it.
  EXPECT_TRUE(combo.userEditUtf16(u"\U0001F600\U0001F600x", 4));
  EXPECT_EQ(combo.field(), U"\U0001F600\U0001F600x");
  EXPECT_EQ(combo.SelStart(), 2u);
  EXPECT_EQ(combo.ItemIndex(), -1);
}

TEST_F(ControlsTest, ComboCompletesToTheFirstEntryIgnoringCase) {
  struct Case {
    std::u32string keys;
    int index;
    std::string text;
    std::size_t selStart, selLength;
  };
  // After "3" the field shows "32 MB" with the caret at 1 and the other 4 characters highlighted;
  // the next key replaces that highlight. Typing "320" leaves "32 MB" for entry 4, with 6 - 3 = 3
  // highlighted. The field takes the entry's own spelling, so "бОл" shows "Большой". Text that
  // begins no entry stays as typed, with no highlight.
  const Case cases[] = {
      {U"3", 1, "32 MB", 1, 4},
      {U"32", 1, "32 MB", 2, 3},
      {U"320", 4, "320 MB", 3, 3},
      {U"бОл", 2, "Большой", 3, 4},  // the first of two, in list order
      {U"большой ", 3, "большой 2", 8, 1},
      {U"7", -1, "7", 1, 0},
      {U"16 MBx", -1, "16 MBx", 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.keys));
    // A new box for each case, since typing continues from whatever the field holds.
    TComboBox combo = makeCombo();
    type(combo, c.keys);
    EXPECT_EQ(combo.ItemIndex(), c.index);
    EXPECT_EQ(combo.Text(), c.text);
    EXPECT_EQ(combo.SelStart(), c.selStart);
    EXPECT_EQ(combo.SelLength(), c.selLength);
  }
}

// Both backends hand over what the user typed as UTF-16 units; the combo
// box joins surrogate pairs and tells text from commands once for both.
TEST_F(ControlsTest, ComboTakesTypedUtf16UnitsAndLeavesCommandsToTheBackend) {
  // `taken` holds one answer per unit. A surrogate left alone is dropped but still answered with
  // true, and the "3" after it completes as usual. Those strings are written in two pieces because
  // a hexadecimal escape would otherwise take the 3 as one more digit.
  const struct {
    const char* what;
    std::u16string units;
    std::vector<bool> taken;
    std::u32string field;
  } cases[] = {
      {"a digit", u"3", {true}, U"32 MB"},
      {"a surrogate pair in two events", u"\U0001F600", {true, true}, U"\U0001F600"},
      {"a lone second unit",
       u"\xDC00"
       u"3",
       {true, true},
       U"32 MB"},
      {"a first unit without its second",
       u"\xD83D"
       u"3",
       {true, true},
       U"32 MB"},
      {"Ctrl+C", u"\x03", {false}, U""},
      {"Enter", u"\r", {false}, U""},
      {"Delete", u"\x7F", {false}, U""},
      {"a zero-width joiner", u"\x200D", {true}, U"\x200D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TComboBox combo = makeCombo();
    std::vector<bool> taken;
    for (char16_t unit : c.units) taken.push_back(combo.userTypeUtf16(unit));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(combo.field(), c.field);
  }
}

TEST_F(ControlsTest, ComboBackspaceClearsTheSelectionEveryTime) {
  TComboBox combo = makeCombo();
  type(combo, U"32");
  ASSERT_EQ(combo.ItemIndex(), 1);
  // The field was "32 MB" with " MB" highlighted, so the typed "32" remains and just the selection
  // is lost.
  combo.userBackspace();  // removes the highlighted tail
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.Text(), "32");
  combo.userBackspace();
  EXPECT_EQ(combo.Text(), "3");
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.userType(U'2');  // typing again completes again
  EXPECT_EQ(combo.ItemIndex(), 1);
  // Four presses empty "32 MB": the first takes the highlighted tail, the next two the "2" and the
  // "3", and the last finds nothing to remove.
  combo.userBackspace();
  combo.userBackspace();
  combo.userBackspace();
  combo.userBackspace();  // on an empty field
  EXPECT_EQ(combo.Text(), "");
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.Items.Count(), 5);  // typed text never becomes an entry
}

TEST_F(ControlsTest, ComboChoiceAndCodeSelectionSetTheField) {
  TComboBox combo = makeCombo();
  ASSERT_TRUE(combo.userChoose(2));
  EXPECT_EQ(combo.Text(), "Большой");
  combo.SetItemIndex(-1);
  EXPECT_EQ(combo.Text(), "");
  // An index beyond the five entries counts as -1 and raises no error.
  combo.SetItemIndex(99);
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.userEdit(U"pasted", 6);
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.Text(), "pasted");
}

TEST_F(ControlsTest, DisabledControlsRefuseTheUser) {
  TComboBox combo = makeCombo();
  TListBox list("ListBox1", {}, 0);
  list.Items.Add("a");
  TButton button("Button2", {}, 4, "x");
  TCheckBox check("CheckBox1", {}, 6, "x");
  int clicks = 0;
  // Both handlers share one counter, so a single check at the end covers the list and the button.
  list.OnClick = button.OnClick = [&](TObject*) { ++clicks; };
  for (TControl* c : std::initializer_list<TControl*>{&combo, &list, &button, &check})
    c->SetEnabled(false);

  EXPECT_FALSE(combo.userType(U'3'));
  EXPECT_FALSE(combo.userChoose(0));
  EXPECT_FALSE(combo.userBackspace());
  EXPECT_FALSE(list.userSelect(0));
  EXPECT_FALSE(button.userClick());
  EXPECT_FALSE(check.userToggle());
  EXPECT_EQ(clicks, 0);
  // Empty because makeCombo() selects nothing and the refused calls left the field alone.
  EXPECT_EQ(combo.Text(), "");
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_FALSE(check.Checked());
}

TEST_F(ControlsTest, OnlyTheUserRunsTheListEventOncePerAction) {
  TListBox list("ListBox1", {}, 0);
  list.Items.Add("a");
  list.Items.Add("b");
  CountingPeer peer;
  // Attached after the items were added, so those notifications are not in the count.
  list.attachPeer(&peer);
  int clicks = 0;
  list.OnClick = [&](TObject*) { ++clicks; };

  list.SetItemIndex(1);
  EXPECT_EQ(clicks, 0);
  // Choosing the selected entry again still runs the event, which makes two clicks with the next
  // call.
  list.userSelect(1);  // the entry already selected
  list.userSelect(0);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(list.ItemIndex(), 0);
  // One notification from SetItemIndex() and one from each userSelect(); further ones would be
  // allowed.
  EXPECT_GE(peer.count, 3);
  EXPECT_FALSE(list.userSelect(2));
}

TEST_F(ControlsTest, EventExceptionsStopAtTheDispatchBoundary) {
  ButtonForm form;
  // With the application as host, fire() goes through its dispatch(), where the exception is
  // caught.
  form.attachHost(&app);
  TButton& button = form.button;
  app.Title = "Velmora v0.2";
  struct Case {
    std::function<void()> raise;
    std::string shown;
  };
  // The expected texts show when a full stop is added: after a message ending in a letter or "?",
  // but not after ".", ")" or "-", nor to an empty one. Anything thrown that is not an Exception
  // gives a box with no text.
  const Case cases[] = {
      {[] { throw Exception("Неправильный формат файла fwtypes.cfg"); },
       "Неправильный формат файла fwtypes.cfg."},
      {[] { throw Exception("Done."); }, "Done."},
      {[] { throw Exception("Why?"); }, "Why?."},
      {[] { throw Exception("(see above)"); }, "(see above)"},
      {[] { throw Exception("a, b -"); }, "a, b -"},
      {[] { throw Exception(""); }, ""},
      {[] { throw std::runtime_error("not ours"); }, ""},
      {[] { throw 42; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Emptied each round, so the count of 1 below belongs to this click alone.
    backend.clearBoxes();
    button.OnClick = [&](TObject*) { c.raise(); };
    // True although the handler threw: the result says that the click was accepted, not how its
    // handler ended.
    EXPECT_TRUE(button.userClick());
    ASSERT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(backend.boxes()[0].kind, BoxKind::Exception);
    EXPECT_EQ(backend.boxes()[0].caption, "Velmora v0.2");
    EXPECT_EQ(backend.boxes()[0].text, c.shown);
  }
}

// Both kinds of slash end the folder part. The name is cut at its first dot, so
// "VELMORA-Script.v2.exe" loses ".v2" too and ".hidden" leaves nothing. In these cases the first
// letter keeps its case and the rest come out small.
TEST(DefaultTitle, IsTheExecutableNameUpToItsFirstDotCapitalisedOnce) {
  EXPECT_EQ(defaultTitle("C:\\Tools\\Velmora.exe"), "Velmora");
  EXPECT_EQ(defaultTitle("/usr/bin/velmora"), "velmora");
  EXPECT_EQ(defaultTitle("build/VELMORA-Script.v2.exe"), "Velmora-script");
  EXPECT_EQ(defaultTitle(".hidden"), "");
}

}  // namespace
