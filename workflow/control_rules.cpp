/*
 * Each rule edits its own copy of the state and returns it, so a caller must keep the result.
 */
#include "workflow/control_rules.h"

WorkflowState ControlRules::loaded(WorkflowState s) {
  s.listEnabled = true;
  s.listIndex = -1;
  // `patching` is not reset here, nor through imageFailed.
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
  return loaded(s);
}

WorkflowState ControlRules::patchStarted(WorkflowState s) {
  s.patching = true;
  return s;
}

WorkflowState ControlRules::patchEnded(WorkflowState s) {
  // Clearing this is enough, since patchStarted left the other fields untouched.
  s.patching = false;
  return s;
}
