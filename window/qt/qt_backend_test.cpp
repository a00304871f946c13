// The Qt window, driven as a user would: real widgets, real key and mouse
// events, under the offscreen platform.
#include "window/qt/qt_backend.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/window_scenarios.h"
#include "ui/Unit1.h"
#include "ui/form_text.h"
#include "window/application.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next step can already read it. Binary mode keeps "\r\n" and NUL bytes as given.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it, so a
// test starts from fresh files and a fresh window. The backend is shared by them all, because a
// process can hold just one QApplication at a time.
class QtBackendTest : public QObject {
  Q_OBJECT

 public:
  explicit QtBackendTest(QtBackend& backend) : backend_(backend) {}

 private slots:
  // The order matters: the folder is entered and filled before createWindow(), which builds the
  // form from the files in the current folder.
  void init() {
    // Kept before the folder changes, for cleanup() to return to.
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() / "velmora_qt_backend_test";
    // Clears what an interrupted run may have left; a folder that does not exist is no error here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    // The numbers are offsets into the image. Alpha and Beta lie inside the 8 bytes of fw.nb0,
    // while Gamma's $FFFF (65535) lies far past its end, so that selecting Gamma fails.
    writeFile("fwtypes.cfg", "Alpha -> 4\r\nBeta -> 6\r\nGamma -> $FFFF");
    // Two labels in Windows-1251: "Малый" and "Большой".
    writeFile("ppsize.cfg",
              "8 MB -> $0800\r\n16 MB -> $1000\r\n\xCC\xE0\xEB\xFB\xE9 -> 1\r\n"
              "\xC1\xEE\xEB\xFC\xF8\xEE\xE9 -> 2");
    // The length is given because the bytes start with NUL, which would otherwise end the string
    // at once. Read low byte first, offset 4 holds 0x0800 (8 MB) and offset 6 holds 0x1000 (16
    // MB).
    writeFile("fw.nb0", std::string("\0\0\0\0\x00\x08\x00\x10", 8));
    // One test object serves all the tests, so boxes noted by the previous one must go.
    boxes_.clear();
    createWindow();
  }

  // The application goes before its files. The old folder is restored before dir_ is deleted,
  // since the next init() asks for the current folder, which fails once that folder is gone.
  void cleanup() {
    app_.reset();
    Form1 = nullptr;
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // The rows every backend runs; see tests/window_scenarios.h.
  void theWindowsScenarios() {
    // init() has already built a window from its own files; it is dropped and rebuilt after the
    // scenarios have written theirs.
    app_.reset();
    Form1 = nullptr;
    scenarios::writeFiles(dir_);
    createWindow();
    QtUser user(*this);
    // Declared after `user`, so it is destroyed first and its handler never refers to a user that
    // is gone. It keeps firing, as one scenario may open several boxes.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&user] { user.answer(); });
    answer.start(10);
    // Differences are gathered before the check, so one failure reports them all instead of
    // stopping at the first.
    std::string differed;
    for (const std::string& line : scenarios::run(user, dir_)) differed += "\n" + line;
    QVERIFY2(differed.empty(), differed.c_str());
  }

  void layoutMatchesTheDesign() {
    QCOMPARE(window_->windowTitle(), QString("Velmora"));
    QCOMPARE(window_->size(), QSize(201, 306));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!window_->windowIcon().isNull());
    QCOMPARE(window_->font().pointSize(), 8);

    // `text` is compared for the push buttons and the check box alone; for the other controls it
    // is left empty and not looked at.
    struct Expected {
      const char* name;
      QRect geometry;
      QString text;
      bool enabled;
    };
    const Expected expected[] = {
        {"Edit1", {8, 16, 185, 21}, "", false},
        {"Button1", {64, 48, 75, 25}, "Загрузить", true},
        {"ListBox1", {8, 88, 185, 105}, "", false},
        {"ComboBox1", {8, 200, 185, 21}, "", false},
        {"CheckBox1", {8, 232, 185, 17}, "Генерировать CRC файл", false},
        {"Button2", {8, 264, 75, 25}, "Пропатчить", false},
        {"Button3", {120, 264, 75, 25}, "Выход", true},
    };
    for (const Expected& e : expected) {
      QWidget* w = window_->findChild<QWidget*>(e.name);
      // Stops here with the control's name when it is missing, before the lines below would use a
      // null pointer.
      QVERIFY2(w, e.name);
      QCOMPARE(w->geometry(), e.geometry);
      QCOMPARE(w->isEnabled(), e.enabled);
      if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), e.text);
    }
    QVERIFY(list()->count() == 3);
    QCOMPARE(combo()->itemText(3), QString("Большой"));  // shown as Windows-1251
    QVERIFY(window_->findChild<QLineEdit*>("Edit1")->isReadOnly());

    // Tab order: ListBox1, ComboBox1, Edit1, Button1, Button2, Button3, CheckBox1.
    const char* order[] = {"ListBox1", "ComboBox1", "Edit1",    "Button1",
                           "Button2",  "Button3",   "CheckBox1"};
    // Stops one short of the end, because each step compares a control with its successor: seven
    // names give six pairs.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
      QWidget* from = window_->findChild<QWidget*>(order[i]);
      QWidget* next = from->nextInFocusChain();
      while (next && next->parentWidget() != window_) next = next->nextInFocusChain();
      // The loop above has skipped widgets inside other controls, such as the combo box's field,
      // which also sit in Qt's focus chain. It ends at the latest when the circular chain returns
      // to `from`, itself a child of the window.
      QCOMPARE(next->objectName(), QString(order[i + 1]));
    }
  }

  void listRunsItsEventOncePerUserSelection() {
    load();
    QListWidget* l = list();
    QVERIFY(l->isEnabled());
    clickRow(0);
    QCOMPARE(Form1->ComboBox1->ItemIndex(), 0);  // fw.nb0 holds 0x0800 at 4
    QCOMPARE(combo()->lineEdit()->text(), QString("8 MB"));
    // The form's state and the widget's are both checked, since the widget could fail to follow
    // the form.
    QVERIFY(Form1->Button2->Enabled());
    QVERIFY(window_->findChild<QPushButton*>("Button2")->isEnabled());

    // Each user action reads the image anew, also on the entry selected.
    writeFile("fw.nb0", std::string("\0\0\0\0\x00\x10\x00\x08", 8));
    // The row is already selected, so a signal sent for changes of the current row would stay
    // silent here. Alpha's offset 4 now holds 0x1000, hence entry 1, "16 MB".
    clickRow(0);
    QCOMPARE(Form1->ComboBox1->ItemIndex(), 1);

    // The keyboard: Down reaches Beta (0x0800 at 6), then Gamma fails.
    l->setFocus();
    QTest::keyClick(l, Qt::Key_Down);
    QCOMPARE(Form1->ListBox1->ItemIndex(), 1);
    QCOMPARE(Form1->ComboBox1->ItemIndex(), 0);
    // No box so far shows that Beta was read without an error, so the box below can come from
    // Gamma alone.
    QVERIFY(boxes_.isEmpty());
    // Armed before the key press, because keyClick() does not return until the box it opens has
    // been closed.
    expectBox();
    QTest::keyClick(l, Qt::Key_Down);
    QCOMPARE(
        boxes_,
        QStringList{"Ошибка|critical|Ошибка при чтении прошивки, возможно вы выбрали не тот файл"});
    // A failed read takes the selection away, in the form and in the widget, and empties and
    // disables the size chooser.
    QCOMPARE(Form1->ListBox1->ItemIndex(), -1);
    QVERIFY(l->selectedItems().isEmpty());
    QVERIFY(!combo()->isEnabled());
    QCOMPARE(combo()->lineEdit()->text(), QString());

    // Selections made by the tool itself run nothing.
    Form1->ListBox1->SetItemIndex(2);
    // Row 2 is Gamma, whose event would fail and add a second box; the count staying at 1 shows
    // that the event did not run.
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(l->currentRow(), 2);
  }

  void comboCompletesWhatIsTyped() {
    load();
    clickRow(0);
    QComboBox* c = combo();
    QLineEdit* edit = c->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // "1" begins "16 MB" and no other entry, so the field is completed and the added "6 MB" is
    // highlighted for the next key to replace.
    QTest::keyClicks(edit, "1");
    QCOMPARE(Form1->ComboBox1->ItemIndex(), 1);
    QCOMPARE(edit->text(), QString("16 MB"));
    QCOMPARE(edit->selectedText(), QString("6 MB"));

    edit->selectAll();
    // Matching ignores case and the field takes the entry's own spelling: "бОЛ" becomes "Бол" with
    // "ьшой" highlighted.
    typeText(edit, "бОЛ");
    QCOMPARE(Form1->ComboBox1->ItemIndex(), 3);
    QCOMPARE(edit->text(), QString("Большой"));
    QCOMPARE(edit->selectedText(), QString("ьшой"));

    // Backspace removes the highlighted part and must not complete again, or the user could never
    // get back to the shorter text. "Бол" then names no entry, hence index -1.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(Form1->ComboBox1->ItemIndex(), -1);
    QCOMPARE(edit->text(), QString("Бол"));

    edit->selectAll();
    QTest::keyClicks(edit, "zz");
    QCOMPARE(Form1->ComboBox1->ItemIndex(), -1);
    QCOMPARE(edit->text(), QString("zz"));
    // By default an editable QComboBox adds the typed text to its list on Return; the count of 4
    // below shows that this one does not.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(c->count(), 4);  // typed text never becomes an entry
    QCOMPARE(c->maxVisibleItems(), 8);

    // Patch with text that names no size: an error, nothing written.
    expectBox();
    QTest::mouseClick(window_->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QCOMPARE(boxes_,
             QStringList{"Ошибка|critical|Выберите размер пула из списка. Прошивка не изменена."});

    // Choosing from the list selects the entry.
    c->setFocus();
    // The signal is sent by hand in place of a click in the open list. It does not move the combo
    // box's index by itself, so the entry selected below comes from the backend's handler.
    emit c->activated(2);
    QCOMPARE(Form1->ComboBox1->ItemIndex(), 2);
    QCOMPARE(edit->text(), QString("Малый"));
  }

  void patchShowsTheInformationBox() {
    load();
    clickRow(0);
    // Chooses 16 MB for an image that holds 8 MB at Alpha's offset, so the patch has something to
    // change.
    Form1->ComboBox1->userChoose(1);
    QTest::mouseClick(window_->findChild<QCheckBox*>("CheckBox1"), Qt::LeftButton);
    QVERIFY(Form1->CheckBox1->Checked());
    expectBox();
    QTest::mouseClick(window_->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QCOMPARE(boxes_, QStringList{"Информация|information|Изменение размера пула прошло удачно"});
    // The relative name is looked up in dir_, the current folder since init(). The image's dot
    // turns into an underscore: fw.nb0 gives fw_nb0.crc.
    QVERIFY(fs::exists("fw_nb0.crc"));
    // Override cursors form a stack, so a wait cursor without its matching restore would still be
    // found here.
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void openDialogStartsFromTheLastFileAndFilter() {
    Form1->OpenDialog1->FileName = (dir_ / "fw.nb0").string();
    Form1->OpenDialog1->FilterIndex = 2;
    // Filled in while the dialog is open and compared after it has closed: a failed QCOMPARE
    // inside the handler would leave just the handler, not the test.
    QString title, filter, chosen;
    QStringList filters;
    auto* poll = new QTimer(this);
    // The handler may refer to the test's locals because the click below returns only after the
    // dialog has closed. Until a file dialog is the active modal widget, a tick does nothing and
    // the next one looks again.
    connect(poll, &QTimer::timeout, this, [&, poll] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      poll->stop();
      poll->deleteLater();
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      filter = dialog->selectedNameFilter();
      chosen = dialog->selectedFiles().value(0);
      // QFileDialog makes accept() protected while QDialog has it public. The function is virtual,
      // so the file dialog's own version still runs.
      static_cast<QDialog*>(dialog)->accept();
    });
    poll->start(10);
    QTest::mouseClick(window_->findChild<QPushButton*>("Button1"), Qt::LeftButton);

    QCOMPARE(title, QString("Выбор прошивки"));
    // Qt shows the text before the pattern in parentheses, which it hides.
    QCOMPARE(filters, (QStringList{"Прошивки (*.nb0) (*.nb0)", "Все файлы (*.*) (*)"}));
    // FilterIndex counts from 1, so 2 names the second filter.
    QCOMPARE(filter, QString("Все файлы (*.*)"));
    QCOMPARE(chosen, QString::fromStdString((dir_ / "fw.nb0").string()));
    QCOMPARE(Form1->Edit1->Text(), (dir_ / "fw.nb0").string());
    QCOMPARE(Form1->OpenDialog1->FilterIndex, 2);
    QVERIFY(Form1->ListBox1->Enabled());
    QCOMPARE(window_->findChild<QLineEdit*>("Edit1")->text(), chosen);
  }

  void controlsHaveAccessibleNamesAndDescriptions() {
    load();
    clickRow(0);  // a size is shown in the chooser's field now
    QCOMPARE(combo()->currentText(), QString("8 MB"));
    // Goes through the form's own list of controls, so a control added there is checked without a
    // change to this test.
    for (const TControl* control : Form1->Controls()) {
      const QString name = QString::fromStdString(control->Name);
      QWidget* widget = window_->findChild<QWidget*>(name);
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      QVERIFY2(accessible, qPrintable(name));
      QCOMPARE(accessible->text(QAccessible::Description),
               QString::fromStdString(control->AccessibleDescription));
      QCOMPARE(spokenName(accessible), QString::fromStdString(control->AccessibleName));
    }
    // The chooser must be announced by its label and not by the "8 MB" it shows, which is its
    // value.
    QCOMPARE(spokenName(QAccessible::queryAccessibleInterface(combo())), QString("Размер пула"));
    // The label that names the chooser is never seen.
    QVERIFY(!window_->findChild<QLabel*>("ComboBox1Label")->isVisible());
  }

  void qtTextsAreRussianWhateverTheDesktopLanguage() {
    // translate() returns its source text when no translation is installed, so English would come
    // back here if Qt's Russian texts were not loaded.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Отмена"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Перейти к:"));
  }

  void aDroppedFileLoadsAndTheFocusStaysOnAControl() {
    load();
    clickRow(0);
    combo()->setFocus();
    // Makes sure the focus really is on the control that the drop is about to disable; otherwise
    // the focus check below would prove little.
    QVERIFY(combo()->hasFocus());
    writeFile("other.nb0", std::string(8, '\0'));
    QVERIFY(drop({QUrl::fromLocalFile(QString::fromStdString((dir_ / "other.nb0").string()))}));
    QVERIFY(boxes_.isEmpty());
    QCOMPARE(Form1->Edit1->Text(), (dir_ / "other.nb0").string());
    QCOMPARE(Form1->OpenDialog1->FileName, (dir_ / "other.nb0").string());
    QVERIFY(!combo()->isEnabled());
    // The disabled chooser cannot keep the focus, which has to land on the list, the next thing to
    // use, and not nowhere.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list()));
    // Dropped on the size chooser's field, a file never becomes its text.
    Form1->setWorkflow(ControlRules::typeSelected(Form1->workflow(), 0));
    // Aimed at the field because a QLineEdit accepts dropped text itself and would insert the
    // file's URL.
    QVERIFY(drop({QUrl::fromLocalFile(QString::fromStdString((dir_ / "fw.nb0").string()))},
                 combo()->lineEdit()));
    QCOMPARE(Form1->Edit1->Text(), (dir_ / "fw.nb0").string());
    QCOMPARE(combo()->lineEdit()->text(), QString());
  }

  // A drop is only ever finished as a copy: a source that honours a move
  // deletes its file, the user's image; one that offers no copy is told
  // which drag works. And a text/uri-list read by its own
  // rules: comments name nothing, another host's file is not this
  // computer's.
  void aDropIsTakenOnlyAsACopyAndReadByTheUriListRules() {
    writeFile("other.nb0", std::string(8, '\0'));
    const QByteArray other =
        QUrl::fromLocalFile(QString::fromStdString((dir_ / "other.nb0").string())).toEncoded();
    const QString onlyCopy =
        "Ошибка|critical|Перетащить файл в окно можно только копированием: перетащите его снова, "
        "удерживая Ctrl. Ничего не загружено, файл остался на месте.";
    // `taken` and `box` are separate because a drop can be accepted as a copy and its contents
    // still refused, as in the last case.
    struct Case {
      const char* name;
      QByteArray uriList;
      Qt::DropActions offered;
      bool taken;
      QString box;  // empty: the file loads
    };
    const QList<Case> cases = {
        {"copy offered", other + "\r\n", Qt::CopyAction, true, {}},
        {"copy or move offered", other, Qt::CopyAction | Qt::MoveAction, true, {}},
        {"only move offered", other, Qt::MoveAction, false, onlyCopy},
        {"only link offered", other, Qt::LinkAction, false, onlyCopy},
        {"a comment line first",
         "# from the file manager\r\n" + other + "\r\n",
         Qt::CopyAction,
         true,
         {}},
        {"this computer as localhost", "file://localhost" + other.mid(7), Qt::CopyAction, true, {}},
        {"this computer by its name",
         "file://" + QSysInfo::machineHostName().toUtf8() + other.mid(7),
         Qt::CopyAction,
         true,
         {}},
        {"another host's file", "file://otherhost/srv/fw.nb0\r\n", Qt::CopyAction, true,
         "Ошибка|critical|Перетащить можно только файл прошивки с этого компьютера. Ничего не "
         "загружено."},
    };
    for (const Case& c : cases) {
      // Names the row in the log, since a failed comparison in the loop does not say which case it
      // belongs to.
      qInfo("%s", c.name);
      // Emptied for each case, or the path loaded by the one before would let a drop that loads
      // nothing pass.
      Form1->Edit1->SetText("");
      boxes_.clear();
      // Armed only where a box is due: an unused timer would live on and answer a later case's
      // box.
      if (!c.box.isEmpty()) expectBox();
      QMimeData data;
      // Set as raw bytes, not through setUrls(), so that the comment line, the host name and the
      // line endings reach the backend as written.
      data.setData("text/uri-list", c.uriList);
      const Dropped dropped = dropData(data, c.offered);
      QCOMPARE(dropped.accepted, c.taken);
      if (c.taken) QCOMPARE(dropped.action, Qt::CopyAction);
      if (!c.box.isEmpty()) {
        QCOMPARE(boxes_, QStringList{c.box});
        QCOMPARE(Form1->Edit1->Text(), std::string());
      } else {
        QVERIFY(boxes_.isEmpty());
        QCOMPARE(Form1->Edit1->Text(), c.taken ? (dir_ / "other.nb0").string() : std::string());
      }
    }
  }

  void aDropWhileABoxIsOpenIsIgnored() {
    load();
    clickRow(0);
    writeFile("other.nb0", std::string(8, '\0'));
    // Starts as true so that the check at the end fails if the handler never ran.
    bool taken = true;
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&, poll] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll->stop();
      poll->deleteLater();
      // Sent from inside the box's modal loop, before OK is clicked, so the box is still open when
      // the drop arrives.
      taken = drop({QUrl::fromLocalFile(QString::fromStdString((dir_ / "other.nb0").string()))});
      box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
    Form1->ComboBox1->userChoose(1);
    QTest::mouseClick(window_->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QVERIFY(!taken);
    QCOMPARE(Form1->Edit1->Text(), (dir_ / "fw.nb0").string());
  }

  void exitClosesTheWindow() {
    QTest::mouseClick(window_->findChild<QPushButton*>("Button3"), Qt::LeftButton);
    QVERIFY(Form1->closed());
    QVERIFY(!window_->isVisible());
  }

  void closeButtonClosesTheForm() {
    // Takes the path of the title bar's close button, where the form has to learn of the close
    // from the window, the reverse of the Exit button.
    window_->close();
    QVERIFY(Form1->closed());
  }

 private:
  // The form's window, made from the files in the current folder.
  void createWindow() {
    // These tables outlive the form, so without a reset the entries read for an earlier window
    // would still be there.
    firmwareTypeTable = {};
    poolSizeTable = {};
    // Assigning builds the new application before destroying the old one, so app_ has to be reset
    // beforehand, as cleanup() and the scenarios test do.
    app_ = std::make_unique<TApplication>(backend_, "velmora");
    app_->Title = "Velmora v0.2";
    app_->CreateForm(Form1);
    window_ = nullptr;
    // Top-level widgets can include others, such as a combo box's popup, so the form's window is
    // picked by its object name.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "Form1") window_ = w;
    QVERIFY(window_);
    window_->show();
    // Mouse and key events need a window that is really on the screen, so the wait comes before a
    // test touches it.
    QVERIFY(QTest::qWaitForWindowExposed(window_));
  }

  // The scenarios' user: real clicks, keys and drops; boxes and the open
  // dialog answered from a timer that runs in their modal loops.
  class QtUser : public scenarios::WindowUser {
   public:
    explicit QtUser(QtBackendTest& test) : t_(test) {}

    // The answer is stored before the click, because the click blocks in the dialog until answer()
    // has picked this file and accepted.
    void load(const fs::path& image) override {
      dialogAnswer_ = QString::fromStdString(image.string());
      QTest::mouseClick(t_.window_->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    }
    void drop(const std::vector<fs::path>& files, bool notLocal) override {
      QList<QUrl> urls;
      for (const fs::path& file : files)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
      // Added after the local files, so a scenario can mix them with an address that is no file on
      // this computer.
      if (notLocal) urls.append(QUrl("https://example.org/fw.nb0"));
      t_.drop(urls);
    }
    void dropWithoutCopy(const std::vector<fs::path>& files) override {
      QList<QUrl> urls;
      for (const fs::path& file : files)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
      QMimeData data;
      data.setUrls(urls);
      t_.dropData(data, Qt::MoveAction | Qt::LinkAction);
    }
    void selectType(int row) override { t_.clickRow(row); }
    void type(const std::string& utf8) override {
      QLineEdit* edit = t_.combo()->lineEdit();
      edit->setFocus();
      edit->selectAll();
      typeText(edit, QString::fromStdString(utf8));
    }
    void backspace() override { QTest::keyClick(t_.combo()->lineEdit(), Qt::Key_Backspace); }
    void patch() override {
      QTest::mouseClick(t_.window_->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    }
    // Hands over the boxes and leaves the list empty, so the next call returns just those that
    // came since.
    std::vector<std::string> boxes() override { return std::exchange(boxes_, {}); }
    // Reads what the widgets show, not the form's state, except for the dialog's file name, which
    // no widget in the window displays.
    scenarios::Seen seen() override {
      const QList<QListWidgetItem*> selected = t_.list()->selectedItems();
      QComboBox* c = t_.combo();
      return {t_.window_->findChild<QLineEdit*>("Edit1")->text().toStdString(),
              Form1->OpenDialog1->FileName,
              selected.isEmpty() ? -1 : t_.list()->row(selected.first()),
              c->currentIndex(),
              c->lineEdit()->text().toStdString(),
              c->isEnabled(),
              t_.window_->findChild<QPushButton*>("Button2")->isEnabled()};
    }

    // Answers the box or dialog that is open, if any.
    void answer() {
      // Null when nothing is open, and both casts then give null, so the tick does nothing. With a
      // box on top of a dialog the box is the active one and is answered first.
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes_.push_back((box->windowTitle() + "|" + box->text()).toStdString());
        box->button(QMessageBox::Ok)->click();
      } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        dialog->selectFile(dialogAnswer_);
        static_cast<QDialog*>(dialog)->accept();
      }
    }

   private:
    QtBackendTest& t_;
    QString dialogAnswer_;
    // Separate from the test's own boxes_: entries here are "caption|text", without the icon that
    // expectBox() puts between them.
    std::vector<std::string> boxes_;
  };

  QListWidget* list() { return window_->findChild<QListWidget*>("ListBox1"); }
  QComboBox* combo() { return window_->findChild<QComboBox*>("ComboBox1"); }

  // What a screen reader says the control is: the label it is labelled by,
  // where it has one, else its own name.
  static QString spokenName(QAccessibleInterface* accessible) {
    // A control with a label is announced by the label's name, so that relation is asked for
    // first.
    const auto labels = accessible->relations(QAccessible::Label);
    return labels.isEmpty() ? accessible->text(QAccessible::Name)
                            : labels.first().first->text(QAccessible::Name);
  }

  // A real drop of `urls` on `target` (the window by default), as the
  // desktop delivers one, then what it queued; true when it was taken.
  bool drop(const QList<QUrl>& urls, QWidget* target = nullptr) {
    QMimeData data;
    data.setUrls(urls);
    return dropData(data, Qt::CopyAction, target).accepted;
  }

  struct Dropped {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
  };
  // A drop of `data` from a source that offers `offered`.
  Dropped dropData(QMimeData& data, Qt::DropActions offered, QWidget* target = nullptr) {
    QWidget* widget = target ? target : window_;
    const QPointF at(2, 2);
    // The enter event has to come first: Qt offers it to the widget and then its parents, and
    // delivers the drop to the one that accepted it. A drop on the combo box's field can so reach
    // the window.
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    QDropEvent dropped(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &dropped);
    // The backend queues the loading or the refusal until after the drop, so it has to run here
    // before the caller looks at the result. A box opened by it blocks this call until it is
    // answered.
    QCoreApplication::processEvents();
    return {dropped.isAccepted(), dropped.dropAction()};
  }

  // Puts the form in its loaded state without the open dialog. The image itself is read later,
  // when a type is selected.
  void load() {
    Form1->OpenDialog1->FileName.clear();
    Form1->Edit1->SetText((dir_ / "fw.nb0").string());
    Form1->setWorkflow(ControlRules::loaded(Form1->workflow()));
  }

  // Key presses for any text; QTest::keyClicks knows only Latin-1.
  static void typeText(QWidget* widget, const QString& text) {
    // One press and release for each UTF-16 unit, sent directly, so the completion has dealt with
    // one letter before the next arrives. The key code is 0 because the text alone matters.
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &release);
    }
  }

  void clickRow(int row) {
    QListWidget* l = list();
    // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and not
    // to the list widget around it.
    QRect rect = l->visualItemRect(l->item(row));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, rect.center());
  }

  // Answers the next message box with OK, noting caption, icon and text.
  void expectBox() {
    // Returns at once; the timer then ticks inside the modal loop of the box that the caller's
    // next action opens. It stops before OK is clicked, so it answers one box and no more.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll->deleteLater();
      poll->stop();
      const char* icon = box->icon() == QMessageBox::Information ? "information" : "critical";
      // A box of the wrong sort adds an extra entry, which makes the caller's exact comparison of
      // boxes_ fail.
      if (box->windowModality() != Qt::ApplicationModal || box->buttons().size() != 1)
        boxes_ << "not an application-modal box with one button";
      boxes_ << box->windowTitle() + "|" + icon + "|" + box->text();
      box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
  }

  QtBackend& backend_;
  std::unique_ptr<TApplication> app_;
  // Not owned: it points into the window of the current app_ and is looked up again by
  // createWindow().
  QWidget* window_ = nullptr;
  QStringList boxes_;
  fs::path dir_, previous_;
};

int main(int argc, char** argv) {
  // Made first because it starts the Qt application that widgets need, and destroyed last because
  // `test` keeps a reference to it. It gets the program's name alone; the arguments go to Qt Test,
  // which picks tests by them.
  QtBackend backend(argv[0], text::kLocale);
  QtBackendTest test(backend);
  return QTest::qExec(&test, argc, argv);
}

#include "qt_backend_test.moc"
