// The window hook and the list-view utilities on the window layer.
#include <gtest/gtest.h>

#include <vector>

#include "monitor/MHookMe.h"
#include "monitor/MListView.h"
#include "platform/spooler/spooler.h"
#include "platform/testing/machine_test.h"
#include "platform/ui/ui.h"

namespace {

namespace ui = platform::ui;

// Records the messages that reach it and hands them on; answers 7 alone.
std::vector<uint32_t> g_seen;
intptr_t g_previous = 0;
// Records each message, then passes it to g_previous when one is set; otherwise answers 7, which
// the first test uses to see that a message went through the hook to this procedure.
intptr_t recording_proc(uint32_t hWnd, uint32_t msg, uintptr_t w, intptr_t l) {
    g_seen.push_back(msg);
    return g_previous ? ui::CallWindowProc(g_previous, hWnd, msg, w, l) : 7;
}

struct Target : HookTarget {
    std::vector<uint32_t> messages;
    bool fail = false;
    // Records each message; with `fail` set it throws so the tests can see how a failing filter is
    // handled, else it hands the message to the procedure saved in the "OldWindowProc" property.
    intptr_t HookedWindowProc(uint32_t hWnd, uint32_t msg, uintptr_t w, intptr_t l) override {
        messages.push_back(msg);
        if (fail) throw 1;
        return ui::CallWindowProc(ui::GetProp(hWnd, "OldWindowProc"), hWnd, msg, w, l);
    }
};

class HookTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ui::ensure_application();
        // The globals are shared by every test through recording_proc, so each test starts with an
        // empty record and no procedure to hand on to.
        g_seen.clear();
        g_previous = 0;
    }
    void TearDown() override {
        // DoEvents lets the messages of the window's destruction be handled before the machine is
        // taken down.
        ui::destroy_application_window();
        ui::DoEvents();
        MachineTest::TearDown();
    }
};

TEST_F(HookTest, HookingTwiceAndUnhookingOnceRestoresTheFirstProcedure) {
    const uint32_t app = ui::application_window();
    // recording_proc becomes the procedure the hook saves, so the procedure restored after
    // unhooking can be compared with its address.
    ui::SetWindowLong(app, ui::GWL_WNDPROC, reinterpret_cast<intptr_t>(&recording_proc));
    Target first, second;
    MHookMe::HookWindow(app, &first);
    MHookMe::HookWindow(app, &second);  // already hooked: nothing changes
    // Only first's filter saw 1234, and the answer 7 comes from recording_proc, reached through
    // the saved procedure.
    EXPECT_EQ(ui::SendMessage(app, 1234, 0, 0), 7);
    EXPECT_EQ(first.messages, std::vector<uint32_t>{1234});
    EXPECT_TRUE(second.messages.empty());

    MHookMe::UnhookWindow(app);
    EXPECT_EQ(ui::GetWindowLong(app, ui::GWL_WNDPROC), reinterpret_cast<intptr_t>(&recording_proc));
    EXPECT_EQ(ui::GetProp(app, "ObjectPointer"), 0);
    EXPECT_EQ(ui::GetProp(app, "OldWindowProc"), 0);
    // After unhooking, message 99 reaches recording_proc directly and no longer passes the filter.
    ui::SendMessage(app, 99, 0, 0);
    EXPECT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{1234, 99}));

    MHookMe::UnhookWindow(app);  // never hooked now: only the absent properties go
    EXPECT_EQ(ui::GetWindowLong(app, ui::GWL_WNDPROC), reinterpret_cast<intptr_t>(&recording_proc));
}

TEST_F(HookTest, AFailingFilterAndTheWindowsEndRemoveTheHook) {
    const uint32_t app = ui::application_window();
    const intptr_t standard = ui::GetWindowLong(app, ui::GWL_WNDPROC);
    Target target;
    MHookMe::HookWindow(app, &target);
    target.fail = true;
    // The throwing filter yields 0 and puts the standard procedure back, so the second 42 no
    // longer reaches the target.
    EXPECT_EQ(ui::SendMessage(app, 42, 0, 0), 0);
    EXPECT_EQ(ui::GetWindowLong(app, ui::GWL_WNDPROC), standard);
    ui::SendMessage(app, 42, 0, 0);
    EXPECT_EQ(target.messages.size(), 1u);

    target.fail = false;
    MHookMe::HookWindow(app, &target);
    ui::destroy_application_window();
    // Destroying the window delivers WM_DESTROY to the filter last and removes the saved procedure
    // property.
    EXPECT_EQ(target.messages.back(), ui::WM_DESTROY);
    EXPECT_EQ(ui::GetProp(app, "OldWindowProc"), 0);
}

TEST_F(HookTest, TheApplicationWindowHearsTheBroadcastAndSpoolerChanges) {
    const uint32_t app = ui::application_window();
    Target target;
    MHookMe::HookWindow(app, &target);
    // Of the broadcast only WM_WININICHANGE reaches the filter, within the 500 ms timeout.
    ui::SendMessageTimeout(ui::HWND_BROADCAST, ui::WM_WININICHANGE, 0, 0, ui::SMTO_NORMAL, 500, nullptr);
    EXPECT_EQ(target.messages, std::vector<uint32_t>{ui::WM_WININICHANGE});

    EXPECT_FALSE(ui::check_spooler_status());  // nothing changed yet
    // A printer added by anyone moves the spooler's change number.
    ASSERT_TRUE(platform::spooler::AddPrinterConnection("\\\\server\\queue"));
    EXPECT_TRUE(ui::check_spooler_status());
    EXPECT_EQ(target.messages.back(), ui::WM_SPOOLERSTATUS);
    // A change is reported once: the next check, with no new change, is false.
    EXPECT_FALSE(ui::check_spooler_status());
    MHookMe::UnhookWindow(app);
}

// A form with one list view, for the list-view utilities.
class ListForm : public ui::Form {
public:
    ListForm() : Form("ListForm") {}
    ui::IconListView ListView1{this, "ListView1"};

protected:
    void design() override {
        Move(0, 0, 300, 200);
        ListView1.Move(0, 0, 300, 200);
    }
};

TEST_F(HookTest, ListViewUtilitiesSendOnlyWhatTheListCanTake) {
    ListForm form;
    ui::IconListView& list = form.ListView1;
    list.View(ui::lvwReport);
    list.ColumnHeadersAdd("A");
    list.ColumnHeadersAdd("B");
    const uint32_t h = list.hWnd();
    // Every message to the list view is recorded and then handled by its own procedure.
    g_previous = ui::SetWindowLong(h, ui::GWL_WNDPROC, reinterpret_cast<intptr_t>(&recording_proc));

    // With two columns, indexes 0, 3 and -1 send nothing; column 2 sends one message and gets the
    // width.
    for (int column : {0, 3, -1}) MListView::SetColumnWidth(list, column, 50);
    EXPECT_TRUE(g_seen.empty());
    MListView::SetColumnWidth(list, 2, 50);
    EXPECT_EQ(g_seen, std::vector<uint32_t>{ui::LVM_SETCOLUMNWIDTH});
    EXPECT_EQ(list.ColumnWidth(2), 50);
    list.View(ui::lvwList);
    g_seen.clear();
    // In list view no width message is sent; in report view one goes per column, two here.
    MListView::SetAllColumnWidths(list, -2);
    EXPECT_TRUE(g_seen.empty());
    list.View(ui::lvwReport);
    MListView::SetAllColumnWidths(list, -2);
    EXPECT_EQ(g_seen.size(), 2u);

    // Set turns the bit on; without set it is toggled.
    MListView::SetExtendedStyle(list, 32, true);
    EXPECT_TRUE(list.FullRowSelect());
    MListView::SetExtendedStyle(list, 32, false);
    EXPECT_FALSE(list.FullRowSelect());
    // A second call with set false toggles the bit back on.
    MListView::SetExtendedStyle(list, 32, false);
    EXPECT_TRUE(list.FullRowSelect());

    MListView::SetHeaderButtons(list, 1);
    EXPECT_TRUE(list.HeaderButtons());
    // Any nonzero value turns the header buttons on; 0 also clears HDS_BUTTONS in the header
    // window's style.
    MListView::SetHeaderButtons(list, 7);
    EXPECT_TRUE(list.HeaderButtons());
    MListView::SetHeaderButtons(list, 0);
    EXPECT_FALSE(list.HeaderButtons());
    EXPECT_EQ(ui::GetWindowLong(list.HeaderHwnd(), ui::GWL_STYLE) & ui::HDS_BUTTONS, 0);

    int32_t error = 0;
    // A missing key reports kErrorElementNotFound through `error` and returns no item.
    EXPECT_FALSE(list.Find("missing", &error));
    EXPECT_EQ(error, ui::kErrorElementNotFound);
    form.Unload();
}

}  // namespace
