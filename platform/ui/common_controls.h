// The common controls: image list, list view (report view), tab strip,
// status bar and scroll bars.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class QIcon;

namespace platform::ui {

// Error number of a list-view lookup by a key no item has.
constexpr int kErrorElementNotFound = 35601;

// Pictures for a list view's items (not shown itself).
class ImageList {
public:
    // Adds a picture from an image file (host or Windows path); its index
    // (1-based, as ListImages count), 0 when the file is no image.
    int Add(const std::string& image_file);
    int Count() const { return static_cast<int>(files_.size()); }
    const std::vector<std::string>& files() const { return files_; }

private:
    std::vector<std::string> files_;
};

// A list view in report view: columns, items with sub-items, an optional
// image list. Items are counted from 1, as ListItems are, and are reached
// by their row number; keys need not be unique. For a list kept in step
// with outside state (item handles, unique keys, four views) see
// IconListView in icon_listview.h.
class ListView : public Control {
public:
    using Control::Control;
    void SmallIcons(const ImageList* images) { images_ = images; }
    // Column headers.
    void ColumnHeadersAdd(const std::string& text, int width);
    void ColumnHeadersClear();
    int ColumnCount();
    int ColumnWidth(int column);  // column from 1
    void ColumnWidth(int column, int width);
    // Items: Add gives the new item's index (from 1); `key` may be "".
    int ListItemsAdd(const std::string& key, const std::string& text, int small_icon = 0);
    void ListItemsClear();
    void ListItemsRemove(int index);
    int ListItemsCount();
    std::string ItemText(int index);
    void ItemText(int index, const std::string& text);
    // Sub-item `column` (from 1) of an item.
    std::string SubItem(int index, int column);
    void SubItem(int index, int column, const std::string& text);
    std::string ItemKey(int index);
    // The index of the item with this key; 0 and LastError() 35601 when
    // no item has it.
    int FindKey(const std::string& key);
    int LastError() const { return last_error_; }
    // The selected item (0 for none); selecting from code runs on_item_click
    // when the selection changes.
    int SelectedItem();
    void SelectedItem(int index);
    void FullRowSelect(bool on);
    void GridLines(bool on);
    std::function<void(int index)> on_item_click;
    std::function<void()> on_dbl_click;
    std::function<void(int column)> on_column_click;

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;
    void mouse_pressed() override { pressed_ = true; }
    void mouse_clicked() override { pressed_ = false; }

private:
    const ImageList* images_ = nullptr;
    bool pressed_ = false;  // the left button went down on the list
    std::vector<std::string> keys_;
    int last_error_ = 0;
};

// A tab strip: tabs counted from 1; choosing one runs on_click.
class TabStrip : public Control {
public:
    using Control::Control;
    void TabsAdd(const std::string& caption);
    void TabsClear();
    int TabsCount();
    std::string TabCaption(int index);
    void TabCaption(int index, const std::string& caption);
    int SelectedItem();
    // A change runs on_click.
    void SelectedItem(int index);
    std::function<void()> on_click;

protected:
    QWidget* create(QWidget* parent) override;
};

// A status bar of panels (counted from 1), or one simple text.
class StatusBar : public Control {
public:
    using Control::Control;
    void PanelsAdd(const std::string& text, int width = -1);
    int PanelsCount();
    std::string PanelText(int index);
    void PanelText(int index, const std::string& text);
    void SimpleText(const std::string& text);
    std::string SimpleText();

protected:
    QWidget* create(QWidget* parent) override;
};

// A horizontal or vertical scroll bar; a value change (by the user or from
// code) runs on_change, dragging the thumb runs on_scroll.
class ScrollBar : public Control {
public:
    ScrollBar(Form* form, std::string name, Control* container = nullptr, bool vertical = false);
    int Min();
    void Min(int v);
    int Max();
    void Max(int v);
    int Value();
    void Value(int v);
    void SmallChange(int v);
    void LargeChange(int v);
    std::function<void()> on_change;
    std::function<void()> on_scroll;

protected:
    QWidget* create(QWidget* parent) override;

private:
    bool vertical_;
};

}  // namespace platform::ui
