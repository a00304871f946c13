// Our own small window class library: the form and the standard controls
// that the main window uses, as plain objects that hold their state. A
// backend shows them (Qt, Win32) or drives them from a script (headless):
// it watches a control through its ControlPeer and reports what the user
// did through the control's user*() calls, which run the control's event.
//
// Setting a property from code never runs an event; only user*() does, and
// only on an enabled control. Events run through the form's host (the
// application, set when it adopts the form); a form without one runs them
// directly, so a control can be tested on its own. No toolkit type appears
// here, and no rule about the files the tool works with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/completion.h"

class Backend;
class TForm;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
// Files dropped onto a form: each one's full path, or an empty text for
// anything dropped that is not a local file.
using TDropFilesEvent = std::function<void(TObject* sender, const std::vector<std::string>& files)>;

// What a form needs of the application that shows it.
class FormHost {
 public:
  virtual ~FormHost() = default;
  // Runs an event handler at the event-dispatch boundary.
  virtual void dispatch(const std::function<void()>& handler) = 0;
  // An event handler is running, and with it any box or dialog it shows.
  virtual bool handlingEvent() const = 0;
  virtual Backend& backend() = 0;
  // The user closed the form.
  virtual void formClosed(TForm& form) = 0;
};

// What a control is, for a backend that shows each kind its own way.
enum class ControlKind { ListBox, ComboBox, Edit, Button, CheckBox };

// A backend's view of one control: told after every change of its state.
class ControlPeer {
 public:
  virtual ~ControlPeer() = default;
  virtual void changed() = 0;
};

struct TBounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TControl : public TObject {
 public:
  TControl(std::string name, TBounds bounds, int tabOrder)
      : Name(std::move(name)), Bounds(bounds), TabOrder(tabOrder) {}

  const std::string Name;
  const TBounds Bounds;
  const int TabOrder;
  // What a screen reader says the control is, and what it does. A button or
  // check box is named by its caption unless given another name.
  std::string AccessibleName;
  std::string AccessibleDescription;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Whether the user's input reaches the control now: it is enabled, and
  // no event handler runs. Every handler, Patch too, is modal: what reaches
  // a control while one runs (queued input a box's loop dispatches) is
  // refused, as a drop then is (TForm::takesDrops).
  bool takesInput() const;
  virtual ControlKind kind() const = 0;

  void attachPeer(ControlPeer* peer) { peer_ = peer; }
  // The form that owns the control; set by the form.
  void setForm(TForm* form) { form_ = form; }

 protected:
  void changed();
  // Runs `event` at the event-dispatch boundary: an exception it throws is
  // shown by the application and goes no further.
  void fire(const TNotifyEvent& event);

 private:
  bool enabled_ = true;
  ControlPeer* peer_ = nullptr;
  TForm* form_ = nullptr;
};

// A list of text items, held byte for byte as given.
class TStrings {
 public:
  explicit TStrings(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int i) const { return items_.at(static_cast<std::size_t>(i)); }
  void Add(const std::string& item);
  const std::vector<std::string>& all() const { return items_; }

 private:
  std::vector<std::string> items_;
  std::function<void()> onChange_;
};

// A list with at most one selected item; ItemIndex -1 is no selection.
class TListControl : public TControl {
 public:
  TListControl(std::string name, TBounds bounds, int tabOrder);
  TStrings Items;
  int ItemIndex() const { return itemIndex_; }
  // -1, or any index outside the items, clears the selection.
  virtual void SetItemIndex(int index);

 protected:
  // Sets the index (-1 for anything outside the items) without telling the
  // peer, for a caller that changes more before it does.
  void select(int index);
  int itemIndex_ = -1;
};

class TListBox : public TListControl {
 public:
  using TListControl::TListControl;
  ControlKind kind() const override { return ControlKind::ListBox; }
  TNotifyEvent OnClick;
  // The user selected entry `index` by mouse or keyboard (also the one
  // already selected). False when refused.
  bool userSelect(int index);
};

// An editable drop-down list that completes what is typed as
// base/completion.h says: to the first entry, in list order and ignoring
// case, that begins with the typed text; text that begins no entry selects
// nothing; every Backspace clears the selection.
class TComboBox : public TListControl {
 public:
  TComboBox(std::string name, TBounds bounds, int tabOrder)
      : TListControl(std::move(name), bounds, tabOrder) {}
  static constexpr int DropDownCount = 8;
  ControlKind kind() const override { return ControlKind::ComboBox; }

  // Selecting an entry from code puts its text into the field; -1 empties it.
  void SetItemIndex(int index) override;
  // The field as shown, UTF-8, and its highlighted part in code points.
  std::string Text() const;
  const std::u32string& field() const { return field_; }
  std::size_t SelStart() const { return selStart_; }
  std::size_t SelLength() const { return selLength_; }

  // The user chose entry `index` from the open list.
  bool userChoose(int index);
  // The user moved the caret or highlight in the field.
  bool userSetSelection(std::size_t start, std::size_t length);
  // The user typed one character over the highlight.
  bool userType(char32_t c);
  // The user pressed Backspace.
  bool userBackspace();
  // The user changed the field some other way (paste, Delete, undo): the
  // text stands as given and selects nothing.
  bool userEdit(const std::u32string& text, std::size_t caret);

  // The same for a backend whose field counts UTF-16 units, as Qt and
  // Windows do: the highlight to show, and what the user did, in units of
  // the field's text as the backend shows it.
  struct Utf16Range {
    std::size_t start = 0, end = 0;
  };
  Utf16Range selectionInUtf16() const;
  bool userSetSelectionUtf16(std::u16string_view shown, Utf16Range selection);
  bool userEditUtf16(std::u16string_view shown, std::size_t caret);
  // One UTF-16 unit of what the user typed, as the backend's key events
  // bring it: a surrogate pair's first unit waits for its second (one left
  // alone is dropped). A control character (below U+0020, or U+007F) is a
  // command such as Ctrl+C, Enter or Esc, not text: false, and the backend
  // handles the key as usual. True where the unit was the field's.
  bool userTypeUtf16(char16_t unit);

 private:
  // Selects `index` and shows its text, all of it highlighted or the caret
  // at its end.
  void showEntry(int index, bool highlighted);
  std::vector<std::u32string> labels() const;
  CompletingField completing() const;
  void take(const CompletingField& field);
  std::u32string field_;
  std::size_t selStart_ = 0;
  std::size_t selLength_ = 0;
  char16_t highSurrogate_ = 0;
};

class TEdit : public TControl {
 public:
  using TControl::TControl;
  ControlKind kind() const override { return ControlKind::Edit; }
  // Bytes as given (a path is kept as the system spells it).
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);

 private:
  std::string text_;
};

class TButton : public TControl {
 public:
  TButton(std::string name, TBounds bounds, int tabOrder, std::string caption)
      : TControl(std::move(name), bounds, tabOrder), Caption(std::move(caption)) {
    AccessibleName = Caption;
  }
  ControlKind kind() const override { return ControlKind::Button; }
  const std::string Caption;
  TNotifyEvent OnClick;
  bool userClick();
};

class TCheckBox : public TControl {
 public:
  TCheckBox(std::string name, TBounds bounds, int tabOrder, std::string caption)
      : TControl(std::move(name), bounds, tabOrder), Caption(std::move(caption)) {
    AccessibleName = Caption;
  }
  ControlKind kind() const override { return ControlKind::CheckBox; }
  const std::string Caption;
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  // The user clicked the box: the tick toggles.
  bool userToggle();

 private:
  bool checked_ = false;
};

// The open-file dialog: title, filters as "text|pattern|text|pattern", and
// the file and filter chosen last, which the next Execute starts from.
class TOpenDialog : public TObject {
 public:
  std::string Title;
  std::string Filter;
  std::string FileName;
  int FilterIndex = 1;  // 1-based, as the filter list is shown
  // Why a chosen file (a full path) may not be taken, as a sentence for the
  // user; nothing when it may. Unset, every file may.
  std::function<std::optional<std::string>(const std::string& path)> Check;

  // Runs the dialog until the user chooses a file that Check takes (each
  // refusal is shown, and the dialog opens again on the refused file) or
  // cancels; true when a file was chosen, which is then FileName.
  bool Execute();
  // What Check says of `path`: nothing when the dialog would take it.
  std::optional<std::string> refusal(const std::string& path) const;

  void setForm(TForm* form) { form_ = form; }

 private:
  TForm* form_ = nullptr;
};

// An image of 16 colours: each pixel row a string of hexadecimal digits that
// index the palette.
struct TIcon {
  std::uint32_t Palette[16];
  const char* const* Rows;
  int Width;
  int Height;
};

// One image of an icon: `icon` with each pixel repeated `scale` times in
// both directions.
struct IconImage {
  const TIcon* icon;
  int scale = 1;
  int size() const { return icon->Width * scale; }
};

class TForm : public TObject {
 public:
  ~TForm() override;

  // What the window is known by, as each control by its Name.
  std::string Name;
  std::string Caption;
  int ClientWidth = 0;
  int ClientHeight = 0;
  std::string FontName = "MS Sans Serif";
  int FontPointSize = 8;
  const TIcon* Icon = nullptr;
  TNotifyEvent OnCreate;
  // Set, the window takes files dropped onto it.
  TDropFilesEvent OnDropFiles;
  // Set, the window says why it refused files dropped from a source that
  // offered no copy (only a move, a link or a question): finished as a
  // move, the drop would delete the user's file where it came from.
  TNotifyEvent OnDropNotCopied;

  // Every control of the form, in declaration order.
  const std::vector<TControl*>& Controls() const { return controls_; }
  // The places in Controls() in the order Tab moves through them (ties in
  // declaration order).
  std::vector<std::size_t> TabOrder() const;
  // The user closed the window (Exit, the close button, Alt+F4).
  void Close();
  // Whether a drop would be taken now: not where the form takes no drops,
  // and not while an event handler runs, since a drop that arrives during
  // a box or dialog is never handled inside another handler.
  bool takesDrops() const;
  // The user dropped `files` onto the window; false where it is refused
  // (takesDrops()).
  bool userDropFiles(const std::vector<std::string>& files);
  // The user dropped files from a source that offers no copy. Nothing is
  // taken; OnDropNotCopied runs. False where a drop is refused anyway
  // (takesDrops()).
  bool userDropWithoutCopy();
  // Where the keyboard focus goes once a drop has been handled, or a box or
  // dialog has closed, while the control at place `focused` of TabOrder()
  // had it: back to that control while it is enabled; where the handler
  // disabled it (Load's reset), to the first enabled one that Tab reaches,
  // the workflow's first step. Nothing where no control had it.
  std::optional<std::size_t> focusAfter(std::optional<std::size_t> focused) const;
  bool closed() const { return closed_; }

  void attachHost(FormHost* host) { host_ = host; }
  FormHost* host() const { return host_; }

 protected:
  // Makes a control or component that the form owns.
  template <class T, class... Args>
  T* add(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    if constexpr (std::is_base_of_v<TControl, T>) controls_.push_back(raw);
    if constexpr (requires { raw->setForm(this); }) raw->setForm(this);
    owned_.push_back(std::move(owned));
    return raw;
  }

 private:
  std::vector<TControl*> controls_;
  std::vector<std::unique_ptr<TObject>> owned_;
  FormHost* host_ = nullptr;
  bool closed_ = false;
};
