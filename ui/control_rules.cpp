/*
 * Works out control states without side effects: each step takes a WorkflowState by value and
 * returns the changed copy, which the caller must keep.
 */
#include "ui/control_rules.h"

WorkflowState ControlRules::loaded(WorkflowState s) {
  s.listEnabled = true;
  s.listIndex = -1;
  s.comboEnabled = s.checkEnabled = s.checked = s.patchEnabled = false;
  s.comboIndex = -1;
  return s;
}

WorkflowState ControlRules::typeSelected(WorkflowState s, int index) {
  s.listIndex = index;
  s.patchEnabled = s.comboEnabled = s.checkEnabled = true;
  return s;
}

WorkflowState ControlRules::sizeFound(WorkflowState s, int index) {
  s.comboIndex = index;
  return s;
}

WorkflowState ControlRules::imageFailed(WorkflowState s) {
  // Back to the list with nothing selected, so another type can be chosen.
  return loaded(s);
}

bool ControlRules::consistent(const WorkflowState& s) {
  // patchEnabled stands for the whole step: after typeSelected(s, 0) on a loaded state this
  // passes, with index -1 it fails.
  const bool stepOpen = s.patchEnabled;
  if (s.comboEnabled != stepOpen || s.checkEnabled != stepOpen) return false;
  if (!s.checkEnabled && s.checked) return false;
  if (stepOpen && (!s.listEnabled || s.listIndex < 0)) return false;
  if (!s.listEnabled && (s.listIndex >= 0 || s.comboIndex >= 0)) return false;
  return true;
}
