#include "window/qt/qt_backend.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTranslator>
#include <algorithm>
#include <vector>

#include "window/controls.h"
#include "window/display_text.h"
#include "window/file_check.h"

namespace {

QString qs(const std::string& bytes) {
  return QString::fromStdString(displayText(bytes));
}

// The field's positions count code points; Qt's count UTF-16 units.
int toQtPosition(const std::u32string& text, std::size_t position) {
  return static_cast<int>(QString::fromStdU32String(text.substr(0, position)).size());
}
std::size_t fromQtPosition(const QString& text, int position) {
  return static_cast<std::size_t>(text.left(position).toStdU32String().size());
}

void place(QWidget* widget, const TControl& control) {
  widget->setObjectName(QString::fromStdString(control.Name));
  widget->setGeometry(control.Bounds.Left, control.Bounds.Top, control.Bounds.Width,
                      control.Bounds.Height);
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
    lineEdit()->installEventFilter(this);
    installEventFilter(this);
    connect(this, &QComboBox::activated, [this](int index) { model_.userChoose(index); });
    // Paste, cut, Delete and undo reach the field without completion.
    connect(lineEdit(), &QLineEdit::textEdited, [this](const QString& text) {
      model_.userEdit(text.toStdU32String(), fromQtPosition(text, lineEdit()->cursorPosition()));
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
    const int start = toQtPosition(field, model_.SelStart());
    const int end = toQtPosition(field, model_.SelStart() + model_.SelLength());
    if (end > start) {
      lineEdit()->setSelection(start, end - start);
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
    const QString text = key->text();
    if (!text.isEmpty() && !(key->modifiers() & commands) && text.at(0).isPrint()) {
      for (char32_t c : text.toStdU32String()) {
        takeSelection();
        model_.userType(c);
      }
      return true;
    }
    return QComboBox::eventFilter(watched, event);
  }

 private:
  // The caret and highlight as the user left them with mouse or arrows.
  void takeSelection() {
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    if (edit->hasSelectedText()) {
      const int start = edit->selectionStart();
      model_.userSetSelection(
          fromQtPosition(text, start),
          fromQtPosition(text, start + static_cast<int>(edit->selectedText().size())) -
              fromQtPosition(text, start));
    } else {
      model_.userSetSelection(fromQtPosition(text, edit->cursorPosition()), 0);
    }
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

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm& form)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                             Qt::WindowCloseButtonHint),
        form_(form) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    form_.Close();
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
  std::unique_ptr<QApplication> app;
  QTranslator translator;
  std::unique_ptr<FormWindow> window;
  int busy = 0;
};

QtBackend::QtBackend(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  impl_->app = std::make_unique<QApplication>(argc, argv);
  // The file dialog's own words follow the desktop's language where Qt has
  // a translation for it.
  if (impl_->translator.load(QLocale::system(), "qtbase", "_",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&impl_->translator);
}

QtBackend::~QtBackend() {
  impl_->window.reset();
  impl_->app.reset();
}

void QtBackend::createWindow(TForm& form) {
  auto window = std::make_unique<FormWindow>(form);
  window->setObjectName("Form1");
  window->setWindowTitle(qs(form.Caption));
  window->setFont(formFont(form));
  window->setFixedSize(form.ClientWidth, form.ClientHeight);
  if (form.Icon) {
    window->setWindowIcon(makeIcon(*form.Icon));
    QApplication::setWindowIcon(window->windowIcon());
  }
  std::vector<std::pair<int, QWidget*>> tabOrder;
  for (TControl* control : form.Controls()) {
    QWidget* widget = nullptr;
    if (auto* list = dynamic_cast<TListBox*>(control))
      widget = new ListBoxWidget(*list, window.get());
    else if (auto* combo = dynamic_cast<TComboBox*>(control))
      widget = new ComboBoxWidget(*combo, window.get());
    else if (auto* edit = dynamic_cast<TEdit*>(control))
      widget = new EditWidget(*edit, window.get());
    else if (auto* button = dynamic_cast<TButton*>(control))
      widget = new ButtonWidget(*button, window.get());
    else if (auto* check = dynamic_cast<TCheckBox*>(control))
      widget = new CheckBoxWidget(*check, window.get());
    if (widget) tabOrder.emplace_back(control->TabOrder, widget);
  }
  std::sort(tabOrder.begin(), tabOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabOrder.size(); ++i)
    QWidget::setTabOrder(tabOrder[i - 1].second, tabOrder[i].second);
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

bool QtBackend::runOpenDialog(TOpenDialog& dialog) {
  QFileDialog chooser(impl_->window.get(), qs(dialog.Title));
  chooser.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setWindowModality(Qt::ApplicationModal);
  chooser.setSizeGripEnabled(true);
  const Filters filters = qtFilters(dialog.Filter);
  chooser.setNameFilters(filters.qt);
  if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.qt.size())
    chooser.selectNameFilter(filters.qt[dialog.FilterIndex - 1]);
  if (!dialog.FileName.empty()) chooser.selectFile(QFile::decodeName(dialog.FileName.c_str()));

  for (;;) {
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return false;
    const QString chosen = chooser.selectedFiles().first();
    const std::string path = QFile::encodeName(chosen).toStdString();
    if (std::optional<std::string> refusal = openDialogRefusal(path)) {
      QMessageBox::warning(&chooser, qs(dialog.Title), qs(*refusal));
      chooser.selectFile(chosen);
      continue;
    }
    dialog.FileName = path;
    dialog.FilterIndex = filters.indexOf(chooser.selectedNameFilter()) + 1;
    return true;
  }
}

void QtBackend::setBusy(bool busy) {
  if (busy) {
    if (impl_->busy++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    // Let the cursor reach the screen before the long work starts; user input
    // stays queued until it is done.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  } else if (impl_->busy > 0 && --impl_->busy == 0) {
    QApplication::restoreOverrideCursor();
  }
}
