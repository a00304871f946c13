#include "window/qt/qt_backend.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSysInfo>
#include <QTranslator>
#include <cstdlib>
#include <vector>

#include "base/display_text.h"
#include "window/controls.h"

namespace {

QString qs(const std::string& bytes) {
  return QString::fromStdString(displayText(bytes));
}

std::u16string_view utf16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

void place(QWidget* widget, const TControl& control) {
  widget->setObjectName(QString::fromStdString(control.Name));
  widget->setGeometry(control.Bounds.Left, control.Bounds.Top, control.Bounds.Width,
                      control.Bounds.Height);
  widget->setAccessibleName(qs(control.AccessibleName));
  widget->setAccessibleDescription(qs(control.AccessibleDescription));
}

// A Qt widget that shows one control: placed as the control says, told of
// every change of the control's state, and detached again with the widget.
template <class Widget, class Model>
class PeerWidget : public Widget, public ControlPeer {
 public:
  template <class... Args>
  PeerWidget(Model& model, Args&&... args) : Widget(std::forward<Args>(args)...), model_(model) {
    place(this, model);
    model.attachPeer(this);
  }

 protected:
  Model& model_;
};

class ListBoxWidget : public PeerWidget<QListWidget, TListBox> {
 public:
  ListBoxWidget(TListBox& model, QWidget* parent) : PeerWidget(model, parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A click on an entry, also the selected one, is one user selection;
    // keyboard moves are caught in keyPressEvent.
    connect(this, &QListWidget::clicked, [this](const QModelIndex& index) {
      if (index.isValid()) model_.userSelect(index.row());
    });
    changed();
  }

  void changed() override {
    QSignalBlocker block(this);
    setEnabled(model_.Enabled());
    if (count() != model_.Items.Count()) {
      clear();
      for (const std::string& item : model_.Items.all()) addItem(qs(item));
    }
    if (model_.ItemIndex() < 0) {
      clearSelection();
      setCurrentRow(-1);
    } else if (currentRow() != model_.ItemIndex() || !currentItem()->isSelected()) {
      setCurrentRow(model_.ItemIndex(), QItemSelectionModel::ClearAndSelect);
    }
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int before = currentRow();
    const bool wasSelected = currentItem() && currentItem()->isSelected();
    QListWidget::keyPressEvent(event);
    const int after = currentRow();
    if (after >= 0 && (after != before || !wasSelected)) {
      setCurrentRow(after, QItemSelectionModel::ClearAndSelect);
      model_.userSelect(after);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A click below the last entry selects nothing and changes nothing.
    if (!indexAt(event->position().toPoint()).isValid()) return;
    QListWidget::mousePressEvent(event);
  }
};

class ComboBoxWidget : public PeerWidget<QComboBox, TComboBox> {
 public:
  ComboBoxWidget(TComboBox& model, QWidget* parent) : PeerWidget(model, parent) {
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(TComboBox::DropDownCount);
    // A file dropped on the field goes to the window, never in as text.
    lineEdit()->setAcceptDrops(false);
    lineEdit()->setAccessibleName(accessibleName());
    lineEdit()->installEventFilter(this);
    installEventFilter(this);
    connect(this, &QComboBox::activated, [this](int index) { model_.userChoose(index); });
    // Paste, cut, Delete and undo reach the field without completion.
    connect(lineEdit(), &QLineEdit::textEdited, [this](const QString& text) {
      model_.userEditUtf16(utf16(text), static_cast<std::size_t>(lineEdit()->cursorPosition()));
    });
    changed();
  }

  void changed() override {
    QSignalBlocker block(this);
    QSignalBlocker blockEdit(lineEdit());
    setEnabled(model_.Enabled());
    if (count() != model_.Items.Count()) {
      clear();
      for (const std::string& item : model_.Items.all()) addItem(qs(item));
    }
    setCurrentIndex(model_.ItemIndex());
    const std::u32string& field = model_.field();
    lineEdit()->setText(QString::fromStdU32String(field));
    const TComboBox::Utf16Range shown = model_.selectionInUtf16();
    const int start = static_cast<int>(shown.start);
    if (shown.end > shown.start) {
      lineEdit()->setSelection(start, static_cast<int>(shown.end) - start);
    } else {
      lineEdit()->setCursorPosition(start);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QComboBox::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key->key() == Qt::Key_Backspace) {
      takeSelection();
      model_.userBackspace();
      return true;
    }
    if (!(key->modifiers() & commands)) {
      bool typed = false;
      for (const QChar unit : key->text()) {
        takeSelection();
        typed = model_.userTypeUtf16(unit.unicode()) || typed;
      }
      if (typed) return true;
    }
    return QComboBox::eventFilter(watched, event);
  }

 private:
  // The caret and highlight as the user left them with mouse or arrows.
  void takeSelection() {
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int end = edit->hasSelectedText() ? edit->selectionEnd() : start;
    model_.userSetSelectionUtf16(utf16(text),
                                 {static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
  }
};

class EditWidget : public PeerWidget<QLineEdit, TEdit> {
 public:
  EditWidget(TEdit& model, QWidget* parent) : PeerWidget(model, parent) {
    setReadOnly(true);
    changed();
  }
  void changed() override {
    setEnabled(model_.Enabled());
    setText(qs(model_.Text()));
  }
};

class ButtonWidget : public PeerWidget<QPushButton, TButton> {
 public:
  ButtonWidget(TButton& model, QWidget* parent) : PeerWidget(model, qs(model.Caption), parent) {
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, [this] { model_.userClick(); });
    changed();
  }
  void changed() override { setEnabled(model_.Enabled()); }
};

class CheckBoxWidget : public PeerWidget<QCheckBox, TCheckBox> {
 public:
  CheckBoxWidget(TCheckBox& model, QWidget* parent) : PeerWidget(model, qs(model.Caption), parent) {
    connect(this, &QCheckBox::clicked, [this] { model_.userToggle(); });
    changed();
  }
  void changed() override {
    QSignalBlocker block(this);
    setEnabled(model_.Enabled());
    setChecked(model_.Checked());
  }
};

// On Linux Qt names an editable combo box by what its field shows, once it
// shows anything; a screen reader then takes the name from the label that
// the box is labelled by. The label is never shown; made after every
// control, it stays out of the way of the tab order.
void addNamingLabel(QWidget* control) {
  auto* label = new QLabel(control->accessibleName(), control->parentWidget());
  label->setObjectName(control->objectName() + "Label");
  label->setBuddy(control);
  label->hide();
}

QWidget* makeWidget(TControl& control, QWidget* parent) {
  switch (control.kind()) {
    case ControlKind::ListBox:
      return new ListBoxWidget(static_cast<TListBox&>(control), parent);
    case ControlKind::ComboBox:
      return new ComboBoxWidget(static_cast<TComboBox&>(control), parent);
    case ControlKind::Edit:
      return new EditWidget(static_cast<TEdit&>(control), parent);
    case ControlKind::Button:
      return new ButtonWidget(static_cast<TButton&>(control), parent);
    case ControlKind::CheckBox:
      return new CheckBoxWidget(static_cast<TCheckBox&>(control), parent);
  }
  return nullptr;
}

// The files of a drop as the window library takes them: each local file's
// name in the system's encoding, and an empty name for anything else (a
// web address, a file on another host). A text/uri-list is read by its own
// rules: comment lines ("#") and blank lines name nothing.
std::vector<std::string> droppedFiles(const QMimeData& data) {
  QList<QUrl> urls;
  if (data.hasFormat("text/uri-list")) {
    for (const QByteArray& line : data.data("text/uri-list").split('\n')) {
      const QByteArray entry = line.trimmed();
      if (entry.isEmpty() || entry.startsWith('#')) continue;
      urls.append(QUrl::fromEncoded(entry));
    }
  } else {
    urls = data.urls();
  }
  std::vector<std::string> files;
  for (const QUrl& url : urls) {
    // file://otherhost/… is another computer's file, whatever Qt makes of
    // it; file://localhost/… and file://<this computer's name>/… are this
    // one's, which Qt would turn into a network path.
    const QString host = url.host();
    const bool here = url.isLocalFile() &&
                      (host.isEmpty() || host.compare("localhost", Qt::CaseInsensitive) == 0 ||
                       host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0);
    files.push_back(here ? QFile::encodeName(url.path(QUrl::FullyDecoded)).toStdString()
                         : std::string());
  }
  return files;
}

// A drop is only ever taken as a copy: a source that honours a finished move
// deletes its file, which here is the user's firmware image.
bool takeAsCopy(QDropEvent* event) {
  if (!(event->possibleActions() & Qt::CopyAction)) return false;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm& form)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                             Qt::WindowCloseButtonHint),
        form_(form) {
    setAcceptDrops(static_cast<bool>(form.OnDropFiles));
  }

  // The controls' widgets in tab order.
  std::vector<QWidget*> controls;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    form_.Close();
  }

  // A drag that offers no copy is let through to its drop all the same,
  // which is refused there and said: the cursor alone would not tell the
  // user that a copy drag works.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!event->mimeData()->hasUrls()) {
      event->ignore();
      return;
    }
    if (!takeAsCopy(event)) event->acceptProposedAction();
  }

  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!takeAsCopy(event)) event->acceptProposedAction();
  }

  void dropEvent(QDropEvent* event) override {
    if (!form_.takesDrops()) {
      event->ignore();
      return;
    }
    if (!takeAsCopy(event)) {
      // Finished as not taken, which no source answers by deleting its
      // file; then said, once the drop has returned.
      event->ignore();
      QMetaObject::invokeMethod(
          this, [this] { form_.userDropWithoutCopy(); }, Qt::QueuedConnection);
      return;
    }
    // The drop is answered at once and handled once the event has returned:
    // a box shown inside it would hold the file manager's drag until the
    // user closed it.
    const std::vector<std::string> files = droppedFiles(*event->mimeData());
    std::optional<std::size_t> focused;
    if (QWidget* widget = QApplication::focusWidget()) {
      for (std::size_t place = 0; place < controls.size(); ++place)
        if (controls[place] == widget || controls[place]->isAncestorOf(widget)) focused = place;
    }
    QMetaObject::invokeMethod(
        this,
        [this, files, focused] {
          if (!form_.userDropFiles(files)) return;
          if (const auto place = form_.focusAfter(focused);
              place && place != focused && *place < controls.size())
            controls[*place]->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
  }

 private:
  TForm& form_;
};

QIcon makeIcon(const TIcon& icon) {
  QImage image(icon.Width, icon.Height, QImage::Format_RGB32);
  for (int y = 0; y < icon.Height; ++y) {
    for (int x = 0; x < icon.Width; ++x) {
      const char digit = icon.Rows[y][x];
      const int index = digit <= '9' ? digit - '0' : digit - 'A' + 10;
      image.setPixel(x, y, 0xFF000000u | icon.Palette[index]);
    }
  }
  return QIcon(QPixmap::fromImage(image));
}

QFont formFont(const TForm& form) {
  const QString wanted = QString::fromStdString(form.FontName);
  QFont font = QFontDatabase::families().contains(wanted)
                   ? QFont(wanted)
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(form.FontPointSize);
  return font;
}

// "text|pattern|text|pattern" as Qt filters. The text is shown as it stands
// (Qt hides the pattern that follows it); "*.*" means every file, also one
// without a dot in its name.
struct Filters {
  QStringList texts;  // as shown, which is what Qt reports as selected
  QStringList qt;
  int indexOf(const QString& selected) const {
    const int shown = static_cast<int>(texts.indexOf(selected));
    return shown >= 0 ? shown : static_cast<int>(qt.indexOf(selected));
  }
};

Filters qtFilters(const std::string& filter) {
  const QStringList parts = qs(filter).split('|');
  Filters filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    pattern.replace(';', ' ');
    if (pattern == "*.*") pattern = "*";
    filters.texts << parts[i];
    filters.qt << parts[i] + " (" + pattern + ")";
  }
  return filters;
}

}  // namespace

struct QtBackend::Impl {
  // What QApplication is given as its command line: the program's name
  // alone. QApplication keeps a reference to the count, so these live as
  // long as it does.
  std::string program;
  char* argv[2] = {nullptr, nullptr};
  int argc = 1;
  std::unique_ptr<QApplication> app;
  QTranslator translator;
  std::unique_ptr<FormWindow> window;
};

bool qtHasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

QtBackend::QtBackend(const std::string& programName, const std::string& locale)
    : impl_(std::make_unique<Impl>()) {
  impl_->program = programName;
  impl_->argv[0] = impl_->program.data();
  impl_->app = std::make_unique<QApplication>(impl_->argc, impl_->argv);
  // Qt's own words (the file dialog's, the boxes' buttons) are in the
  // interface's language, whatever the desktop's.
  if (impl_->translator.load(QLocale(qs(locale)), "qtbase", "_",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&impl_->translator);
}

QtBackend::~QtBackend() {
  impl_->window.reset();
  impl_->app.reset();
}

void QtBackend::createWindow(TForm& form) {
  auto window = std::make_unique<FormWindow>(form);
  window->setObjectName(qs(form.Name));
  window->setWindowTitle(qs(form.Caption));
  window->setFont(formFont(form));
  window->setFixedSize(form.ClientWidth, form.ClientHeight);
  if (form.Icon) {
    window->setWindowIcon(makeIcon(*form.Icon));
    QApplication::setWindowIcon(window->windowIcon());
  }
  QWidget* previous = nullptr;
  for (const std::size_t position : form.TabOrder()) {
    QWidget* widget = makeWidget(*form.Controls()[position], window.get());
    if (previous) QWidget::setTabOrder(previous, widget);
    previous = widget;
    window->controls.push_back(widget);
  }
  for (QWidget* widget : window->controls)
    if (qobject_cast<QComboBox*>(widget)) addNamingLabel(widget);
  impl_->window = std::move(window);
}

void QtBackend::runEventLoop(TForm& form) {
  FormWindow* window = impl_->window.get();
  if (!window || form.closed()) return;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  QApplication::exec();
}

void QtBackend::destroyWindow(TForm&) {
  impl_->window.reset();
}

void QtBackend::closeWindow(TForm&) {
  if (impl_->window) impl_->window->hide();
  QCoreApplication::quit();
}

void QtBackend::showMessageBox(const std::string& text, const std::string& caption, BoxKind kind) {
  QMessageBox box(kind == BoxKind::Information ? QMessageBox::Information : QMessageBox::Critical,
                  qs(caption), qs(text), QMessageBox::Ok, impl_->window.get());
  box.setTextFormat(Qt::PlainText);  // a label or path is never markup
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

std::optional<ChosenFile> QtBackend::chooseFile(const TOpenDialog& dialog,
                                                const std::string& startFile, int startFilter) {
  QFileDialog chooser(impl_->window.get(), qs(dialog.Title));
  chooser.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setWindowModality(Qt::ApplicationModal);
  chooser.setSizeGripEnabled(true);
  const Filters filters = qtFilters(dialog.Filter);
  chooser.setNameFilters(filters.qt);
  if (startFilter >= 1 && startFilter <= filters.qt.size())
    chooser.selectNameFilter(filters.qt[startFilter - 1]);
  if (!startFile.empty()) chooser.selectFile(QFile::decodeName(startFile.c_str()));
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::nullopt;
  return ChosenFile{QFile::encodeName(chooser.selectedFiles().first()).toStdString(),
                    filters.indexOf(chooser.selectedNameFilter()) + 1};
}

void QtBackend::showRefusal(const TOpenDialog& dialog, const std::string&,
                            const std::string& reason) {
  QMessageBox::warning(impl_->window.get(), qs(dialog.Title), qs(reason));
}

void QtBackend::setBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Let the cursor reach the screen before the long work starts; user input
    // stays queued until it is done.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  } else {
    QApplication::restoreOverrideCursor();
  }
}
