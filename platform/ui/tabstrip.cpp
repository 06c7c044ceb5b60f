#include "platform/ui/tabstrip.h"

#include <QFrame>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

QWidget* TabStrip::create(QWidget* parent) {
    // The strip: the tab row on top of a raised panel, as the common
    // control draws it.
    auto* strip = new QWidget(parent);
    auto* layout = new QVBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tabs = new QTabBar(strip);
    tabs->setObjectName("tabs");
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    auto* panel = new QFrame(strip);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);
    layout->addWidget(tabs);
    layout->addWidget(panel, 1);
    QObject::connect(tabs, &QTabBar::currentChanged, guard(), [this] { fire(on_click); });
    return strip;
}

QTabBar* TabStrip::bar() { return widget()->findChild<QTabBar*>("tabs"); }

void TabStrip::AddTab(const std::string& caption) {
    QTabBar* b = bar();
    QSignalBlocker block(b);
    b->addTab(qs(caption));
}

int TabStrip::TabCount() { return bar()->count(); }

std::string TabStrip::TabCaption(int index) {
    QTabBar* b = bar();
    return index >= 1 && index <= b->count() ? ss(b->tabText(index - 1)) : std::string();
}

void TabStrip::TabCaption(int index, const std::string& caption) {
    QTabBar* b = bar();
    if (index >= 1 && index <= b->count()) b->setTabText(index - 1, qs(caption));
}

int TabStrip::SelectedItem() { return bar()->currentIndex() + 1; }

void TabStrip::SelectedItem(int index) {
    QTabBar* b = bar();
    if (index < 1 || index > b->count() || index - 1 == b->currentIndex()) return;
    {
        QSignalBlocker block(b);
        b->setCurrentIndex(index - 1);
    }
    fire(on_click);
}

}  // namespace platform::ui
