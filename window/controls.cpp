/*
 * Input that a backend reports through the user*() methods passes takesInput(), changes the
 * control's state, tells the peer through changed() and last runs the event, if the control has
 * one. Setters called from code skip that test and run no event. The combo box gathers its field,
 * highlight and index into a CompletingField, lets the functions of base/completion.h work out the
 * next one and stores that back whole. Where a form has a host, events and drops run through its
 * dispatch(), and nothing is accepted while a handler runs.
 */
#include "window/controls.h"

#include <algorithm>
#include <numeric>

#include "base/completion.h"
#include "base/display_text.h"
#include "window/backend.h"

void TControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

// Without a form or host there is no running handler to ask about, so being enabled is enough.
bool TControl::takesInput() const {
  const FormHost* host = form_ ? form_->host() : nullptr;
  return Enabled() && !(host && host->handlingEvent());
}

void TControl::changed() {
  if (peer_) peer_->changed();
}

void TControl::fire(const TNotifyEvent& event) {
  if (!event) return;
  if (FormHost* host = form_ ? form_->host() : nullptr) {
    // The lambda refers to `event` and does not copy it, so dispatch() has to run it before
    // returning.
    host->dispatch([&] { event(this); });
  } else {
    event(this);
  }
}

void TStrings::Add(const std::string& item) {
  items_.push_back(item);
  if (onChange_) onChange_();
}

TListControl::TListControl(std::string name, TBounds bounds, int tabOrder)
    : TControl(std::move(name), bounds, tabOrder), Items([this] { changed(); }) {}

void TListControl::SetItemIndex(int index) {
  select(index);
  changed();
}

// With 5 items, 4 is kept, while 5 and -2 both become -1; in an empty list every index does.
void TListControl::select(int index) {
  itemIndex_ = (index >= 0 && index < Items.Count()) ? index : -1;
}

bool TListBox::userSelect(int index) {
  if (!takesInput() || index < 0 || index >= Items.Count()) return false;
  itemIndex_ = index;
  // The index is set and the peer told before the event, so a handler that reads ItemIndex() gets
  // the new entry.
  changed();
  fire(OnClick);
  return true;
}

void TComboBox::SetItemIndex(int index) {
  // showEntry() leaves the peer untold; it hears once, when index, text and highlight agree.
  showEntry(index, false);
  changed();
}

void TComboBox::showEntry(int index, bool highlighted) {
  select(index);
  // Passes itemIndex_, not `index`: select() has already turned anything outside the items into
  // -1.
  take(chosenIn(itemIndex_, labels(), highlighted));
}

// Keeps the order of Items, so a place in this list can serve as an ItemIndex. It is rebuilt on
// each call and so includes items added since.
std::vector<std::u32string> TComboBox::labels() const {
  std::vector<std::u32string> labels;
  labels.reserve(static_cast<std::size_t>(Items.Count()));
  for (int i = 0; i < Items.Count(); ++i) labels.push_back(toUtf32(displayText(Items[i])));
  return labels;
}

CompletingField TComboBox::completing() const {
  // The values go by position and must follow the order of CompletingField's members.
  return {field_, selStart_, selLength_, itemIndex_};
}

void TComboBox::take(const CompletingField& field) {
  field_ = field.text;
  selStart_ = field.selStart;
  selLength_ = field.selLength;
  itemIndex_ = field.index;
}

std::string TComboBox::Text() const {
  return toUtf8(field_);
}

bool TComboBox::userChoose(int index) {
  if (!takesInput() || index < 0 || index >= Items.Count()) return false;
  showEntry(index, true);
  changed();
  return true;
}

bool TComboBox::userSetSelection(std::size_t start, std::size_t length) {
  if (!takesInput()) return false;
  // The start is limited first, so the subtraction below cannot go under zero: in a field of 7,
  // start 5 and length 10 become 5 and 2.
  selStart_ = std::min(start, field_.size());
  selLength_ = std::min(length, field_.size() - selStart_);
  changed();
  return true;
}

bool TComboBox::userType(char32_t c) {
  if (!takesInput()) return false;
  take(typedInto(completing(), c, labels()));
  changed();
  return true;
}

bool TComboBox::userTypeUtf16(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
    return true;
  }
  char32_t c = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!highSurrogate_) return true;
    // Each unit carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    c = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (unit - 0xDC00);
  }
  // Cleared after any unit but a first one, so a first unit left alone cannot join a later second.
  highSurrogate_ = 0;
  if (c < 0x20 || c == 0x7F) return false;
  // The result is dropped on purpose of the return value: text counts as the field's even when the
  // control refuses input.
  userType(c);
  return true;
}

bool TComboBox::userBackspace() {
  if (!takesInput()) return false;
  take(backspacedIn(completing()));
  changed();
  return true;
}

bool TComboBox::userEdit(const std::u32string& text, std::size_t caret) {
  if (!takesInput()) return false;
  field_ = text;
  selStart_ = std::min(caret, field_.size());
  selLength_ = 0;
  // Cleared even where the text equals an entry, since no completion runs here.
  itemIndex_ = -1;
  changed();
  return true;
}

TComboBox::Utf16Range TComboBox::selectionInUtf16() const {
  return {utf16Units(field_, selStart_), utf16Units(field_, selStart_ + selLength_)};
}

bool TComboBox::userSetSelectionUtf16(std::u16string_view shown, Utf16Range selection) {
  const std::size_t start = codePoints(shown, selection.start);
  // Both ends are converted from the start of `shown` and then subtracted, so the end must not lie
  // before the start. Units 2 to 8 of an emoji and six letters give start 1, length 6.
  return userSetSelection(start, codePoints(shown, selection.end) - start);
}

bool TComboBox::userEditUtf16(std::u16string_view shown, std::size_t caret) {
  return userEdit(fromUtf16(shown), codePoints(shown, caret));
}

void TEdit::SetText(const std::string& text) {
  text_ = text;
  changed();
}

bool TButton::userClick() {
  if (!takesInput()) return false;
  fire(OnClick);
  return true;
}

void TCheckBox::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  changed();
}

bool TCheckBox::userToggle() {
  if (!takesInput()) return false;
  SetChecked(!checked_);
  return true;
}

std::optional<std::string> TOpenDialog::refusal(const std::string& path) const {
  return Check ? Check(path) : std::nullopt;
}

bool TOpenDialog::Execute() {
  FormHost* host = form_ ? form_->host() : nullptr;
  if (!host) return false;
  // Working copies: a cancel after a refusal leaves FileName and FilterIndex as they were before
  // the call.
  std::string start = FileName;
  int filter = FilterIndex;
  for (;;) {
    std::optional<ChosenFile> chosen = host->backend().chooseFile(*this, start, filter);
    if (!chosen) return false;
    if (std::optional<std::string> reason = refusal(chosen->path)) {
      host->backend().showRefusal(*this, chosen->path, *reason);
      start = chosen->path;
      filter = chosen->filterIndex;
      continue;
    }
    FileName = chosen->path;
    FilterIndex = chosen->filterIndex;
    return true;
  }
}

TForm::~TForm() = default;

std::vector<std::size_t> TForm::TabOrder() const {
  std::vector<std::size_t> order(controls_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts places, not controls: tab numbers 9, 0, 4, 4 give 1, 2, 3, 0, the stable sort keeping
  // the tie in declaration order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return controls_[a]->TabOrder < controls_[b]->TabOrder;
  });
  return order;
}

std::optional<std::size_t> TForm::focusAfter(std::optional<std::size_t> focused) const {
  const std::vector<std::size_t> order = TabOrder();
  // `focused` counts in tab order, so it is looked up through `order` and not used on controls_
  // directly.
  if (!focused || *focused >= order.size()) return std::nullopt;
  if (controls_[order[*focused]]->Enabled()) return focused;
  for (std::size_t place = 0; place < order.size(); ++place)
    if (controls_[order[place]]->Enabled()) return place;
  return std::nullopt;
}

bool TForm::takesDrops() const {
  return OnDropFiles && !(host_ && host_->handlingEvent());
}

bool TForm::userDropFiles(const std::vector<std::string>& files) {
  if (!takesDrops()) return false;
  if (host_) {
    host_->dispatch([&] { OnDropFiles(this, files); });
  } else {
    OnDropFiles(this, files);
  }
  return true;
}

bool TForm::userDropWithoutCopy() {
  if (!takesDrops()) return false;
  // The drop is still accounted for without a handler, hence true.
  if (!OnDropNotCopied) return true;
  if (host_) {
    host_->dispatch([&] { OnDropNotCopied(this); });
  } else {
    OnDropNotCopied(this);
  }
  return true;
}

void TForm::Close() {
  if (closed_) return;
  // Set before the host is told, so a Close() made from within formClosed() returns at once.
  closed_ = true;
  if (host_) host_->formClosed(*this);
}
