// The main window: load an image, select its firmware type, see and change
// its pool size, patch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/label_value_table.h"
#include "image/patch.h"
#include "window/controls.h"
#include "workflow/control_rules.h"

class TForm1 : public TForm {
 public:
  TForm1();

  TListBox* ListBox1;
  TComboBox* ComboBox1;
  TEdit* Edit1;
  TButton* Button1;
  TButton* Button2;
  TButton* Button3;
  TOpenDialog* OpenDialog1;
  TCheckBox* CheckBox1;

  void Button1Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void FormCreate(TObject* Sender);
  void ListBox1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void FormDropFiles(TObject* Sender, const std::vector<std::string>& Files);
  void FormDropNotCopied(TObject* Sender);

  // Handed to every Patch as its job's atMoment; only tests set it.
  std::function<void(PatchMoment)> patchMoment;

  // The workflow controls as the rules see them, and back.
  WorkflowState workflow() const;
  void setWorkflow(const WorkflowState& s);
};

extern TForm1* Form1;

// The firmware types (value: offset of the pool code) and the pool sizes
// (value: the code), filled once when the window is created.
extern LabelValueTable firmwareTypeTable;
extern LabelValueTable poolSizeTable;

// Shows `message` in the error box, then puts the workflow back to where a
// fresh Load leaves it.
void reportImageError(const std::string& message);
