#include "testing/desktop/accessible_page.hpp"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace fw::testing {
namespace {

// The page driver finds its elements by label: a list's accessible name is
// its label and its choice, a field's its label and its hint.
TEST(AccessiblePage, ElementIsNamedByItsWholeLabel) {
  struct Case {
    uint32_t role;
    const char* name;
    bool is_project_list;
  } cases[] = {
      {ATSPI_ROLE_COMBO_BOX, "Project", true},   {ATSPI_ROLE_COMBO_BOX, "Project No project", true},
      {ATSPI_ROLE_COMBO_BOX, "Projects", false},  // another label that begins the same
      {ATSPI_ROLE_COMBO_BOX, "Proj", false},     {ATSPI_ROLE_COMBO_BOX, "My Project", false},
      {ATSPI_ROLE_COMBO_BOX, "", false},         {ATSPI_ROLE_PUSH_BUTTON, "Project", false},
  };
  for (const Case& c : cases) {
    AccessiblePage::Element e;
    e.role = c.role;
    e.name = c.name;
    EXPECT_EQ(e.is(ATSPI_ROLE_COMBO_BOX, "Project"), c.is_project_list) << c.name;
  }
  std::vector<AccessiblePage::Element> page(2);
  page[0].role = ATSPI_ROLE_PUSH_BUTTON;
  page[0].name = "Start tracking";
  page[1].role = ATSPI_ROLE_COMBO_BOX;
  page[1].name = "Project Website";
  EXPECT_TRUE(AccessiblePage::holds(page, ATSPI_ROLE_COMBO_BOX, "Project"));
  EXPECT_FALSE(AccessiblePage::holds(page, ATSPI_ROLE_PUSH_BUTTON, "Stop tracking"));
}

// The focus is the innermost focused element: the web view and its document
// keep the focused state while an element inside has the focus.
TEST(AccessiblePage, FocusIsTheInnermostFocusedElement) {
  std::vector<AccessiblePage::Element> page(4);
  const char* names[] = {"", "Fennowick", "Tracker", "Settings"};
  for (size_t i = 0; i < page.size(); ++i) page[i].name = names[i];
  EXPECT_FALSE(AccessiblePage::focus_of(page).has_value());
  page[0].focused = page[1].focused = true;  // the web view and its document
  EXPECT_EQ(AccessiblePage::focus_of(page)->name, "Fennowick");
  page[2].focused = true;
  EXPECT_EQ(AccessiblePage::focus_of(page)->name, "Tracker");
}

}  // namespace
}  // namespace fw::testing
