// Which of the workflow's controls are enabled and selected after each step
// (load an image, select a firmware type, see its pool size, patch). Pure
// values and rules, so they can be checked without any window.
#pragma once

struct WorkflowState {
  bool listEnabled = false;  // ListBox1, the firmware types
  int listIndex = -1;
  bool comboEnabled = false;  // ComboBox1, the pool sizes
  int comboIndex = -1;
  bool checkEnabled = false;  // CheckBox1, make a checksum file
  bool checked = false;
  bool patchEnabled = false;  // Button2
  // A Patch runs: no control takes input, Load and the choice of a folder
  // included, whatever the flags above say; they come back as they were.
  bool patching = false;
  bool operator==(const WorkflowState&) const = default;
};

class ControlRules {
 public:
  // Right after the window is created.
  static WorkflowState initial() { return {}; }
  // An image was chosen: only the firmware types can be used, none selected.
  static WorkflowState loaded(WorkflowState s);
  // The user selected firmware type `index`: the patch step opens.
  static WorkflowState typeSelected(WorkflowState s, int index);
  // The image holds pool size `index`.
  static WorkflowState sizeFound(WorkflowState s, int index);
  // The image could not be read or held no known size: back to `loaded`.
  static WorkflowState imageFailed(WorkflowState s);
  // Patch has begun: nothing can be chosen, dropped or pressed until it
  // ends, so the selection it writes for stays the one it read. Selections
  // and the tick stay as they are.
  static WorkflowState patchStarted(WorkflowState s);
  // Patch has ended, in any way: the controls as they were before it.
  static WorkflowState patchEnded(WorkflowState s);
};
