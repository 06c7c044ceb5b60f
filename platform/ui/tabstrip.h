// A tab strip: a row of tabs over a panel. It holds no controls of its
// own: a form lays a frame per tab over the panel and shows the chosen
// tab's frame from the strip's Click handler.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QTabBar;

namespace platform::ui {

class TabStrip : public Control {
public:
    using Control::Control;
    // Adds a tab at the end (in design(), or later).
    void AddTab(const std::string& caption);
    int TabCount();
    // Captions of tab `index` (1-based); "" for none.
    std::string TabCaption(int index);
    void TabCaption(int index, const std::string& caption);
    // The selected tab (1-based; 0 when there are no tabs). Selecting another
    // tab runs on_click; a number outside the tabs changes nothing.
    int SelectedItem();
    void SelectedItem(int index);
    std::function<void()> on_click;

protected:
    QWidget* create(QWidget* parent) override;

private:
    QTabBar* bar();
    void relayout();
};

}  // namespace platform::ui
