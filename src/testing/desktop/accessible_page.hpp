#pragma once
// A window of the agent as assistive technology sees it: the AT-SPI tree that
// GTK publishes for the window and WebKit for the page inside it, read over
// the session's accessibility bus as a screen reader reads it. It tells which
// element has the keyboard focus, what the page shows, and an entry's text,
// without anything in the agent made for tests: a driver that types into the
// page waits on it for the focus to be where its next key must go.
//
// Each reading walks the window's tree anew over the bus (nothing is kept
// from an earlier one), so it shows the page as it is when read; a reading
// during which the page changed (an element gone between two questions) is
// no reading, and the caller asks again.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace fw::testing {

class AccessiblePage {
 public:
  struct Element {
    std::string id;         // where the element lives on the bus: the same while it exists
    uint32_t role = 0;      // AT-SPI's role (AtspiRole: ATSPI_ROLE_PUSH_BUTTON, ...)
    std::string role_name;  // the role in words, for messages: "push button"
    std::string name;       // its accessible name: a button's text, a field's label
    bool focused = false;
    bool enabled = false;
    std::string text;  // an entry's contents (focused entries only; empty otherwise)

    /// Whether it has this role and is named by `label`: its name is the
    /// label, or the label and more after a space (a list's name holds its
    /// label and the choice it shows, "Project No project"; a field's its
    /// label and its hint).
    bool is(uint32_t role, std::string_view label) const;
    /// "push button "Settings"", for messages.
    std::string describe() const;
  };

  /// Connects to the accessibility bus of the D-Bus session (at-spi2-core's,
  /// started by the session bus on demand).
  static Result<std::unique_ptr<AccessiblePage>> connect();
  /// Looks once for the window titled `title` of the program whose process
  /// is `pid` among the programs published on the bus; true when it is
  /// there, and from then on the window read. A program publishes its
  /// windows a moment after it shows them: the caller asks again.
  bool find_window(pid_t pid, std::string_view title);
  ~AccessiblePage();
  AccessiblePage(const AccessiblePage&) = delete;
  AccessiblePage& operator=(const AccessiblePage&) = delete;

  /// The window's elements in document order, or nothing when the tree
  /// changed while it was read (or no window was found).
  std::optional<std::vector<Element>> read();
  /// Whether the window is the active one (it has the keyboard).
  std::optional<bool> active();

  /// The innermost focused element of a reading; nothing when none is.
  static std::optional<Element> focus_of(const std::vector<Element>& elements);
  /// Whether a reading holds an element of this role and label (Element::is).
  static bool holds(const std::vector<Element>& elements, uint32_t role, std::string_view label);

 private:
  struct Tree;
  explicit AccessiblePage(std::unique_ptr<Tree> tree);
  std::unique_ptr<Tree> tree_;
};

}  // namespace fw::testing
