#include "workflow/control_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlRules, EachStepGivesItsControlsState) {
  const WorkflowState start = ControlRules::initial();
  const WorkflowState loaded = ControlRules::loaded(start);
  const WorkflowState selected = ControlRules::typeSelected(loaded, 2);
  const WorkflowState found = ControlRules::sizeFound(selected, 1);
  WorkflowState ticked = found;
  ticked.checked = true;
  const WorkflowState failed = ControlRules::imageFailed(ticked);
  const WorkflowState reloaded = ControlRules::loaded(ticked);

  EXPECT_EQ(start, (WorkflowState{false, -1, false, -1, false, false, false, false}));
  EXPECT_EQ(loaded, (WorkflowState{true, -1, false, -1, false, false, false, false}));
  EXPECT_EQ(found, (WorkflowState{true, 2, true, 1, true, false, true, false}));
  // A failed read and a new load both go back to the loaded state, untick.
  EXPECT_EQ(failed, loaded);
  EXPECT_EQ(reloaded, loaded);
  // A selection keeps the tick and the chooser's index as they were.
  EXPECT_EQ(ControlRules::typeSelected(ticked, 0).checked, true);
  EXPECT_EQ(ControlRules::typeSelected(found, 0).comboIndex, 1);
}

TEST(ControlRules, APatchFreezesEveryControlAndGivesThemBack) {
  WorkflowState ready = ControlRules::sizeFound(
      ControlRules::typeSelected(ControlRules::loaded(ControlRules::initial()), 1), 0);
  ready.checked = true;
  const WorkflowState running = ControlRules::patchStarted(ready);
  EXPECT_TRUE(running.patching);
  // What Patch reads stays as the user left it.
  EXPECT_EQ(running.listIndex, 1);
  EXPECT_EQ(running.comboIndex, 0);
  EXPECT_TRUE(running.checked);
  EXPECT_EQ(ControlRules::patchEnded(running), ready);
}

}  // namespace
