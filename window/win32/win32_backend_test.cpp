// The Win32 window, driven as a user would: the real system controls, the
// real message boxes and open-file dialog, answered from a timer that runs
// inside their modal loops. Needs a display (under Wine: an X server).
#include "window/win32/win32_backend.h"

#include <gtest/gtest.h>
// After windows.h, which the backend's header brings.
#include <ole2.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "tests/scratch_folder.h"
#include "tests/window_scenarios.h"
#include "ui/Unit1.h"
#include "window/application.h"
#include "window/win32/wide_text.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::wstring classOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// A dialog of ours (message box or open-file dialog) as the timer found it.
struct Seen {
  std::wstring caption;
  std::vector<std::wstring> texts;    // every static text in it
  std::vector<std::wstring> filters;  // the open dialog's file types
  std::wstring fileName;              // the open dialog's name field
  std::wstring folder;                // and the folder it shows
};

// Runs `answer` on the first dialog that shows on this thread, from a timer
// that fires inside the dialog's own modal loop.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::function<void(HWND dialog, Seen& seen)> answer)
      : answer_(std::move(answer)) {
    current_ = this;
    timer_ = ::SetTimer(nullptr, 0, 50, &DialogAnswerer::tick);
  }
  ~DialogAnswerer() {
    ::KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  bool answered() const { return answered_; }
  const Seen& seen() const { return seen_; }

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogAnswerer* self = current_;
    if (!self || self->answered_) return;
    HWND dialog = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
          if (classOf(window) == L"#32770" && ::IsWindowVisible(window)) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&dialog));
    if (!dialog) return;
    self->answered_ = true;
    self->seen_.caption = windowText(dialog);
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM seen) -> BOOL {
          if (classOf(child) == L"Static" && !windowText(child).empty())
            reinterpret_cast<Seen*>(seen)->texts.push_back(windowText(child));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&self->seen_));
    self->answer_(dialog, self->seen_);
  }

  static inline DialogAnswerer* current_ = nullptr;
  std::function<void(HWND, Seen&)> answer_;
  UINT_PTR timer_ = 0;
  bool answered_ = false;
  Seen seen_;
};

// A drop as the shell makes one: DROPFILES, then the wide full names, each
// ended by a NUL and the list by one more. The window releases it.
HDROP dropOf(const std::vector<std::wstring>& files) {
  // The names end in an empty one, and an empty list is two NULs: the
  // system reads one unit past the first NUL before it looks for the end.
  std::size_t units = files.empty() ? 2 : 1;
  for (const std::wstring& file : files) units += file.size() + 1;
  HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* at = reinterpret_cast<wchar_t*>(header + 1);
  for (const std::wstring& file : files) at = std::copy(file.begin(), file.end(), at) + 1;
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// Files as a drag's source offers them: CF_HDROP, the shell's own form,
// handed out as a fresh copy each time it is asked for.
class FilesData final : public IDataObject {
 public:
  explicit FilesData(const std::vector<std::wstring>& files) : drop_(dropOf(files)) {}
  ~FilesData() { ::GlobalFree(drop_); }
  FilesData(const FilesData&) = delete;
  FilesData& operator=(const FilesData&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
      *out = static_cast<IDataObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // On the test's stack: counted by no one.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    const SIZE_T size = ::GlobalSize(drop_);
    HGLOBAL copy = ::GlobalAlloc(GHND, size);
    std::memcpy(::GlobalLock(copy), ::GlobalLock(drop_), size);
    ::GlobalUnlock(copy);
    ::GlobalUnlock(drop_);
    *medium = {};
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  HDROP drop_;
};

void pressOk(HWND dialog, Seen&) {
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

// The explorer-style open dialog's own controls.
constexpr int kFileTypes = 0x470;  // cmb1
constexpr int kFileName = 0x47C;   // cmb13

// Answers the open dialog with `path`, after noting what it showed.
std::function<void(HWND, Seen&)> choose(const std::wstring& path) {
  return [path](HWND dialog, Seen& seen) {
    HWND types = ::GetDlgItem(dialog, kFileTypes);
    const int count = static_cast<int>(::SendMessageW(types, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      std::wstring text(static_cast<std::size_t>(::SendMessageW(types, CB_GETLBTEXTLEN, i, 0)),
                        L'\0');
      ::SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
      seen.filters.push_back(text);
    }
    seen.fileName = windowText(::GetDlgItem(dialog, kFileName));
    wchar_t folder[MAX_PATH] = {};
    ::SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    seen.folder = folder;
    ::SetDlgItemTextW(dialog, kFileName, path.c_str());
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  };
}

class Win32BackendTest : public testing::Test {
 protected:
  void SetUp() override {
    writeFile("fwtypes.cfg", "Alpha -> 4\r\nBeta -> 6\r\nGamma -> $FFFF");
    // "Малый" in Windows-1251, "Большой" in UTF-8.
    writeFile("ppsize.cfg",
              "8 MB -> $0800\r\n16 MB -> $1000\r\n\xCC\xE0\xEB\xFB\xE9 -> 1\r\n"
              "\xD0\x91\xD0\xBE\xD0\xBB\xD1\x8C\xD1\x88\xD0\xBE\xD0\xB9 -> 2");
    writeFile("fw.nb0", std::string("\0\0\0\0\x00\x08\x00\x10", 8));
    createWindow();
  }

  // The form's window, made from the files in the current folder.
  void createWindow() {
    firmwareTypeTable = {};
    poolSizeTable = {};
    app_ = std::make_unique<TApplication>(backend_, "velmora.exe");
    app_->Title = "Velmora v0.2";
    app_->CreateForm(Form1);
    window_ = ::FindWindowW(L"VelmoraForm", nullptr);
    ASSERT_TRUE(window_);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::UpdateWindow(window_);
  }

  void TearDown() override {
    app_.reset();
    Form1 = nullptr;
  }

  // The scenarios' user: the system's controls pressed as the mouse and
  // keyboard do, every box answered OK from inside its modal loop.
  class Win32User : public scenarios::WindowUser {
   public:
    explicit Win32User(Win32BackendTest& test) : t_(test) {}

    void load(const fs::path& image) override { t_.load(image); }
    void drop(const std::vector<fs::path>& files, bool) override {
      // A drop from the shell holds files only; nothing else can be dropped.
      std::vector<std::wstring> names;
      for (const fs::path& file : files) names.push_back(file.wstring());
      answered([&] { t_.drop(names); });
    }
    void dropWithoutCopy(const std::vector<fs::path>& files) override {
      std::vector<std::wstring> names;
      for (const fs::path& file : files) names.push_back(file.wstring());
      answered([&] { t_.drag(names, DROPEFFECT_MOVE | DROPEFFECT_LINK); });
    }
    void selectType(int row) override {
      HWND list = t_.control(Form1->ListBox1);
      ::SetFocus(list);
      answered([&] {
        ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        ::SendMessageW(t_.window_, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(list), LBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list));
      });
    }
    void type(const std::string& utf8) override {
      ::SetFocus(t_.comboField());
      ::SendMessageW(t_.comboField(), EM_SETSEL, 0, -1);
      for (wchar_t unit : wideText(utf8)) t_.type(unit);
    }
    void backspace() override { t_.type(L'\b'); }
    void patch() override {
      answered([&] { ::SendMessageW(t_.control(Form1->Button2), BM_CLICK, 0, 0); });
    }
    std::vector<std::string> boxes() override { return std::exchange(boxes_, {}); }
    scenarios::Seen seen() override {
      HWND combo = t_.control(Form1->ComboBox1);
      return {utf8Text(windowText(t_.control(Form1->Edit1))),
              Form1->OpenDialog1->FileName,
              static_cast<int>(::SendMessageW(t_.control(Form1->ListBox1), LB_GETCURSEL, 0, 0)),
              static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0)),
              utf8Text(windowText(t_.comboField())),
              ::IsWindowEnabled(combo) != FALSE,
              ::IsWindowEnabled(t_.control(Form1->Button2)) != FALSE};
    }

   private:
    // Runs `action`, noting the box it showed, if any.
    void answered(const std::function<void()>& action) {
      DialogAnswerer answer(&pressOk);
      action();
      if (answer.answered() && !answer.seen().texts.empty())
        boxes_.push_back(utf8Text(answer.seen().caption) + "|" +
                         utf8Text(answer.seen().texts.back()));
    }

    Win32BackendTest& t_;
    std::vector<std::string> boxes_;
  };

  HWND control(const TControl* which) const {
    const auto& controls = Form1->Controls();
    const auto index = std::find(controls.begin(), controls.end(), which) - controls.begin();
    return ::GetDlgItem(window_, 100 + static_cast<int>(index));
  }

  // Where a control stands in the window's client area.
  void expectPlace(HWND child, const RECT& expected) const {
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, expected.left);
    EXPECT_EQ(r.top, expected.top);
    EXPECT_EQ(r.right, expected.right);
    EXPECT_EQ(r.bottom, expected.bottom);
  }

  HWND comboField() const {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ::GetComboBoxInfo(control(Form1->ComboBox1), &info);
    return info.hwndItem;
  }

  // Load through the real dialog.
  Seen load(const fs::path& path) {
    DialogAnswerer answer(choose(path.wstring()));
    ::SendMessageW(control(Form1->Button1), BM_CLICK, 0, 0);
    EXPECT_TRUE(answer.answered());
    return answer.seen();
  }

  // A key pressed in a control: down, the character it makes, up.
  void press(HWND target, UINT key) {
    ::SetFocus(target);
    ::SendMessageW(target, WM_KEYDOWN, key, 0);
    ::SendMessageW(target, WM_KEYUP, key, 0);
  }

  void type(wchar_t c) { ::SendMessageW(comboField(), WM_CHAR, c, 0); }

  struct Dragged {
    DWORD over = DROPEFFECT_NONE;     // what the window answered while dragged over
    DWORD dropped = DROPEFFECT_NONE;  // and at the drop
  };
  // A drag of `files` from a source that offers `offered`, through the drop
  // target the window registered with the system, as the system's drag
  // loop calls it; then what the drop posted, dispatched.
  Dragged drag(const std::vector<std::wstring>& files, DWORD offered) {
    auto* target = static_cast<IDropTarget*>(::GetPropW(window_, L"OleDropTargetInterface"));
    EXPECT_TRUE(target);
    if (!target) return {};
    FilesData data(files);
    RECT client;
    ::GetClientRect(window_, &client);
    POINT at{client.right / 2, client.bottom / 2};
    ::ClientToScreen(window_, &at);
    const POINTL point{at.x, at.y};
    Dragged seen;
    DWORD effect = offered;
    target->DragEnter(&data, MK_LBUTTON, point, &effect);
    effect = offered;
    target->DragOver(MK_LBUTTON, point, &effect);
    seen.over = effect;
    effect = offered;
    target->Drop(&data, 0, point, &effect);
    seen.dropped = effect;
    for (MSG message; ::PeekMessageW(&message, window_, 0, 0, PM_REMOVE);)
      ::DispatchMessageW(&message);
    return seen;
  }

  void drop(const std::vector<std::wstring>& files) {
    ::SendMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf(files)), 0);
  }

  // What the user chose in the size chooser's open list.
  void chooseSize(int index) {
    HWND combo = control(Form1->ComboBox1);
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(window_, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
  }

  ScratchFolder scratch_{"velmora_win32_test"};
  Win32Backend backend_{::GetModuleHandleW(nullptr), SW_SHOWNORMAL};
  std::unique_ptr<TApplication> app_;
  HWND window_ = nullptr;
};

TEST_F(Win32BackendTest, LayoutMatchesTheDesign) {
  EXPECT_EQ(windowText(window_), L"Velmora");
  RECT client;
  ::GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 201);
  EXPECT_EQ(client.bottom, 306);
  const LONG_PTR style = ::GetWindowLongPtrW(window_, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(::GetClassLongPtrW(window_, GCLP_HICON));

  struct Expected {
    const TControl* control;
    RECT bounds;
    const wchar_t* className;
    std::wstring text;
    bool enabled;
  };
  const Expected expected[] = {
      {Form1->Edit1, {8, 16, 193, 37}, L"Edit", L"", false},
      {Form1->Button1, {64, 48, 139, 73}, L"Button", L"Загрузить", true},
      {Form1->ListBox1, {8, 88, 193, 193}, L"ListBox", L"", false},
      {Form1->CheckBox1, {8, 232, 193, 249}, L"Button", L"Генерировать CRC файл", false},
      {Form1->Button2, {8, 264, 83, 289}, L"Button", L"Пропатчить", false},
      {Form1->Button3, {120, 264, 195, 289}, L"Button", L"Выход", true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.control->Name);
    HWND child = control(e.control);
    ASSERT_TRUE(child);
    expectPlace(child, e.bounds);
    EXPECT_EQ(_wcsicmp(classOf(child).c_str(), e.className), 0) << classOf(child).c_str();
    EXPECT_EQ(windowText(child), e.text);
    EXPECT_EQ(::IsWindowEnabled(child) != FALSE, e.enabled);
  }
  // The size chooser: an editable drop-down, its field at the top.
  HWND combo = control(Form1->ComboBox1);
  EXPECT_EQ(::GetWindowLongPtrW(combo, GWL_STYLE) & 3, CBS_DROPDOWN);
  RECT field;
  ::GetWindowRect(combo, &field);
  ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&field), 2);
  EXPECT_EQ(field.left, 8);
  EXPECT_EQ(field.top, 200);
  EXPECT_EQ(field.right, 193);
  EXPECT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(::SendMessageW(control(Form1->ListBox1), LB_GETCOUNT, 0, 0), 3);
  // Labels: UTF-8 as such, anything else in the ANSI code page.
  wchar_t label[32] = {};
  ::SendMessageW(combo, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(label));
  EXPECT_EQ(std::wstring(label), L"Большой");
  ::SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(label));
  EXPECT_EQ(std::wstring(label), wideText("\xCC\xE0\xEB\xFB\xE9"));
}

// Windows tells a per-monitor aware window that it moved to a screen of
// another scale; Wine never does, so the test sends what Windows would.
TEST_F(Win32BackendTest, ASwitchTo144DpiLaysTheWindowOutAgain) {
  constexpr UINT kDpiChanged = 0x02E0;
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
  RECT suggested = {0, 0, 302, 459};  // 201 x 306 at 150 %
  ::AdjustWindowRectEx(&suggested, style, FALSE, 0);
  ::OffsetRect(&suggested, 40 - suggested.left, 30 - suggested.top);
  ::SendMessageW(window_, kDpiChanged, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));

  RECT client;
  ::GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 302);
  EXPECT_EQ(client.bottom, 459);
  RECT frame;
  ::GetWindowRect(window_, &frame);
  EXPECT_EQ(frame.left, 40);
  EXPECT_EQ(frame.top, 30);
  struct Expected {
    const TControl* control;
    RECT bounds;  // the 96-dpi design, each number times 1.5, rounded
  };
  const Expected expected[] = {
      {Form1->Edit1, {12, 24, 290, 56}},      {Form1->Button1, {96, 72, 209, 110}},
      {Form1->ListBox1, {12, 132, 290, 290}}, {Form1->CheckBox1, {12, 348, 290, 374}},
      {Form1->Button2, {12, 396, 125, 434}},  {Form1->Button3, {180, 396, 293, 434}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.control->Name);
    HWND child = control(e.control);
    expectPlace(child, e.bounds);
    // The font: 8 points at 144 dpi are 16 pixels.
    LOGFONTW font{};
    HFONT handle = reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(::GetObjectW(handle, sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -16);
  }
}

TEST_F(Win32BackendTest, LoadUsesTheSystemDialogAndRemembersTheFile) {
  const Seen first = load(scratch_.path() / "fw.nb0");
  EXPECT_EQ(first.caption, L"Выбор прошивки");
  EXPECT_EQ(first.filters, (std::vector<std::wstring>{L"Прошивки (*.nb0)", L"Все файлы (*.*)"}));
  EXPECT_EQ(first.fileName, L"");
  const std::wstring path = (scratch_.path() / "fw.nb0").wstring();
  EXPECT_EQ(windowText(control(Form1->Edit1)), path);
  EXPECT_EQ(pathFromText(Form1->Edit1->Text()).wstring(), path);
  EXPECT_TRUE(::IsWindowEnabled(control(Form1->ListBox1)));

  // The next Load starts from the file chosen last: its folder, its name.
  const Seen second = load(scratch_.path() / "fw.nb0");
  EXPECT_EQ(second.fileName, L"fw.nb0");
  EXPECT_EQ(second.folder, scratch_.path().wstring());
}

TEST_F(Win32BackendTest, KeysInTheListSelectAndTheImageTellsTheSize) {
  load(scratch_.path() / "fw.nb0");
  HWND list = control(Form1->ListBox1);
  press(list, VK_DOWN);  // the first entry: the code at 4 is 8 MB
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
  EXPECT_EQ(windowText(comboField()), L"8 MB");
  EXPECT_TRUE(::IsWindowEnabled(control(Form1->Button2)));
  press(list, VK_DOWN);  // the code at 6 is 16 MB
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 1);

  // A click on the entry already selected reads the image again.
  writeFile("fw.nb0", std::string("\0\0\0\0\x00\x08\x00\x08", 8));
  RECT entry;
  ::SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&entry));
  const LPARAM at = MAKELPARAM(entry.left + 5, entry.top + 3);
  ::SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(list, WM_LBUTTONUP, 0, at);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), 1);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);  // the code at 6 is now 8 MB

  // The third holds no code the list has: the error box, then the reset.
  DialogAnswerer answer(&pressOk);
  press(list, VK_DOWN);
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(answer.seen().caption, L"Ошибка");
  ASSERT_FALSE(answer.seen().texts.empty());
  EXPECT_EQ(answer.seen().texts.back(),
            wideText("Ошибка при чтении прошивки, возможно вы выбрали не тот файл"));
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_FALSE(::IsWindowEnabled(control(Form1->Button2)));
  // The focus came back to the list with the box gone, for the keys.
  EXPECT_EQ(::GetFocus(), list);
}

TEST_F(Win32BackendTest, TypingCompletesAndBackspaceClearsTheChoice) {
  load(scratch_.path() / "fw.nb0");
  press(control(Form1->ListBox1), VK_DOWN);
  ::SetFocus(comboField());
  ::SendMessageW(comboField(), EM_SETSEL, 0, -1);
  type(L'1');
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 1);
  EXPECT_EQ(windowText(comboField()), L"16 MB");
  DWORD start = 0, end = 0;
  ::SendMessageW(comboField(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 1u);  // the completed tail is highlighted
  EXPECT_EQ(end, 5u);

  ::SendMessageW(comboField(), EM_SETSEL, 0, -1);
  type(L'б');  // lower case: "Большой"
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 3);
  EXPECT_EQ(windowText(comboField()), L"Большой");

  type(L'\b');
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(windowText(comboField()), L"Б");
  type(L'x');
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(windowText(comboField()), L"Бx");
}

TEST_F(Win32BackendTest, PatchShowsTheInformationBoxAndTheTabOrderSkipsDisabled) {
  load(scratch_.path() / "fw.nb0");
  HWND list = control(Form1->ListBox1);
  press(list, VK_DOWN);
  // Tab order: list, sizes, Load, Patch, Exit, check box.
  const TControl* order[] = {Form1->ListBox1, Form1->ComboBox1, Form1->Button1,
                             Form1->Button2,  Form1->Button3,   Form1->CheckBox1};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(order[i]->Name);
    EXPECT_EQ(::GetNextDlgTabItem(window_, control(order[i]), FALSE), control(order[i + 1]));
  }

  ::SendMessageW(control(Form1->CheckBox1), BM_CLICK, 0, 0);
  EXPECT_TRUE(Form1->CheckBox1->Checked());
  EXPECT_EQ(::SendMessageW(control(Form1->CheckBox1), BM_GETCHECK, 0, 0), BST_CHECKED);
  ::SendMessageW(control(Form1->ComboBox1), CB_SETCURSEL, 1, 0);
  ::SendMessageW(window_, WM_COMMAND,
                 MAKEWPARAM(::GetDlgCtrlID(control(Form1->ComboBox1)), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control(Form1->ComboBox1)));
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 1);

  DialogAnswerer answer(&pressOk);
  ::SendMessageW(control(Form1->Button2), BM_CLICK, 0, 0);
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(answer.seen().caption, L"Информация");
  {
    // Closed again before the next Patch: Windows replaces no open file.
    std::ifstream in("fw.nb0", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(image, std::string("\0\0\0\0\x00\x10\x00\x10", 8));
  }
  EXPECT_TRUE(fs::exists("fw_nb0.crc"));

  // Pressed from the keyboard, Patch keeps the focus across its box, so
  // Space runs it again.
  HWND patch = control(Form1->Button2);
  ::SetFocus(patch);
  {
    DialogAnswerer again(&pressOk);
    ::SendMessageW(patch, BM_CLICK, 0, 0);
    ASSERT_TRUE(again.answered());
  }
  EXPECT_EQ(::GetFocus(), patch);
  DialogAnswerer third(&pressOk);
  ::SendMessageW(patch, WM_KEYDOWN, VK_SPACE, 0);
  ::SendMessageW(patch, WM_KEYUP, VK_SPACE, 0);
  EXPECT_TRUE(third.answered());
  EXPECT_EQ(third.seen().caption, L"Информация");
}

// A screen reader names a list, combo box or edit control by the static
// text made just before it, and reads each control's description.
TEST_F(Win32BackendTest, ControlsAreNamedAndDescribedForScreenReaders) {
  // Descriptions go through the system's annotation service, which Wine has
  // only in name: there they cannot be read back.
  bool annotated = false;
  IAccPropServices* services = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
    MSAAPROPID property = PROPID_ACC_HELP;
    wchar_t probe[] = L"probe";
    annotated = SUCCEEDED(services->SetHwndPropStr(window_, static_cast<DWORD>(OBJID_CLIENT),
                                                   CHILDID_SELF, property, probe));
    services->ClearHwndProps(window_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &property, 1);
    services->Release();
  }
  if (!annotated)
    std::printf("[   NOTE   ] no annotation service here: descriptions not read back\n");

  for (const TControl* c : Form1->Controls()) {
    SCOPED_TRACE(c->Name);
    HWND child = control(c);
    const bool labelled = c == Form1->ListBox1 || c == Form1->ComboBox1 || c == Form1->Edit1;
    if (labelled) {
      HWND label = ::GetWindow(child, GW_HWNDPREV);
      ASSERT_TRUE(label);
      EXPECT_EQ(_wcsicmp(classOf(label).c_str(), L"Static"), 0);
      EXPECT_FALSE(::IsWindowVisible(label));
      EXPECT_EQ(windowText(label), wideText(c->AccessibleName));
    }
    IAccessible* accessible = nullptr;
    ASSERT_EQ(::AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                           reinterpret_cast<void**>(&accessible)),
              S_OK);
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    // Windows reads a labelled control's name from its label; Wine does not
    // (it has no name for one at all), but never another name either.
    BSTR name = nullptr;
    const HRESULT named = accessible->get_accName(self, &name);
    if (!labelled || named == S_OK) {
      EXPECT_EQ(named, S_OK);
      EXPECT_EQ(std::wstring(name ? name : L""), wideText(c->AccessibleName));
    }
    ::SysFreeString(name);
    BSTR description = nullptr;
    if (annotated) {
      EXPECT_EQ(accessible->get_accDescription(self, &description), S_OK);
      EXPECT_EQ(std::wstring(description ? description : L""), wideText(c->AccessibleDescription));
      ::SysFreeString(description);
    }
    accessible->Release();
  }
}

TEST_F(Win32BackendTest, ADroppedFileLoadsAsTheDialogsAnswerWould) {
  // A Cyrillic name in a folder deeper than MAX_PATH.
  fs::path deep = scratch_.path();
  for (int i = 0; i < 3; ++i) deep /= std::wstring(100, L'п');
  fs::create_directories(deep);
  // Removed before the scratch folder goes, by names with no length limit
  // (the library's remove_all stops at MAX_PATH).
  struct RemoveDeep {
    fs::path deep;
    ~RemoveDeep() {
      const std::wstring unlimited = L"\\\\?\\";
      ::DeleteFileW((unlimited + (deep / L"прошивка.nb0").wstring()).c_str());
      for (fs::path folder = deep;
           folder.has_relative_path() && folder.filename().wstring().size() == 100;
           folder = folder.parent_path())
        ::RemoveDirectoryW((unlimited + folder.wstring()).c_str());
    }
  } removeDeep{deep};
  const fs::path image = deep / L"прошивка.nb0";
  writeFile(image, std::string("\0\0\0\0\x00\x08\x00\x10", 8));
  ASSERT_GT(image.wstring().size(), std::size_t{MAX_PATH});

  load(scratch_.path() / "fw.nb0");
  press(control(Form1->ListBox1), VK_DOWN);
  ::SetFocus(comboField());
  drop({image.wstring()});
  EXPECT_EQ(pathFromText(Form1->Edit1->Text()), image);
  EXPECT_EQ(windowText(control(Form1->Edit1)), image.wstring());
  EXPECT_EQ(pathFromText(Form1->OpenDialog1->FileName), image);
  EXPECT_EQ(Form1->ListBox1->ItemIndex(), -1);
  EXPECT_FALSE(::IsWindowEnabled(control(Form1->ComboBox1)));
  // The size chooser had the focus and lost it to the reset: the list has it.
  EXPECT_EQ(::GetFocus(), control(Form1->ListBox1));
  press(control(Form1->ListBox1), VK_DOWN);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);  // the dropped image holds 8 MB
}

// A drag through the system's drag and drop is finished only as a copy: a
// source that honours a move deletes its file, the user's image. One that
// offers no copy is let through to its drop, finished as none, and the box
// says which drag works.
TEST_F(Win32BackendTest, ADragIsTakenOnlyAsACopyAndOneWithoutIsRefusedInWords) {
  const std::wstring image = (scratch_.path() / "fw.nb0").wstring();
  const std::wstring onlyCopy = wideText(
      "Перетащить файл в окно можно только копированием: перетащите его снова, удерживая "
      "Ctrl. Ничего не загружено, файл остался на месте.");
  struct Case {
    const char* name;
    DWORD offered;
    DWORD over;     // the answer while dragged over
    DWORD dropped;  // and at the drop
    bool loads;     // else the box
  };
  const Case cases[] = {
      {"copy offered", DROPEFFECT_COPY, DROPEFFECT_COPY, DROPEFFECT_COPY, true},
      {"copy or move offered", DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_COPY,
       true},
      {"only move offered", DROPEFFECT_MOVE, DROPEFFECT_MOVE, DROPEFFECT_NONE, false},
      {"only link offered", DROPEFFECT_LINK, DROPEFFECT_LINK, DROPEFFECT_NONE, false},
      {"move or link offered", DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_MOVE, DROPEFFECT_NONE,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form1->Edit1->SetText("");
    DialogAnswerer answer(&pressOk);
    const Dragged dragged = drag({image}, c.offered);
    EXPECT_EQ(dragged.over, c.over);
    EXPECT_EQ(dragged.dropped, c.dropped);
    EXPECT_EQ(Form1->Edit1->Text(), c.loads ? textFromPath(image) : std::string());
    EXPECT_EQ(answer.answered(), !c.loads);
    if (!c.loads && answer.answered()) {
      EXPECT_EQ(answer.seen().caption, L"Ошибка");
      EXPECT_EQ(answer.seen().texts.back(), onlyCopy);
    }
  }
}

// The rows every backend runs; see tests/window_scenarios.h.
TEST_F(Win32BackendTest, TheWindowsScenarios) {
  app_.reset();
  Form1 = nullptr;
  scenarios::writeFiles(scratch_.path());
  createWindow();
  Win32User user(*this);
  for (const std::string& differed : scenarios::run(user, scratch_.path()))
    ADD_FAILURE() << differed;
}

// WM_DROPFILES is posted, and a box's modal loop dispatches it: the drop is
// released and nothing else happens.
TEST_F(Win32BackendTest, ADropPostedWhileABoxIsOpenIsIgnored) {
  writeFile("other.nb0", std::string(8, '\0'));
  load(scratch_.path() / "fw.nb0");
  press(control(Form1->ListBox1), VK_DOWN);
  HDROP posted = dropOf({(scratch_.path() / "other.nb0").wstring()});
  DialogAnswerer answer([&](HWND dialog, Seen&) {
    ::PostMessageW(window_, WM_DROPFILES, reinterpret_cast<WPARAM>(posted), 0);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ::SendMessageW(control(Form1->Button2), BM_CLICK, 0, 0);
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(answer.seen().caption, L"Информация");
  MSG left;
  EXPECT_FALSE(::PeekMessageW(&left, window_, WM_DROPFILES, WM_DROPFILES, PM_NOREMOVE));
  EXPECT_EQ(pathFromText(Form1->Edit1->Text()), scratch_.path() / "fw.nb0");
  EXPECT_TRUE(::IsWindowEnabled(control(Form1->Button2)));
}

// A label that is not UTF-8 shows through one decoder, the system's ANSI
// code page, in the list, in the field after a choice and after completion.
TEST_F(Win32BackendTest, ALabelReadsTheSameInTheListAndTheField) {
  if (::GetACP() == 1251)
    std::printf("[   NOTE   ] the ANSI code page is 1251: any decoder would agree here\n");
  HWND combo = control(Form1->ComboBox1);
  wchar_t listed[32] = {};
  ::SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(listed));
  const std::wstring label = listed;
  EXPECT_EQ(label, wideText("\xCC\xE0\xEB\xFB\xE9"));

  load(scratch_.path() / "fw.nb0");
  press(control(Form1->ListBox1), VK_DOWN);
  chooseSize(2);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 2);
  EXPECT_EQ(windowText(comboField()), label);
  EXPECT_EQ(wideText(Form1->ComboBox1->Text()), label);

  ::SetFocus(comboField());
  ::SendMessageW(comboField(), EM_SETSEL, 0, -1);
  type(label[0]);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 2);
  EXPECT_EQ(windowText(comboField()), label);
}

TEST_F(Win32BackendTest, TheCloseCommandClosesTheForm) {
  ::SendMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Form1->closed());
  EXPECT_FALSE(::IsWindowVisible(window_));
}

}  // namespace
