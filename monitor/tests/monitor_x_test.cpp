// The monitor's windows on a real X server with a window manager (Xvfb and
// openbox): a printer's job window is owned by the printer list and stays
// above it when the list is clicked. Read back from the window manager,
// clicked through the X server.
#include <gtest/gtest.h>

#include <QRect>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

#include "monitor/FPrinter.h"
#include "monitor/FPrinters.h"
#include "monitor/tests/monitor_test.h"
#include "platform/ui/x_fixture.h"

namespace monitor_test {
namespace {

namespace uit = platform::ui::testing;

class MonitorWindowManagerTest : public uit::OnScreen<MonitorTest> {
protected:
    void SetUp() override {
        OnScreen::SetUp();
        if (!set_up_ || HasFatalFailure()) return;
        set("pinstalled", kNuvexa);  // no installation at load
    }
    int place(QWidget* w) const { return x_->place(w); }
    bool above(QWidget* a, QWidget* b) const { return x_->above(a, b); }
};

TEST_F(MonitorWindowManagerTest, AJobWindowIsOwnedByThePrinterListAndStaysAboveIt) {
    add_printer("Office");
    auto list = ui::Form::New<FPrinters>();
    list->Show();
    QWidget* printers = list->window();
    ASSERT_TRUE(uit::wait_for([&] { return place(printers) >= 0 && printers->isActiveWindow(); }));
    click_item(list->ListView1, list->ListView1.Find("Office").Index());
    ASSERT_TRUE(choose(*list->mFile[0]));  // Open
    ASSERT_EQ(list->job_windows().size(), 1u);
    std::shared_ptr<FPrinter> jobs = list->job_windows()[0];
    QWidget* job_window = jobs->window();
    ASSERT_TRUE(uit::wait_for([&] { return place(job_window) >= 0; }));
    EXPECT_EQ(ui::GetWindowLong(jobs->hWnd(), ui::GWL_HWNDPARENT), static_cast<intptr_t>(list->hWnd()));
    EXPECT_TRUE(uit::wait_for([&] { return x_->transient_for(uit::x_window(job_window)) == uit::x_window(printers); }))
        << x_->property(uit::x_window(job_window), "WM_TRANSIENT_FOR");
    EXPECT_TRUE(above(job_window, printers));

    // The user moves the job window aside and clicks the printer list where
    // it shows: the list is active, the job window still above it.
    jobs->Move(printers->x() + printers->width() / 2, printers->y() + printers->height() / 2);
    auto* tree = qobject_cast<QTreeWidget*>(list->ListView1.widget());
    ASSERT_TRUE(tree);
    const QPoint spot = x_->screen_point(tree->viewport(), QPoint(10, tree->viewport()->height() - 10));
    // Outside the job window and its frame (the title bar above it).
    auto job_area = [&] {
        return QRect(x_->screen_point(job_window, QPoint(0, 0)), job_window->size()).adjusted(-10, -40, 10, 10);
    };
    ASSERT_TRUE(uit::wait_for([&] { return !job_area().contains(spot); }));
    ASSERT_TRUE(x_->click_at(spot.x(), spot.y()));
    EXPECT_TRUE(uit::wait_for([&] { return printers->isActiveWindow(); })) << "the click did not reach the list";
    // Raised with the click, the list would cover the job window soon after.
    EXPECT_FALSE(uit::wait_for([&] { return !above(job_window, printers); }, 2))
        << "job window at " << place(job_window) << ", list at " << place(printers);
    x_->screenshot("screen-monitor-job-window");
    list->Unload();
}

}  // namespace
}  // namespace monitor_test
