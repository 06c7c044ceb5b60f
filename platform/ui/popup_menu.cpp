/*
 * Keeps a form's pop-up entries as plain data and builds a new QMenu from them on every Show(), so
 * changes made with AddItem, AddSeparator or Visible take effect the next time the menu is shown,
 * not in a menu already open.
 */
#include "platform/ui/popup_menu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QWidget>

#include "platform/ui/form.h"
#include "platform/ui/internal.h"

namespace platform::ui {

PopupMenu::PopupMenu(Form* form, std::string name, std::string caption)
    : form_(form), name_(std::move(name)), caption_(std::move(caption)) {}

PopupMenu::~PopupMenu() = default;

void PopupMenu::AddItem(const std::string& name, const std::string& caption, std::function<void()> on_click,
                        bool visible) {
    entries_.push_back(Entry{name, caption, std::move(on_click), visible, false});
}

void PopupMenu::AddSeparator() { entries_.push_back(Entry{"", "", nullptr, true, true}); }

void PopupMenu::Visible(const std::string& entry, bool visible) {
    for (auto& e : entries_)
        if (e.name == entry) e.visible = visible;
}

void PopupMenu::Show() {
    QWidget* parent = form_ ? form_->window() : nullptr;
    // Without a window there is nothing to show the menu over, so nothing happens.
    if (!parent) return;
    // A fresh menu each time; it goes when it closes.
    auto* menu = new QMenu(parent);
    menu->setObjectName(detail::qs(name_));
    menu->setTitle(detail::qs(caption_));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& e : entries_) {
        if (e.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(detail::qs(e.caption));
        action->setObjectName(detail::qs(e.name));
        action->setVisible(e.visible);
        const std::string where = (form_ ? form_->Name() : std::string()) + "." + e.name;
        // The handler is copied into the connection, so an open menu keeps the entries as they
        // were when it was shown; an exception from the handler is reported through detail::note
        // instead of passing into Qt's event loop.
        QObject::connect(action, &QAction::triggered, [handler = e.on_click, where] {
            if (!handler) return;
            try {
                handler();
            } catch (const std::exception& ex) {
                detail::note("handler of " + where + " failed: " + ex.what());
            } catch (...) {
                detail::note("handler of " + where + " failed");
            }
        });
    }
    menu->popup(QCursor::pos());
}

}  // namespace platform::ui
