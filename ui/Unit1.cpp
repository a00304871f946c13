/*
 * Builds the main window and turns its events into steps of one workflow: load an image, select
 * its type, choose a size, patch. The handlers read the controls with workflow(), pass that state
 * to a ControlRules function and apply the answer with setWorkflow(), so what is enabled when is
 * decided outside the window. FormCreate fills each list together with its table, which makes a
 * row number in ListBox1 or ComboBox1 the index into firmwareTypeTable or poolSizeTable. Until it
 * has run, the tables are empty and the selection and patch handlers stop at their range checks.
 */
#include "ui/Unit1.h"

#include "base/exception.h"
#include "base/failure_text.h"
#include "config/configuration.h"
#include "files/file_check.h"
#include "image/patch.h"
#include "image/stored_code.h"
#include "ui/app_icon.h"
#include "ui/form_text.h"
#include "window/application.h"

// reportImageError reaches the window through this pointer, so it must be set before a handler can
// report an image error.
TForm1* Form1 = nullptr;
LabelValueTable firmwareTypeTable;
LabelValueTable poolSizeTable;

// Members are initialised in the order the header declares them, so the add calls run in that
// order whatever the order written here.
TForm1::TForm1()
    : ListBox1(add<TListBox>("ListBox1", TBounds{8, 88, 185, 105}, 0)),
      ComboBox1(add<TComboBox>("ComboBox1", TBounds{8, 200, 185, 21}, 1)),
      Edit1(add<TEdit>("Edit1", TBounds{8, 16, 185, 21}, 2)),
      Button1(add<TButton>("Button1", TBounds{64, 48, 75, 25}, 3, text::kLoad)),
      Button2(add<TButton>("Button2", TBounds{8, 264, 75, 25}, 4, text::kPatch)),
      Button3(add<TButton>("Button3", TBounds{120, 264, 75, 25}, 5, text::kExit)),
      OpenDialog1(add<TOpenDialog>()),
      CheckBox1(add<TCheckBox>("CheckBox1", TBounds{8, 232, 185, 17}, 6, text::kMakeChecksum)) {
  Name = "Form1";
  Caption = text::kWindowCaption;
  ClientWidth = 201;
  ClientHeight = 306;
  Icon = &kAppIcon;
  OpenDialog1->Title = text::kDialogTitle;
  OpenDialog1->Filter = text::kDialogFilter;
  // The result is the reason for refusing the file; nullopt accepts it.
  OpenDialog1->Check = [](const std::string& path) -> std::optional<std::string> {
    if (std::optional<OpenRefusal> refusal = imageFileRefusal(path))
      return text::openRefusal(*refusal);
    return std::nullopt;
  };
  Edit1->AccessibleName = text::kImageFileName;
  Edit1->AccessibleDescription = text::kImageFileDescription;
  ListBox1->AccessibleName = text::kFirmwareTypeName;
  ListBox1->AccessibleDescription = text::kFirmwareTypeDescription;
  ComboBox1->AccessibleName = text::kPoolSizeName;
  ComboBox1->AccessibleDescription = text::kPoolSizeDescription;
  Button1->AccessibleDescription = text::kLoadDescription;
  Button2->AccessibleDescription = text::kPatchDescription;
  Button3->AccessibleDescription = text::kExitDescription;
  CheckBox1->AccessibleDescription = text::kMakeChecksumDescription;
  // The path cannot be typed: it comes from the dialog or from a drop. setWorkflow() does not
  // touch this field, so it stays disabled.
  Edit1->SetEnabled(false);
  setWorkflow(ControlRules::initial());

  OnCreate = [this](TObject* s) { FormCreate(s); };
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  ListBox1->OnClick = [this](TObject* s) { ListBox1Click(s); };
  OnDropFiles = [this](TObject* s, const std::vector<std::string>& files) {
    FormDropFiles(s, files);
  };
  OnDropNotCopied = [this](TObject* s) { FormDropNotCopied(s); };
}

// The values are matched to the fields by position, so swapping two of the same type would still
// compile.
WorkflowState TForm1::workflow() const {
  return {ListBox1->Enabled(),  ListBox1->ItemIndex(), ComboBox1->Enabled(), ComboBox1->ItemIndex(),
          CheckBox1->Enabled(), CheckBox1->Checked(),  Button2->Enabled()};
}

// Text typed into the size field has row -1. If the new state also has -1 and keeps the chooser
// enabled, the text is left alone, because setting the row would clear it.
void TForm1::setWorkflow(const WorkflowState& s) {
  ListBox1->SetEnabled(s.listEnabled);
  Button2->SetEnabled(s.patchEnabled);
  ComboBox1->SetEnabled(s.comboEnabled);
  CheckBox1->SetEnabled(s.checkEnabled);
  CheckBox1->SetChecked(s.checked);
  if (ListBox1->ItemIndex() != s.listIndex) ListBox1->SetItemIndex(s.listIndex);
  // A disabled size chooser also shows an empty field, whatever was typed.
  if (ComboBox1->ItemIndex() != s.comboIndex || (s.comboIndex < 0 && !s.comboEnabled))
    ComboBox1->SetItemIndex(s.comboIndex);
}

void TForm1::FormCreate(TObject*) {
  ConfigurationLoad configuration = loadConfiguration(".");
  // A reference into configuration: the moves below empty only the two value tables, and
  // configuration.failure can still be read at the end.
  Configuration& loaded = configuration.loaded;
  for (const std::string& label : loaded.typeLabels) ListBox1->Items.Add(label);
  firmwareTypeTable = std::move(loaded.types);
  for (const std::string& label : loaded.sizeLabels) ComboBox1->Items.Add(label);
  poolSizeTable = std::move(loaded.sizes);
  // The entries above a bad line stay in the lists; the application's
  // handler shows the reason in its box.
  if (configuration.failure) throw Exception(text::configFailure(*configuration.failure));
}

// A cancelled dialog returns before anything is changed, so path, selection and typed text all
// survive it.
void TForm1::Button1Click(TObject*) {
  if (!OpenDialog1->Execute()) return;
  Edit1->SetText(OpenDialog1->FileName);
  setWorkflow(ControlRules::loaded(workflow()));
}

// A file dropped onto the window is loaded as if the dialog had returned it:
// the dialog's own checks, then Load's reset; the next dialog starts there.
void TForm1::FormDropFiles(TObject*, const std::vector<std::string>& Files) {
  // An empty name is a dropped item without a usable path. No names or one empty name gives the
  // "not a file" text; two or more give the "one file" text, even if one of them is empty.
  if (Files.size() != 1 || Files.front().empty()) {
    Application->MessageBox(Files.size() > 1 ? text::kDropOneFile : text::kDropNotAFile,
                            text::kErrorCaption, BoxKind::Error);
    return;
  }
  const std::string& path = Files.front();
  if (std::optional<std::string> refusal = OpenDialog1->refusal(path)) {
    Application->MessageBox(*refusal, text::kErrorCaption, BoxKind::Error);
    return;
  }
  OpenDialog1->FileName = path;
  Edit1->SetText(path);
  setWorkflow(ControlRules::loaded(workflow()));
}

// A drop that only a move or a link would finish is never taken: the user
// is told which drag works.
void TForm1::FormDropNotCopied(TObject*) {
  Application->MessageBox(text::kDropOnlyCopy, text::kErrorCaption, BoxKind::Error);
}

void TForm1::Button3Click(TObject*) {
  Close();
}

// The selected state is applied before the image is read, so both outcomes start from it: a found
// size adds its row, a failure resets the workflow. With offset 4 and the bytes 00 08 there, the
// code is 0x0800 and the row of that size is shown.
void TForm1::ListBox1Click(TObject*) {
  const int type = ListBox1->ItemIndex();
  if (type < 0 || static_cast<std::size_t>(type) >= firmwareTypeTable.size()) return;
  setWorkflow(ControlRules::typeSelected(workflow(), type));

  const StoredSize stored =
      storedSizeOf(Edit1->Text(), firmwareTypeTable.value(static_cast<std::size_t>(type)),
                   poolSizeTable.values());
  switch (stored.kind) {
    case StoredSize::Kind::Found:
      // stored.size is a row of poolSizeTable, and so also the row to show in ComboBox1.
      setWorkflow(ControlRules::sizeFound(workflow(), static_cast<int>(stored.size)));
      break;
    case StoredSize::Kind::NoSuchSize:
      reportImageError(text::kWrongSize);
      break;
    case StoredSize::Kind::Unreadable:
    case StoredSize::Kind::PastEnd:
      reportImageError(text::kReadError);
      break;
  }
}

void TForm1::Button2Click(TObject*) {
  const bool makeChecksum = CheckBox1->Checked();
  const int type = ListBox1->ItemIndex();
  const int size = ComboBox1->ItemIndex();
  // Text typed into the size field that names no size selects nothing.
  if (type < 0 || size < 0 || static_cast<std::size_t>(type) >= firmwareTypeTable.size() ||
      static_cast<std::size_t>(size) >= poolSizeTable.size()) {
    Application->MessageBox(text::kChooseSize, text::kErrorCaption, BoxKind::Error);
    return;
  }
  PatchJob job;
  job.imagePath = Edit1->Text();
  job.copy.offset = firmwareTypeTable.value(static_cast<std::size_t>(type));
  job.copy.code = poolSizeTable.value(static_cast<std::size_t>(size));
  job.copy.checksum = makeChecksum;
  // The size shown was read when the type was selected; the image may have
  // been rewritten since, and Patch finds the code again in what it copies.
  job.overwritableCodes = poolSizeTable.values();
  job.atMoment = patchMoment;

  // Declared outside the block so that it outlives the busy cursor, which ends before a message
  // box opens.
  PatchResult result;
  {
    BusyCursor busy;
    result = patchImage(job);
  }
  // Here the selected type does not fit the image, so the workflow is reset. The other failures
  // leave the selection as it is, and Patch can be pressed again.
  if (result.failure && result.failure->step == PatchStep::StoredCodeNamesNoSize) {
    reportImageError(text::kWrongSize);
    return;
  }
  if (result.failure) {
    // Once the image has been replaced the message must not say that nothing was changed, so the
    // text depends on how far the patch got.
    Application->MessageBox(result.replaced ? text::patchPartlyDone(*result.failure)
                                            : text::patchNotDone(*result.failure),
                            text::kErrorCaption, BoxKind::Error);
    return;
  }
  Application->MessageBox(text::kPatchDone, text::kInfoCaption, BoxKind::Information);
}

void reportImageError(const std::string& message) {
  Application->MessageBox(message, text::kErrorCaption, BoxKind::Error);
  Form1->setWorkflow(ControlRules::imageFailed(Form1->workflow()));
}
