#include "window/win32/win32_backend.h"

#include "window/win32/wide_text.h"
// After windows.h, which wide_text.h brings.
#include <commctrl.h>
#include <commdlg.h>
#include <initguid.h>
#include <ole2.h>
#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "window/application.h"
#include "window/controls.h"

namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraForm";
constexpr int kIconResource = 1;
// WM_DPICHANGED, which MinGW-w64's headers know only for newer targets.
constexpr UINT kDpiChanged = 0x02E0;
constexpr int kFirstControlId = 100;
// Posted by the drop target for a drop it refused: one that offered no copy.
constexpr UINT kDropNotCopied = WM_APP + 1;
// The hidden labels that name controls for screen readers.
constexpr int kLabelId = -1;
// Long paths: the dialog may return up to the system's own limit.
constexpr DWORD kPathBuffer = 32768;

// The edit control's text as the window library counts it: UTF-16 units.
std::u16string_view utf16(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// Fills a system list (a list box's or a combo box's, told by their own
// messages) with the control's entries, which are set once at start-up.
struct ListMessages {
  UINT count, reset, add;
};
constexpr ListMessages kListBox{LB_GETCOUNT, LB_RESETCONTENT, LB_ADDSTRING};
constexpr ListMessages kComboBox{CB_GETCOUNT, CB_RESETCONTENT, CB_ADDSTRING};

void showItems(HWND window, const TStrings& items, const ListMessages& messages) {
  if (::SendMessageW(window, messages.count, 0, 0) == items.Count()) return;
  ::SendMessageW(window, messages.reset, 0, 0);
  for (const std::string& item : items.all())
    ::SendMessageW(window, messages.add, 0, reinterpret_cast<LPARAM>(wideText(item).c_str()));
}

// One control as a system window: told of every change of the control's
// state, and told by the form window of the notifications it sends.
class Peer : public ControlPeer {
 public:
  Peer(TControl& model, HWND window) : model_(model), window_(window) { model.attachPeer(this); }
  ~Peer() override { model_.attachPeer(nullptr); }
  HWND window() const { return window_; }
  virtual void notified(WORD /*code*/) {}

 protected:
  void showEnabled() { ::EnableWindow(window_, model_.Enabled()); }

  TControl& model_;
  HWND window_;
  // Set while the peer itself changes the window, whose notifications are
  // then not the user's.
  bool updating_ = false;
};

class ListBoxPeer : public Peer {
 public:
  ListBoxPeer(TListBox& model, HWND window) : Peer(model, window), list_(model) { changed(); }

  void changed() override {
    updating_ = true;
    showEnabled();
    showItems(window_, list_.Items, kListBox);
    ::SendMessageW(window_, LB_SETCURSEL, static_cast<WPARAM>(list_.ItemIndex()), 0);
    updating_ = false;
  }

  // Sent for every selection the user makes with the mouse or the keys; a
  // click on the entry already selected is one too (the system list box
  // reports it), as in the Linux window.
  void notified(WORD code) override {
    if (code != LBN_SELCHANGE || updating_) return;
    const LRESULT index = ::SendMessageW(window_, LB_GETCURSEL, 0, 0);
    if (index != LB_ERR) list_.userSelect(static_cast<int>(index));
  }

 private:
  TListBox& list_;
};

class ComboBoxPeer : public Peer {
 public:
  ComboBoxPeer(TComboBox& model, HWND window) : Peer(model, window), combo_(model) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ::GetComboBoxInfo(window, &info);
    field_ = info.hwndItem;
    ::SendMessageW(window, CB_SETMINVISIBLE, TComboBox::DropDownCount, 0);
    // Typing and Backspace go to the control's own completion.
    ::SetWindowSubclass(field_, &ComboBoxPeer::fieldProc, 0, reinterpret_cast<DWORD_PTR>(this));
    changed();
  }
  ~ComboBoxPeer() override { ::RemoveWindowSubclass(field_, &ComboBoxPeer::fieldProc, 0); }

  void changed() override {
    updating_ = true;
    showEnabled();
    showItems(window_, combo_.Items, kComboBox);
    ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(combo_.ItemIndex()), 0);
    const std::wstring text = wideText(toUtf8(combo_.field()));
    if (windowText(field_) != text) ::SetWindowTextW(field_, text.c_str());
    const TComboBox::Utf16Range shown = combo_.selectionInUtf16();
    ::SendMessageW(field_, EM_SETSEL, shown.start, static_cast<LPARAM>(shown.end));
    updating_ = false;
  }

  void notified(WORD code) override {
    if (updating_) return;
    if (code == CBN_SELCHANGE) {
      const LRESULT index = ::SendMessageW(window_, CB_GETCURSEL, 0, 0);
      if (index != CB_ERR) combo_.userChoose(static_cast<int>(index));
    } else if (code == CBN_EDITCHANGE) {
      // Paste, cut, Delete, undo: the text stands as the user left it.
      const std::wstring text = windowText(field_);
      DWORD caret = 0;
      ::SendMessageW(field_, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
      combo_.userEditUtf16(utf16(text), caret);
    }
  }

 private:
  static LRESULT CALLBACK fieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<ComboBoxPeer*>(data);
    try {
      if (message == WM_CHAR && self->typed(static_cast<wchar_t>(wParam))) return 0;
    } catch (...) {
      if (Application) Application->HandleException(std::current_exception());
      return 0;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
  }

  // True when the character was the completion's to handle.
  bool typed(wchar_t unit) {
    if (unit == L'\b') {
      takeSelection();
      combo_.userBackspace();
      return true;
    }
    takeSelection();
    return combo_.userTypeUtf16(static_cast<char16_t>(unit));
  }

  // The caret and highlight as the user left them with mouse or arrows.
  void takeSelection() {
    const std::wstring text = windowText(field_);
    DWORD start = 0, end = 0;
    ::SendMessageW(field_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    combo_.userSetSelectionUtf16(utf16(text), {start, end});
  }

  TComboBox& combo_;
  HWND field_ = nullptr;
};

class EditPeer : public Peer {
 public:
  EditPeer(TEdit& model, HWND window) : Peer(model, window), edit_(model) { changed(); }
  void changed() override {
    showEnabled();
    ::SetWindowTextW(window_, wideText(edit_.Text()).c_str());
  }

 private:
  TEdit& edit_;
};

class ButtonPeer : public Peer {
 public:
  ButtonPeer(TButton& model, HWND window) : Peer(model, window), button_(model) { changed(); }
  void changed() override { showEnabled(); }
  void notified(WORD code) override {
    if (code == BN_CLICKED) button_.userClick();
  }

 private:
  TButton& button_;
};

class CheckBoxPeer : public Peer {
 public:
  CheckBoxPeer(TCheckBox& model, HWND window) : Peer(model, window), check_(model) { changed(); }
  void changed() override {
    showEnabled();
    ::SendMessageW(window_, BM_SETCHECK, check_.Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  // The box is not an automatic one: the tick is the control's to toggle.
  void notified(WORD code) override {
    if (code == BN_CLICKED) check_.userToggle();
  }

 private:
  TCheckBox& check_;
};

// Descriptions for screen readers, which the system's controls have no
// text of their own for: set on each control's window through the system's
// annotation service (IAccPropServices), where it is there, and cleared
// again before the windows go.
class Descriptions {
 public:
  Descriptions() {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comStarted_ = SUCCEEDED(com);
    if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IAccPropServices, reinterpret_cast<void**>(&services_))))
      services_ = nullptr;
  }
  ~Descriptions() {
    clear();
    if (services_) services_->Release();
    if (comStarted_) ::CoUninitialize();
  }
  Descriptions(const Descriptions&) = delete;
  Descriptions& operator=(const Descriptions&) = delete;

  void describe(HWND window, const std::string& description) {
    if (!services_ || description.empty()) return;
    std::wstring text = wideText(description);
    if (SUCCEEDED(services_->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                            PROPID_ACC_DESCRIPTION, text.data())))
      described_.push_back(window);
  }
  void clear() {
    MSAAPROPID property = PROPID_ACC_DESCRIPTION;
    for (HWND window : described_)
      services_->ClearHwndProps(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &property,
                                1);
    described_.clear();
  }

 private:
  IAccPropServices* services_ = nullptr;
  bool comStarted_ = false;
  std::vector<HWND> described_;
};

// A list box, combo box or edit control takes its name, for a screen reader,
// from the static text made just before it; buttons are named by their text.
bool namedByLabel(ControlKind kind) {
  return kind == ControlKind::ListBox || kind == ControlKind::ComboBox || kind == ControlKind::Edit;
}

// The files of a drop, full paths of any length, and the drop released.
std::vector<std::string> droppedFiles(HDROP drop) {
  std::vector<std::string> files;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    name.resize(::DragQueryFileW(drop, i, name.data(), length + 1));
    files.push_back(utf8Text(name));
  }
  ::DragFinish(drop);
  return files;
}

// The window's side of the system's drag and drop. A drag of files that
// offers a copy is answered as one, and its files reach the window as the
// shell's WM_DROPFILES would bring them: posted, so that the source is not
// held while a box waits. A drag that offers only a move or a link is let
// through to its drop all the same, finished as none (which no source
// answers by deleting its file) and said to the form, which tells the user
// which drag works: the forbidden cursor alone would not.
class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(HWND window) : window_(window) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC format = filesFormat();
    files_ = data && data->QueryGetData(&format) == S_OK;
    *effect = answer(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = answer(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    const DWORD offered = *effect;
    *effect = DROPEFFECT_NONE;
    if (!files_ || !data) return S_OK;
    if (!(offered & DROPEFFECT_COPY)) {
      ::PostMessageW(window_, kDropNotCopied, 0, 0);
      return S_OK;
    }
    FORMATETC format = filesFormat();
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium))) return S_OK;
    // The drop's own memory is the source's to free: the window gets a
    // copy, which it releases as it releases a WM_DROPFILES drop.
    const SIZE_T size = ::GlobalSize(medium.hGlobal);
    HGLOBAL copy = size ? ::GlobalAlloc(GHND, size) : nullptr;
    const void* from = copy ? ::GlobalLock(medium.hGlobal) : nullptr;
    if (from) {
      std::memcpy(::GlobalLock(copy), from, size);
      ::GlobalUnlock(copy);
      ::GlobalUnlock(medium.hGlobal);
      if (::PostMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(copy), 0)) {
        copy = nullptr;
        *effect = DROPEFFECT_COPY;
      }
    }
    if (copy) ::GlobalFree(copy);
    ::ReleaseStgMedium(&medium);
    return S_OK;
  }

 private:
  ~DropTarget() = default;

  static FORMATETC filesFormat() {
    return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  }
  // A copy where one is offered; otherwise the source's own offer, so that
  // the drop comes and is refused in words.
  DWORD answer(DWORD offered) const {
    if (!files_) return DROPEFFECT_NONE;
    if (offered & DROPEFFECT_COPY) return DROPEFFECT_COPY;
    if (offered & DROPEFFECT_MOVE) return DROPEFFECT_MOVE;
    return offered & DROPEFFECT_LINK;
  }

  HWND window_;
  ULONG references_ = 1;
  bool files_ = false;
};

// Which system control shows a control of the form, and how.
struct ControlClass {
  const wchar_t* name;
  DWORD style;
  DWORD extendedStyle;
};

ControlClass controlClass(const TControl& control) {
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  switch (control.kind()) {
    case ControlKind::ListBox:
      return {L"LISTBOX", child | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE};
    case ControlKind::ComboBox:
      return {L"COMBOBOX", child | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0};
    case ControlKind::Edit:
      return {L"EDIT", child | ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE};
    case ControlKind::CheckBox:
      return {L"BUTTON", child | BS_CHECKBOX, 0};
    case ControlKind::Button:
      break;
  }
  return {L"BUTTON", child | BS_PUSHBUTTON, 0};
}

std::wstring controlText(const TControl& control) {
  switch (control.kind()) {
    case ControlKind::Button:
      return wideText(static_cast<const TButton&>(control).Caption);
    case ControlKind::CheckBox:
      return wideText(static_cast<const TCheckBox&>(control).Caption);
    default:
      return {};
  }
}

std::unique_ptr<Peer> makePeer(TControl& control, HWND window) {
  switch (control.kind()) {
    case ControlKind::ListBox:
      return std::make_unique<ListBoxPeer>(static_cast<TListBox&>(control), window);
    case ControlKind::ComboBox:
      return std::make_unique<ComboBoxPeer>(static_cast<TComboBox&>(control), window);
    case ControlKind::Edit:
      return std::make_unique<EditPeer>(static_cast<TEdit&>(control), window);
    case ControlKind::CheckBox:
      return std::make_unique<CheckBoxPeer>(static_cast<TCheckBox&>(control), window);
    case ControlKind::Button:
      return std::make_unique<ButtonPeer>(static_cast<TButton&>(control), window);
  }
  return nullptr;
}

// "text|pattern|text|pattern" as the dialog takes it: each part ended by a
// NUL, the whole by one more.
std::wstring dialogFilter(const std::string& filter) {
  std::wstring out = wideText(filter);
  std::replace(out.begin(), out.end(), L'|', L'\0');
  out += L'\0';
  out += L'\0';
  return out;
}

}  // namespace

struct Win32Backend::Impl {
  HINSTANCE instance = nullptr;
  int showCommand = SW_SHOWNORMAL;
  HWND window = nullptr;
  HFONT font = nullptr;
  TForm* form = nullptr;
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<HWND> tabOrder;  // the controls' windows
  std::unique_ptr<Descriptions> descriptions;
  // Registered with the system's drag and drop while the window takes drops.
  bool dropTargetRegistered = false;
  bool oleStarted = false;
  bool busy = false;

  int dpi = 96;
  int scaled(int pixels) const { return ::MulDiv(pixels, dpi, 96); }
  // Puts the font and every control where the 96-dpi design says, at `dpi`.
  void layOut();
  // The window moved to a screen of another scale: the system's rectangle
  // for it and the new dots per inch.
  void dpiChanged(int newDpi, const RECT& suggested);

  // Files dropped onto the window, for the form; the focus kept on a control.
  void dropped(const std::vector<std::string>& files);
  // The place in tab order of the control that holds the focus, or holds
  // the window that does (a combo box's field).
  std::optional<std::size_t> focusedPlace() const;
  class FocusKeeper;

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  // The window that owns a box or dialog: the form's while it is shown.
  HWND owner() const { return window && ::IsWindowVisible(window) ? window : nullptr; }
};

LRESULT CALLBACK Win32Backend::Impl::windowProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && self->window == window) {
    // No exception may cross the system's dispatch; events have been caught
    // already, this is for anything else that throws on the way.
    try {
      return self->handle(message, wParam, lParam);
    } catch (...) {
      if (Application) Application->HandleException(std::current_exception());
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Backend::Impl::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      // Controls send their notifications with their id; menus and
      // accelerators (lParam 0) there are none.
      const int id = LOWORD(wParam);
      if (lParam == 0 || id < kFirstControlId) return 0;
      const auto index = static_cast<std::size_t>(id - kFirstControlId);
      if (index < peers.size() && peers[index]) peers[index]->notified(HIWORD(wParam));
      return 0;
    }
    case kDpiChanged:
      dpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_DROPFILES:
      // Posted: a box's or dialog's modal loop dispatches it too, and the
      // form then refuses it. Released either way.
      dropped(droppedFiles(reinterpret_cast<HDROP>(wParam)));
      return 0;
    case kDropNotCopied:
      if (form) form->userDropWithoutCopy();
      return 0;
    case WM_CLOSE:
      // The close button, the system menu's Close and Alt+F4.
      if (form) form->Close();
      return 0;
    case WM_SETCURSOR:
      if (busy) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

Win32Backend::Win32Backend(void* instance, int showCommand) : impl_(std::make_unique<Impl>()) {
  impl_->instance = static_cast<HINSTANCE>(instance);
  impl_->showCommand = showCommand;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  if (HDC screen = ::GetDC(nullptr)) {
    impl_->dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
  }
}

Win32Backend::~Win32Backend() {
  if (impl_->form) destroyWindow(*impl_->form);
}

void Win32Backend::createWindow(TForm& form) {
  Impl& impl = *impl_;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Impl::windowProc;
  windowClass.hInstance = impl.instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  windowClass.hIcon = static_cast<HICON>(
      ::LoadImageW(impl.instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 32, 32, 0));
  windowClass.hIconSm = static_cast<HICON>(
      ::LoadImageW(impl.instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  ::RegisterClassExW(&windowClass);

  // Fixed size: a single border, no maximise box, no sizing frame.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT frame = {0, 0, impl.scaled(form.ClientWidth), impl.scaled(form.ClientHeight)};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT desktop;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
  const int left = desktop.left + (desktop.right - desktop.left - width) / 2;
  const int top = desktop.top + (desktop.bottom - desktop.top - height) / 2;

  impl.form = &form;
  impl.window = ::CreateWindowExW(0, kWindowClass, wideText(form.Caption).c_str(), style, left, top,
                                  width, height, nullptr, nullptr, impl.instance, &impl);
  if (!impl.window) return;

  // Made in tab order, which is the order Tab moves in.
  // A control's id is its place in the form, so its peer is found by id.
  const std::vector<TControl*>& controls = form.Controls();
  impl.peers.resize(controls.size());
  impl.descriptions = std::make_unique<Descriptions>();
  for (const std::size_t position : form.TabOrder()) {
    TControl* control = controls[position];
    const ControlClass kind = controlClass(*control);
    if (namedByLabel(control->kind()) && !control->AccessibleName.empty()) {
      // Never shown: a screen reader reads it all the same.
      ::CreateWindowExW(0, L"STATIC", wideText(control->AccessibleName).c_str(),
                        WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, impl.window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), impl.instance,
                        nullptr);
    }
    HWND child = ::CreateWindowExW(
        kind.extendedStyle, kind.name, controlText(*control).c_str(), kind.style, 0, 0, 0, 0,
        impl.window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(position))),
        impl.instance, nullptr);
    if (!child) continue;
    impl.peers[position] = makePeer(*control, child);
    impl.tabOrder.push_back(child);
    impl.descriptions->describe(child, control->AccessibleDescription);
  }
  if (form.OnDropFiles) {
    ::DragAcceptFiles(impl.window, TRUE);
    // The system's drag and drop needs OLE on this thread; the drop target
    // is the system's to hold from here, until it is revoked.
    impl.oleStarted = SUCCEEDED(::OleInitialize(nullptr));
    auto* target = new DropTarget(impl.window);
    impl.dropTargetRegistered = SUCCEEDED(::RegisterDragDrop(impl.window, target));
    target->Release();
  }
  impl.layOut();
  // Made on a screen of another scale than the main one (Windows 10 1607
  // and later tell): laid out again for that screen.
  using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
  const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow) {
    const int windowDpi = static_cast<int>(getDpiForWindow(impl.window));
    if (windowDpi > 0 && windowDpi != impl.dpi) {
      RECT now;
      ::GetWindowRect(impl.window, &now);
      RECT wanted = {0, 0, ::MulDiv(form.ClientWidth, windowDpi, 96),
                     ::MulDiv(form.ClientHeight, windowDpi, 96)};
      ::AdjustWindowRectEx(&wanted, style, FALSE, 0);
      impl.dpiChanged(windowDpi, {now.left, now.top, now.left + wanted.right - wanted.left,
                                  now.top + wanted.bottom - wanted.top});
    }
  }
}

std::optional<std::size_t> Win32Backend::Impl::focusedPlace() const {
  HWND focused = ::GetFocus();
  while (focused && ::GetParent(focused) != window) focused = ::GetParent(focused);
  for (std::size_t place = 0; focused && place < tabOrder.size(); ++place)
    if (tabOrder[place] == focused) return place;
  return std::nullopt;
}

void Win32Backend::Impl::dropped(const std::vector<std::string>& files) {
  if (!form) return;
  const std::optional<std::size_t> focused = focusedPlace();
  if (!form->userDropFiles(files)) return;
  if (const auto place = form->focusAfter(focused);
      place && place != focused && *place < tabOrder.size())
    ::SetFocus(tabOrder[*place]);
}

// Gives the keyboard focus back when a modal box or dialog closes, where
// the form says: Windows does that for a dialog's own controls, not for a
// plain window's, which would leave a keyboard or screen reader user with
// no control at all.
class Win32Backend::Impl::FocusKeeper {
 public:
  explicit FocusKeeper(const Impl& impl)
      : impl_(impl), focused_(impl.owner() ? impl.focusedPlace() : std::nullopt) {}
  ~FocusKeeper() {
    if (!impl_.form || !impl_.window || !::IsWindow(impl_.window)) return;
    if (const auto place = impl_.form->focusAfter(focused_);
        place && *place < impl_.tabOrder.size())
      ::SetFocus(impl_.tabOrder[*place]);
  }
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  const Impl& impl_;
  std::optional<std::size_t> focused_;
};

void Win32Backend::Impl::layOut() {
  LOGFONTW wanted{};
  wanted.lfHeight = -::MulDiv(form->FontPointSize, dpi, 72);
  wanted.lfWeight = FW_NORMAL;
  wanted.lfCharSet = DEFAULT_CHARSET;
  const std::wstring face = wideText(form->FontName);
  face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
  HFONT previous = font;
  font = ::CreateFontIndirectW(&wanted);
  const std::vector<TControl*>& controls = form->Controls();
  for (std::size_t position = 0; position < peers.size(); ++position) {
    if (!peers[position]) continue;
    const TBounds& bounds = controls[position]->Bounds;
    int height = scaled(bounds.Height);
    // A combo box's window also holds its open list.
    if (controls[position]->kind() == ControlKind::ComboBox)
      height += scaled(16) * (TComboBox::DropDownCount + 1);
    HWND child = peers[position]->window();
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    ::MoveWindow(child, scaled(bounds.Left), scaled(bounds.Top), scaled(bounds.Width), height,
                 TRUE);
  }
  if (previous) ::DeleteObject(previous);
}

void Win32Backend::Impl::dpiChanged(int newDpi, const RECT& suggested) {
  dpi = newDpi;
  ::SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  layOut();
}

void Win32Backend::runEventLoop(TForm& form) {
  HWND window = impl_->window;
  if (!window || form.closed()) return;
  ::ShowWindow(window, impl_->showCommand);
  ::UpdateWindow(window);
  MSG message;
  while (!form.closed() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the controls as in a dialog.
    if (::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void Win32Backend::closeWindow(TForm&) {
  if (impl_->window) ::ShowWindow(impl_->window, SW_HIDE);
  ::PostQuitMessage(0);
}

void Win32Backend::destroyWindow(TForm&) {
  Impl& impl = *impl_;
  impl.descriptions.reset();
  impl.tabOrder.clear();
  impl.peers.clear();
  if (impl.dropTargetRegistered) ::RevokeDragDrop(impl.window);
  impl.dropTargetRegistered = false;
  if (impl.oleStarted) ::OleUninitialize();
  impl.oleStarted = false;
  if (impl.window) ::DestroyWindow(impl.window);
  impl.window = nullptr;
  if (impl.font) ::DeleteObject(impl.font);
  impl.font = nullptr;
  impl.form = nullptr;
}

void Win32Backend::showMessageBox(const std::string& text, const std::string& caption,
                                  BoxKind kind) {
  const UINT icon = kind == BoxKind::Information ? MB_ICONINFORMATION : MB_ICONERROR;
  HWND owner = impl_->owner();
  // With no window of ours to disable, the box is modal for the whole task.
  const UINT modality = owner ? MB_APPLMODAL : MB_TASKMODAL;
  Impl::FocusKeeper focus(*impl_);
  ::MessageBoxW(owner, wideText(text).c_str(), wideText(caption).c_str(), MB_OK | icon | modality);
}

std::optional<ChosenFile> Win32Backend::chooseFile(const TOpenDialog& dialog,
                                                   const std::string& startFile, int startFilter) {
  const std::wstring title = wideText(dialog.Title);
  const std::wstring filter = dialog.Filter.empty() ? std::wstring() : dialogFilter(dialog.Filter);
  std::wstring file(kPathBuffer, L'\0');
  const std::wstring start = wideText(startFile);
  start.copy(file.data(), std::min<std::size_t>(start.size(), kPathBuffer - 1));
  OPENFILENAMEW chooser{};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = impl_->owner();
  chooser.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  chooser.nFilterIndex = static_cast<DWORD>(startFilter);
  chooser.lpstrFile = file.data();
  chooser.nMaxFile = kPathBuffer;
  chooser.lpstrTitle = title.c_str();
  // The system checks that file and folder exist and refuses a read-only
  // file; the form's own check also covers write-protected folders.
  chooser.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                  OFN_NOREADONLYRETURN | OFN_ENABLESIZING;
  Impl::FocusKeeper focus(*impl_);
  if (!::GetOpenFileNameW(&chooser)) return std::nullopt;
  return ChosenFile{utf8Text(file.c_str()), static_cast<int>(chooser.nFilterIndex)};
}

void Win32Backend::showRefusal(const TOpenDialog& dialog, const std::string&,
                               const std::string& reason) {
  Impl::FocusKeeper focus(*impl_);
  ::MessageBoxW(impl_->owner(), wideText(reason).c_str(), wideText(dialog.Title).c_str(),
                MB_OK | MB_ICONWARNING);
}

void Win32Backend::setBusy(bool busy) {
  impl_->busy = busy;
  ::SetCursor(::LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

std::wstring programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}
