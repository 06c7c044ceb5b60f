// A list view of the four views (large icons, small icons, list, report)
// whose items carry keys, tags and pictures, for lists that the program
// keeps in step with outside state (the printer and job lists). Besides
// the report-view ListView of common_controls.h it answers the list-view
// messages.
//
// Items are counted from 1, like their sub-items (sub-item k is column
// k + 1). An item is found by its key (compared without regard to case);
// a missing key is error 35601 (element not found). The list answers the
// list-view messages sent to its handle: LVM_GETHEADER, LVM_SETCOLUMNWIDTH
// and the extended style pair; its header's GWL_STYLE carries HDS_BUTTONS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"

class QTreeWidgetItem;
class QTreeWidget;

namespace platform::ui {

constexpr int lvwIcon = 0, lvwSmallIcon = 1, lvwList = 2, lvwReport = 3;
constexpr uint32_t LVM_SETCOLUMNWIDTH = 0x101E, LVM_GETHEADER = 0x101F, LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036,
                   LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
constexpr intptr_t LVS_EX_FULLROWSELECT = 0x20;
constexpr intptr_t HDS_BUTTONS = 0x2;
constexpr int LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2;
constexpr int32_t ERROR_LIST_KEY_NOT_UNIQUE = 35602;

// Pictures for a list: drawn symbols of the layer, by name: "printer",
// "printer-net", "printer-file" (add "+shared" and/or "+default" for the
// marks of a shared and of the default printer), "add-printer", "document".
class SymbolImageList {
public:
    explicit SymbolImageList(int size) : size_(size) {}
    // Adds a picture; its number is its position, from 1.
    void AddSymbol(const std::string& key, const std::string& symbol);
    int Count() const { return static_cast<int>(symbols_.size()); }
    int ImageSize() const { return size_; }
    const std::string& Key(int number) const { return keys_.at(static_cast<size_t>(number - 1)); }
    const std::string& Symbol(int number) const { return symbols_.at(static_cast<size_t>(number - 1)); }

private:
    int size_;
    std::vector<std::string> keys_;
    std::vector<std::string> symbols_;
};

class IconListView;

// One item of a list view (a handle: it is empty when no item is meant).
class ListItem {
public:
    ListItem() = default;
    explicit operator bool() const { return item_ != nullptr; }
    bool operator==(const ListItem& o) const { return item_ == o.item_; }

    std::string Key() const;
    std::string Text() const;
    void Text(const std::string& text);
    std::string Tag() const;
    void Tag(const std::string& tag);
    int Icon() const;
    int SmallIcon() const;
    // Sub-item k (from 1): "" when never written.
    std::string SubItem(int k) const;
    void SubItem(int k, const std::string& text);
    // The item's place in the list, from 1.
    int Index() const;
    bool Selected() const;
    void Selected(bool selected);

private:
    friend class IconListView;
    ListItem(IconListView* lv, QTreeWidgetItem* i) : lv_(lv), item_(i) {}
    IconListView* lv_ = nullptr;
    QTreeWidgetItem* item_ = nullptr;
};

class IconListView : public Control {
public:
    using Control::Control;

    // ---- items
    // Adds an item at `index` (from 1; 0 = the end). An empty item and
    // *error 35602 when the key is taken.
    ListItem Add(int index, const std::string& key, const std::string& text, int icon = 0, int small_icon = 0,
                 int32_t* error = nullptr);
    int Count();
    ListItem Item(int index);
    // The item of a key; an empty item and *error 35601 when none has it.
    ListItem Find(const std::string& key, int32_t* error = nullptr);
    void Remove(int index);
    void Clear();
    ListItem SelectedItem();
    // The item at a point of the list's own area (empty when none).
    ListItem HitTest(float x, float y);
    // Redraws the list now.
    void Refresh();

    // ---- column headers
    void ColumnHeadersAdd(const std::string& text);
    void ColumnHeadersClear();
    int ColumnHeadersCount();
    std::string ColumnHeader(int k);
    int ColumnWidth(int k);

    // ---- look
    int View();
    void View(int mode);
    void Icons(const SymbolImageList* images) { large_ = images; }
    void SmallIcons(const SymbolImageList* images) { small_ = images; }
    bool FullRowSelect();
    bool HeaderButtons();

    // The list's window handle and its header's (list-view messages).
    uint32_t hWnd();
    uint32_t HeaderHwnd();

    std::function<void()> on_dbl_click;
    std::function<void()> on_click;

protected:
    QWidget* create(QWidget* parent) override;
    void destroyed() override;
    void mouse_double_clicked() override { fire(on_dbl_click); }
    void mouse_clicked() override { fire(on_click); }

private:
    friend class ListItem;
    QTreeWidget* tree();
    intptr_t message(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void apply_view();
    void apply_icon(QTreeWidgetItem* i);
    void forget(QTreeWidgetItem* i);

    const SymbolImageList* large_ = nullptr;
    const SymbolImageList* small_ = nullptr;
    int view_ = lvwIcon;
    intptr_t ex_style_ = 0;
    uint32_t hwnd_ = 0;
    uint32_t header_hwnd_ = 0;
    std::unordered_map<std::string, QTreeWidgetItem*> keys_;  // upper-cased keys
};

}  // namespace platform::ui
