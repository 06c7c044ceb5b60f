// A list view in report mode for the certificate window: column headers,
// rows of a text and sub-item texts, click and double click. (The window
// layer has no list view control yet.)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace nuvexapdf {

class ReportList : public platform::ui::Control {
public:
    using Control::Control;
    // A column with its title and width in pixels.
    void AddColumn(const std::string& title, int width);
    void ClearColumns();
    // Adds a row (1-based position returned).
    int AddRow(const std::vector<std::string>& texts);
    void Clear();
    int Count();
    // The selected row (1-based), 0 for none.
    int SelectedIndex();
    void SelectedIndex(int index);
    std::string Text(int row, int column);
    std::function<void()> on_click;
    std::function<void()> on_dbl_click;

protected:
    QWidget* create(QWidget* parent) override;
};

}  // namespace nuvexapdf
