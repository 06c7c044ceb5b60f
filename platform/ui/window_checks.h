// Checks over a shown window, for the tests that go over every window of
// the suite: what the keyboard reaches and in which order, and whether each
// caption has room in its control. Link platform_ui_testing.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace platform::ui::testing {

class XSession;

// The control a widget belongs to: the widget itself or the nearest widget
// around it that has a name of its own (an editable combo box's line
// belongs to the box); the window when none has.
QWidget* control_widget(QWidget* w, QWidget* window);
// Its name ("" for the window).
std::string control_name(QWidget* w, QWidget* window);

// What keeps a widget from being one a person can see and use: hidden,
// disabled, outside the window, or covered at its middle by another widget
// (a frame lying over it); "" when it is seen.
std::string unseen_fault(QWidget* w);

// The controls of a shown window that a person reaches with Tab: each
// takes the focus by Tab, is shown, enabled and seen.
std::vector<QWidget*> tab_stops(QWidget* window);

// Presses Tab (or Shift+Tab) through the X server, as a person does, until
// the focus comes back to the control that had it first (Tab is pressed
// once first when none has it), at most `most` times. The controls that held
// the focus in turn, the first one first and, when the focus came back,
// last again. The window must be the active one.
std::vector<QWidget*> walk(const XSession& x, QWidget* window, bool backwards, int most = 60);

// What keeps one round of Tab (the controls in turn, each once, from the
// one that has the focus when the window opens) from going through the
// window as a person reads it; "" when nothing does. Only the step from
// the last control back to the first may go back up or to the left: any
// other step that goes up within a column or to the left within a row is
// a fault, and so is a frame that Tab leaves and enters again. A control
// is compared with another by the places of the frames (or the controls
// themselves) that stand side by side in the innermost frame holding both.
std::string reading_order_fault(const std::vector<QWidget*>& round, QWidget* window);

// The captions of a window's shown controls that have no room in them, at
// the control's own font: a button's caption that does not fit its face
// (on one line, or wrapped within its height) or comes nearer its sides
// than half the style's button margin, a check box's or option
// button's that runs past the box, a frame's that is cut, a label's that is
// cut or runs past it, a tab that does not show whole. "<control>: why" for
// each; empty when every caption has room.
std::vector<std::string> captions_without_room(QWidget* window);

}  // namespace platform::ui::testing
