#include "platform/ui/tabstrip.h"

#include <QFrame>
#include <QResizeEvent>

#include <algorithm>
#include <QSignalBlocker>
#include <QTabBar>

#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

namespace {

// The strip: the tab row on top of a raised panel, as the common control
// draws it. The row takes the height its tabs need; the panel the rest.
class StripWidget : public QWidget {
public:
    explicit StripWidget(QWidget* parent) : QWidget(parent) {
        tabs = new QTabBar(this);
        tabs->setObjectName("tabs");
        tabs->setExpanding(false);
        tabs->setDrawBase(false);
        panel = new QFrame(this);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Raised);
        panel->lower();
    }
    void arrange() {
        const int row = tabs->sizeHint().height();
        tabs->setGeometry(0, 0, width(), row);
        panel->setGeometry(0, row - 1, width(), std::max(0, height() - row + 1));
    }
    QTabBar* tabs;
    QFrame* panel;

protected:
    void resizeEvent(QResizeEvent*) override { arrange(); }
};

}  // namespace

QWidget* TabStrip::create(QWidget* parent) {
    auto* strip = new StripWidget(parent);
    QObject::connect(strip->tabs, &QTabBar::currentChanged, guard(), [this] { fire(on_click); });
    return strip;
}

QTabBar* TabStrip::bar() { return widget()->findChild<QTabBar*>("tabs"); }

void TabStrip::AddTab(const std::string& caption) {
    QTabBar* b = bar();
    {
        QSignalBlocker block(b);
        b->addTab(qs(caption));
    }
    relayout();
}

// The tab row's height follows its tabs at once, not at the next pass of
// the message loop.
void TabStrip::relayout() { static_cast<StripWidget*>(widget())->arrange(); }

int TabStrip::TabCount() { return bar()->count(); }

std::string TabStrip::TabCaption(int index) {
    QTabBar* b = bar();
    return index >= 1 && index <= b->count() ? ss(b->tabText(index - 1)) : std::string();
}

void TabStrip::TabCaption(int index, const std::string& caption) {
    QTabBar* b = bar();
    if (index >= 1 && index <= b->count()) b->setTabText(index - 1, qs(caption));
    relayout();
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
