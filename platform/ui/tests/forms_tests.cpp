// Forms and controls: the lifecycle, the change rule, modal showing.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/window_checks.h"
#include "platform/ui/tests/test_forms.h"

namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using uitest::Sample;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The application must exist before any form is built; TearDown runs pending events before the
// machine fixture is torn down.
class FormsTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ui::ensure_application();
    }
    void TearDown() override {
        ui::DoEvents();
        MachineTest::TearDown();
    }
};

// A form loads only when its window, a form property or one of its controls or timers is first
// used; its plain C++ members and Loaded() leave it unloaded.
TEST_F(FormsTest, LoadsOnFirstUseNotOnPlainMembers) {
    struct Case {
        const char* what;
        std::function<void(Sample&)> use;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"plain member", [](Sample& f) { f.cancel_query_unload = 0; }, false},
        {"Loaded()", [](Sample& f) { (void)f.Loaded(); }, false},
        {"hWnd", [](Sample& f) { EXPECT_NE(f.hWnd(), 0u); }, true},
        {"Visible", [](Sample& f) { (void)f.Visible(); }, true},
        {"Show", [](Sample& f) { f.Show(); }, true},
        {"control use", [](Sample& f) { (void)f.Text1.Text(); }, true},
        {"timer use", [](Sample& f) { (void)f.Timer1.Interval(); }, true},
        {"Caption", [](Sample& f) { (void)f.Caption(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh Sample, so Loaded() starts out false.
        Sample f;
        c.use(f);
        EXPECT_EQ(f.Loaded(), c.loads);
        if (c.loads) {
            // Whatever loads the form runs Form_Load exactly once.
            EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "Form_Load"), 1);
        }
        f.Text1.Text();  // loaded already: no second Form_Load
        EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "Form_Load"), 1);
    }
}

// Unload runs Form_QueryUnload with mode 1 (from code) and then Form_Unload; the next use reloads
// the form, and its controls hold their design values again.
TEST_F(FormsTest, UnloadRunsQueryUnloadThenUnloadAndResetsTheControls) {
    Sample f;
    f.Text1.Text("typed");
    uint32_t first = f.hWnd();
    f.events.clear();
    EXPECT_TRUE(f.Unload());
    EXPECT_THAT(f.events, ElementsAre("Form_QueryUnload 1", "Form_Unload"));
    EXPECT_FALSE(f.Loaded());
    // A later use loads afresh with the design values.
    EXPECT_EQ(f.Text1.Text(), "");
    EXPECT_EQ(f.Check1.Value(), 1);
    EXPECT_EQ(f.Combo1.ListCount(), 3);
    // The reload makes a new window, so the old handle no longer refers to this form.
    EXPECT_NE(f.hWnd(), first);
    EXPECT_THAT(f.events, ElementsAre("Form_QueryUnload 1", "Form_Unload", "Form_Load"));
}

TEST_F(FormsTest, QueryUnloadCancelKeepsTheForm) {
    Sample f;
    f.Show();
    // A cancel value of 1 makes Unload return false and leaves the form loaded and shown.
    f.cancel_query_unload = 1;
    EXPECT_FALSE(f.Unload());
    EXPECT_TRUE(f.Loaded());
    EXPECT_TRUE(f.Visible());
    // The close box asks the same way, with its own mode.
    uit::close_window(f.window());
    EXPECT_TRUE(f.Loaded());
    EXPECT_EQ(f.events.back(), "Form_QueryUnload 0");
    f.cancel_query_unload = 0;
    uit::close_window(f.window());
    EXPECT_FALSE(f.Loaded());
}

TEST_F(FormsTest, TerminateRunsWhenTheLastReferenceGoes) {
    // terminated is static and keeps its count from earlier tests, so it is reset first.
    Sample::terminated = 0;
    {
        auto f = ui::Form::New<Sample>();
        f->Show();
        // The second reference keeps the form alive after f is reset, so Terminate has not run
        // yet; it runs when other goes out of scope at the end of the block.
        auto other = f;
        f.reset();
        EXPECT_EQ(Sample::terminated, 0);
    }
    EXPECT_EQ(Sample::terminated, 1);
    // The default instance is shared until released.
    ui::Form::Default<Sample>().Text1.Text("shared");
    EXPECT_EQ(ui::Form::Default<Sample>().Text1.Text(), "shared");
    // Releasing the default instance terminates it, and the next Default<Sample>() builds a new
    // one that holds its design values ("" in Text1).
    ui::Form::ReleaseDefault<Sample>();
    EXPECT_EQ(Sample::terminated, 2);
    EXPECT_EQ(ui::Form::Default<Sample>().Text1.Text(), "");
    // The new default instance made for the check above is released as well.
    ui::Form::ReleaseDefault<Sample>();
}

// An Unload called from inside Form_Load, as unload_in_load makes it, ends the load, so Show
// leaves the form unloaded.
TEST_F(FormsTest, FormUnloadedInsideFormLoadStaysUnloaded) {
    Sample f;
    f.unload_in_load = true;
    f.Show();
    EXPECT_FALSE(f.Loaded());
    EXPECT_FALSE(ui::Form::from_hwnd(0x10010));
    // Form_Load went on using its controls after the Unload.
    EXPECT_EQ(f.text_length_after_unload, 0);
}

// A value set from code runs its handler only when it really changes.
TEST_F(FormsTest, ChangeRuleOverTheControlKinds) {
    // Each case gets a fresh form that is loaded before events are cleared, so Form_Load is not
    // counted; the design values decide what counts as a change.
    struct Case {
        const char* what;
        std::function<void(Sample&)> set;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"check box to 0", [](Sample& f) { f.Check1.Value(0); }, {"Check1_Click"}},
        {"check box same value", [](Sample& f) { f.Check1.Value(1); }, {}},
        {"check box greyed", [](Sample& f) { f.Check1.Value(2); }, {"Check1_Click"}},
        {"option set", [](Sample& f) { f.Option1.Value(true); }, {"Option1_Click"}},
        {"option set twice", [](Sample& f) { f.Option1.Value(true); f.Option1.Value(true); }, {"Option1_Click"}},
        {"text", [](Sample& f) { f.Text1.Text("abc"); }, {"Text1_Change"}},
        {"text same", [](Sample& f) { f.Text1.Text(""); }, {}},
        {"multi-line text", [](Sample& f) { f.Text2.Text("a\r\nb"); }, {"Text2_Change"}},
        {"list index", [](Sample& f) { f.List1.ListIndex(1); }, {"List1_Click"}},
        {"list index same", [](Sample& f) { f.List1.ListIndex(-1); }, {}},
        {"combo index", [](Sample& f) { f.Combo1.ListIndex(2); }, {"Combo1_Click"}},
        {"combo index twice", [](Sample& f) { f.Combo1.ListIndex(2); f.Combo1.ListIndex(2); }, {"Combo1_Click"}},
        {"combo text", [](Sample& f) { f.Combo1.Text("delta"); }, {"Combo1_Change"}},
        {"list-only combo text", [](Sample& f) { f.Combo2.Text("beta"); }, {"Combo2_Click"}},
        {"list-only combo unknown text", [](Sample& f) { f.Combo2.Text("zeta"); }, {}},
        {"button value", [](Sample& f) { f.Command1.Value(true); }, {"Command1_Click"}},
        {"adding items", [](Sample& f) { f.Combo1.AddItem("x"); f.List1.AddItem("y"); }, {}},
        {"focus to a filled list", [](Sample& f) { f.Show(); f.List1.SetFocus(); ui::DoEvents(); }, {"Form_Activate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample f;
        f.Load();
        f.events.clear();
        c.set(f);
        EXPECT_EQ(f.events, c.expected);
    }
}

TEST_F(FormsTest, ComboAndListSelectNothingWhenFilledAndTypedTextSelectsNothing) {
    Sample f;
    // A combo or list that has just been filled selects nothing and shows an empty text.
    EXPECT_EQ(f.Combo1.ListIndex(), -1);
    EXPECT_EQ(f.Combo2.ListIndex(), -1);
    EXPECT_EQ(f.List1.ListIndex(), -1);
    EXPECT_EQ(f.Combo1.Text(), "");
    EXPECT_EQ(f.Combo2.Text(), "");

    f.Combo1.ListIndex(1);
    EXPECT_EQ(f.Combo1.Text(), "beta");
    // After "first" is inserted at index 0, "beta" moves from index 1 to 2, and the selection
    // moves with it.
    f.Combo1.AddItem("first", 0);  // the selection moves with its item
    EXPECT_EQ(f.Combo1.ListIndex(), 2);
    EXPECT_EQ(f.Combo1.Text(), "beta");

    f.events.clear();
    // The typed "z" is appended at the cursor after "beta"; the text then matches no item, so
    // ListIndex becomes -1, and only Combo1_Change runs.
    uit::type_text(uit::find_control(f.window(), "Combo1"), "z");
    EXPECT_EQ(f.Combo1.ListIndex(), -1);
    EXPECT_EQ(f.Combo1.Text(), "betaz");
    // The count of 4 is the three design items plus "first".
    EXPECT_EQ(f.Combo1.ListCount(), 4);  // typed text is never added
    EXPECT_THAT(f.events, ElementsAre("Combo1_Change"));

    // Text that matches an item selects it.
    f.Combo1.Text("gamma");
    // Before the insert, "gamma" stood at 2; it now stands at 3.
    EXPECT_EQ(f.Combo1.ListIndex(), 3);

    // The user choosing an item.
    f.events.clear();
    uit::choose_item(uit::find_control(f.window(), "Combo2"), 2);
    EXPECT_EQ(f.Combo2.ListIndex(), 2);
    EXPECT_THAT(f.events, ElementsAre("Combo2_Click"));

    f.Combo1.ItemData(1, 42);
    EXPECT_EQ(f.Combo1.ItemData(1), 42);
    f.Combo1.RemoveItem(0);
    // The item data moves with its item: removing index 0 moves the item that held 42 from index 1
    // to 0.
    EXPECT_EQ(f.Combo1.ItemData(0), 42);
    // The selected "gamma" also moves up, from 3 to 2.
    EXPECT_EQ(f.Combo1.ListIndex(), 2);
}

TEST_F(FormsTest, UserActionsRunTheHandlers) {
    Sample f;
    f.Show();
    // Show loads the form, then activates it.
    EXPECT_THAT(f.events, ElementsAre("Form_Load", "Form_Activate"));
    QWidget* w = f.window();
    f.events.clear();
    uit::click(uit::find_control(w, "Command1"));
    uit::click(uit::find_control(w, "Check1"));
    uit::click(uit::find_control(w, "Option2"));
    EXPECT_THAT(f.events, ElementsAre("Command1_Click", "Check1_Click", "Option2_Click"));
    // Clicking Check1 toggles it from its design value of 1 to 0.
    EXPECT_EQ(f.Check1.Value(), 0);
    EXPECT_TRUE(f.Option2.Value());

    // KeyPress can discard or change the typed character.
    f.events.clear();
    uit::type_text(uit::find_control(w, "Text1"), "xaxb");
    EXPECT_EQ(f.Text1.Text(), "Ab");
    // Going by the expected text, the KeyPress handler drops each "x" and turns "a" into "A", so
    // only two characters reach the box and Text1_Change runs twice.
    EXPECT_THAT(f.events, ElementsAre("Text1_Change", "Text1_Change"));

    // A multi-line box joins its lines with CR LF.
    uit::type_text(uit::find_control(w, "Text2"), "one");
    // Return in a multi-line box starts a new line, which Text() reports as CR LF.
    uit::press_key(uit::find_control(w, "Text2"), Qt::Key_Return);
    uit::type_text(uit::find_control(w, "Text2"), "two");
    EXPECT_EQ(f.Text2.Text(), "one\r\ntwo");
}

TEST_F(FormsTest, AListLineClickedOrReachedByKeysRunsClickWithThatLine) {
    Sample f;
    // These handlers replace the ones Sample installs, so each log entry carries the ListIndex at
    // the moment the handler runs.
    f.List1.on_click = [&f] { f.log("List1_Click " + std::to_string(f.List1.ListIndex())); };
    f.List1.on_dbl_click = [&f] { f.log("List1_DblClick " + std::to_string(f.List1.ListIndex())); };
    f.Show();
    auto* list = qobject_cast<QListWidget*>(uit::find_control(f.window(), "List1"));
    ASSERT_NE(list, nullptr);
    // The centre of line i in viewport coordinates, where the raw QTest clicks are sent.
    auto line = [list](int i) { return list->visualItemRect(list->item(i)).center(); };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;
    };
    // The cases run in order on one form, so each starts from the selection the case before it
    // left.
    const std::vector<Case> cases = {
        {"left click", [&] { uit::click_line(list, 2); }, {"List1_Click 2"}},
        {"the same line again", [&] { uit::click_line(list, 2); }, {"List1_Click 2"}},
        {"arrow up", [&] { QTest::keyClick(list, Qt::Key_Up); }, {"List1_Click 1"}},
        {"right click", [&] { uit::click_line(list, 0, Qt::RightButton); }, {"List1_Click 0"}},
        {"double click", [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line(1));
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, line(1));
         }, {"List1_Click 1", "List1_DblClick 1"}},
        {"from code", [&] { f.List1.ListIndex(0); }, {"List1_Click 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.events.clear();
        c.act();
        EXPECT_EQ(f.events, c.expected);
    }
}

TEST_F(FormsTest, TabGoesThroughTheControlsInTheirTabIndexOrder) {
    Sample f;
    f.Show();
    // Option1 hidden leaves eight reachable controls, so 8 presses visit them all and wrap back to
    // Command1.
    f.Option1.Visible(false);  // a hidden control is passed over
    // Until a TabIndex is set: the reading order of where they stand, the
    // list beside the two boxes before them.
    EXPECT_THAT(uit::tab_through(uit::find_control(f.window(), "Command1"), 8),
                ElementsAre("Command1", "Check1", "Option2", "Text1", "Text2", "List1", "Combo1", "Combo2", "Command1"));
    // In the default order Command1 comes first, so it holds TabIndex 0.
    EXPECT_EQ(f.Command1.TabIndex(), 0);
    const std::vector<ui::Control*> order = {&f.Text1, &f.Combo1, &f.Command1, &f.List1, &f.Check1};
    // Each control in order takes place i; the controls not placed move behind the placed ones and
    // keep their order among themselves.
    for (size_t i = 0; i < order.size(); ++i) order[i]->TabIndex(static_cast<int>(i));
    EXPECT_EQ(f.Combo1.TabIndex(), 1);
    EXPECT_EQ(f.Option1.TabIndex(), 5);  // moved back behind the placed ones
    // Seven presses visit the five placed controls, then Option2, Text2 and Combo2; there is no
    // wrap.
    EXPECT_THAT(uit::tab_through(uit::find_control(f.window(), "Text1"), 7),
                ElementsAre("Text1", "Combo1", "Command1", "List1", "Check1", "Option2", "Text2", "Combo2"));
    // The order holds for the next load.
    f.Unload();
    f.Show();
    // After the unload and the new Show, the TabIndex values set above still decide the order.
    EXPECT_THAT(uit::tab_through(uit::find_control(f.window(), "Text1"), 2), ElementsAre("Text1", "Combo1", "Command1"));
}

// A caption with no room at its control's font (a machine's font wider
// than the layout assumed) is drawn in a smaller one where that makes it
// fit; the control gets its font back once it is wide enough (CaptionWidth
// is), and keeps it, cut, where no smaller font down to 60% of it fits.
TEST_F(FormsTest, CaptionsWithoutRoomAreDrawnSmallerWhereThatMakesThemFit) {
    Sample f;
    f.Show();
    const std::string caption = "Make and show the document";
    f.Command1.Caption(caption);
    f.Check1.Caption(caption);
    f.Command1.FontBold(true);  // a font the program sets stays the control's own
    struct Case {
        const char* name;
        ui::Control& control;
        int need;
    } cases[] = {{"Command1", f.Command1, f.Command1.CaptionWidth()}, {"Check1", f.Check1, f.Check1.CaptionWidth()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = c.control.widget();
        c.control.Move(-1, -1, c.need);
        // own is the font at the full width; for Command1 it includes the bold set above.
        const QFont own = w->font();
        const auto faults = [&] {
            std::vector<std::string> mine;
            for (const std::string& fault : uit::captions_without_room(f.window()))
                if (fault.rfind(std::string(c.name) + ":", 0) == 0) mine.push_back(fault);
            return mine;
        };
        // At 4/5 of the needed width (for example 160 pixels of 200), a font of about 80% fits,
        // which is above the 60% floor, so the caption is drawn smaller, keeps its boldness and is
        // not reported.
        c.control.Move(-1, -1, c.need * 4 / 5);
        EXPECT_LT(w->font().pointSizeF(), own.pointSizeF());
        EXPECT_EQ(w->font().bold(), own.bold());
        EXPECT_THAT(faults(), IsEmpty());
        c.control.Move(-1, -1, c.need);
        EXPECT_EQ(w->font(), own);
        EXPECT_THAT(faults(), IsEmpty());
        // At 12 pixels no font down to 60% fits, so the control keeps its own font, the caption is
        // cut, and captions_without_room reports it.
        c.control.Move(-1, -1, 12);
        EXPECT_EQ(w->font(), own);
        EXPECT_THAT(faults(), Not(IsEmpty()));
    }
}

// A form with a pop-up menu: an entry, a separator, an entry.
class PopupSample : public ui::Form {
public:
    PopupSample() : Form("PopupSample") {}
    ui::Menu mnuPop{this, "mnuPop"};
    ui::Menu mnuOpen{this, "mnuOpen", &mnuPop};
    ui::Menu mnuSep{this, "mnuSep", &mnuPop};
    ui::Menu mnuExit{this, "mnuExit", &mnuPop};

protected:
    // mnuPop is hidden, so it is a pop-up menu only, with mnuOpen, a separator and mnuExit as its
    // entries.
    void design() override {
        Caption("Popup");
        mnuPop.Caption("File");
        mnuPop.Visible(false);
        mnuOpen.Caption("&Open");
        mnuSep.Caption("-");
        mnuExit.Caption("E&xit");
    }
};

TEST_F(FormsTest, PopupMenusShowTheirBoldEntryAndSeparatorsWithoutText) {
    PopupSample f;
    f.Show();
    // Caption() still reads "-", while the action is a separator with no text.
    EXPECT_EQ(f.mnuSep.Caption(), "-");
    EXPECT_TRUE(f.mnuSep.action()->isSeparator());
    EXPECT_TRUE(f.mnuSep.action()->text().isEmpty());
    EXPECT_EQ(f.mnuExit.action()->text().toStdString(), "E&xit");

    QAction* shown_default = nullptr;
    // The top menu's on_click runs while the pop-up is open, which is the only time its default
    // action can be seen.
    f.mnuPop.on_click = [&] { shown_default = f.mnuPop.popup_menu()->defaultAction(); };
    // Passing mnuOpen as the second argument makes it the bold default entry while the menu is
    // open; after it closes, the default is cleared again.
    f.PopupMenu(f.mnuPop, &f.mnuOpen);
    EXPECT_EQ(f.last_popup(), "mnuPop");
    EXPECT_EQ(shown_default, f.mnuOpen.action());
    EXPECT_EQ(f.mnuPop.popup_menu()->defaultAction(), nullptr);  // only while it is open
    f.PopupMenu(f.mnuPop);
    // Without a second argument, the pop-up has no default entry.
    EXPECT_EQ(shown_default, nullptr);
}

TEST_F(FormsTest, ModalShowReturnsWhenHiddenOrUnloaded) {
    Sample f;
    // Hiding ends the modal showing.
    ui::post([&] {
        EXPECT_TRUE(f.ShownModal());
        f.Text1.Text("in the loop");
        // Hide ends the modal Show, but the form stays loaded.
        f.Hide();
    });
    f.Show(ui::vbModal);
    EXPECT_TRUE(f.Loaded());
    EXPECT_FALSE(f.ShownModal());
    EXPECT_EQ(f.Text1.Text(), "in the loop");

    // So does closing it with its close box.
    ui::post([&] { uit::close_window(uit::find_form("Sample")); });
    f.Show(ui::vbModal);
    EXPECT_FALSE(f.Loaded());
}

TEST_F(FormsTest, RunEndsWhenNoFormIsLoaded) {
    Sample a, b;
    a.Show();
    // run() goes on while any form is loaded, shown or not.
    b.Load();  // hidden, but loaded: it counts
    ui::post([&] { a.Unload(); });
    // The nested post delays b's unload by one more turn, so run() must keep going after a is
    // unloaded while b is still loaded.
    ui::post([&] { ui::post([&] { b.Unload(); }); });
    ui::run();
    EXPECT_FALSE(a.Loaded());
    EXPECT_FALSE(b.Loaded());
    ui::run();  // nothing loaded: returns at once
}

TEST_F(FormsTest, HandlesFindTheirForms) {
    Sample a, b;
    // Each form gets its own window handle, and from_hwnd maps a handle back to its form.
    uint32_t ha = a.hWnd(), hb = b.hWnd();
    EXPECT_NE(ha, hb);
    EXPECT_EQ(ui::Form::from_hwnd(ha), &a);
    EXPECT_EQ(ui::Form::from_hwnd(hb), &b);
    a.Unload();
    // After Unload, the handle maps to no form, and IsWindow reports it as no longer a window.
    EXPECT_EQ(ui::Form::from_hwnd(ha), nullptr);
    EXPECT_FALSE(ui::IsWindow(ha));
}

TEST_F(FormsTest, ControlsCarryTheirNamesAsQtObjectNames) {
    Sample f;
    for (const char* name : {"Frame1", "Label1", "Command1", "Check1", "Text1", "Text2", "List1", "Combo1"})
        EXPECT_NE(uit::find_control(f.window(), name), nullptr) << name;
    EXPECT_EQ(f.window()->objectName(), "Sample");
    // A control in a frame sits in it.
    EXPECT_EQ(uit::find_control(f.window(), "Label1")->parentWidget(), uit::find_control(f.window(), "Frame1"));
}

}  // namespace

namespace {

// A text cut to fit shows its start and an ellipsis, the whole text as the
// tool tip; a text that fits shows whole, without a tool tip.
TEST_F(FormsTest, TextsThatDoNotFitShowTheirStartAndTheWholeAsToolTip) {
    Sample f;
    // The sizes are chosen so that "Office" fits the frame and the label while long_name does not.
    f.Move(0, 0, 400, 300);
    f.Frame1.Move(8, 8, 160, 120);
    f.Label1.Move(8, 24, 140, 20);
    f.Combo1.Move(8, 200, 120, 24);
    f.Show();
    const std::string long_name = "Accounting Department Colour Laser Printer Second Floor";
    auto* frame = static_cast<QGroupBox*>(uit::find_control(f.window(), "Frame1"));
    auto* label = static_cast<QLabel*>(uit::find_control(f.window(), "Label1"));
    auto* combo = static_cast<QComboBox*>(uit::find_control(f.window(), "Combo1"));
    struct Shown {
        QString text, tip;
    };
    const std::function<Shown()> views[] = {
        [&] { return Shown{frame->title(), frame->toolTip()}; },
        [&] { return Shown{label->text(), label->toolTip()}; },
    };
    for (const std::string& text : {std::string("Office"), long_name}) {
        f.Frame1.Caption(text);
        f.Label1.Caption(text);
        // Caption() returns the whole text even when the shown text is cut.
        EXPECT_EQ(f.Frame1.Caption(), text);
        EXPECT_EQ(f.Label1.Caption(), text);
        for (const auto& view : views) {
            const Shown s = view();
            if (text == long_name) {
                EXPECT_TRUE(s.text.startsWith("Accounting")) << s.text.toStdString();
                // U+2026 is the single-character ellipsis "…".
                EXPECT_TRUE(s.text.endsWith(QChar(0x2026))) << s.text.toStdString();
                EXPECT_EQ(s.tip.toStdString(), text);
            } else {
                EXPECT_EQ(s.text.toStdString(), text);
                EXPECT_TRUE(s.tip.isEmpty());
            }
        }
    }
    // A word too long for a wrapping label line is cut; the rest wraps.
    f.Label1.WordWrap(true);
    f.Label1.Move(-1, -1, 140, 60);
    f.Label1.Caption("alice\r\nDocument_with_a_very_long_name_without_blanks.pdf");
    // The shown text has a plain line feed where the caption has CR LF, while the tool tip keeps
    // the caption as given.
    EXPECT_TRUE(label->text().startsWith("alice\nDocument_with")) << label->text().toStdString();
    EXPECT_EQ(label->toolTip().toStdString(), "alice\r\nDocument_with_a_very_long_name_without_blanks.pdf");
    // A long text put into a combo box shows its start.
    f.Combo1.AddItem(long_name);
    f.Combo1.ListIndex(f.Combo1.ListCount() - 1);
    // A cursor at 0 keeps the start of the long item in view.
    EXPECT_EQ(combo->lineEdit()->cursorPosition(), 0);
    EXPECT_EQ(combo->toolTip().toStdString(), long_name);
    f.Unload();
}

// A text taller than its label shows the lines that fit, the last of them
// ending in "…", and the whole text as the tool tip; one just as tall as
// the label shows whole. A label lower than one line still shows that line.
TEST_F(FormsTest, TextsTallerThanTheirLabelShowTheLinesThatFitAndAnEllipsis) {
    Sample f;
    f.Move(0, 0, 400, 300);
    f.Frame1.Move(8, 8, 380, 280);
    f.Show();
    auto* label = static_cast<QLabel*>(uit::find_control(f.window(), "Label1"));
    const QFontMetrics fm = label->fontMetrics();
    // The pixel height of n lines of "Line" in the label's font at a width of 200, used to size
    // the label in whole lines.
    const auto lines_tall = [&](int n, int flags = 0) {
        return fm.boundingRect(QRect(0, 0, 200, 1000), Qt::AlignLeft | Qt::AlignTop | flags,
                               QString("Line\n").repeated(n - 1) + "Line").height();
    };
    const std::string four = "DPI: 300\r\nSize: 210:297\r\nOwner: alice\r\nNote: draft\r\n";
    const std::string sentence = "Accounting Department Colour Laser Printer on the Second Floor beside the Kitchen";
    struct Case {
        const char* what;
        bool wrap;
        std::string text;
        int height;
        // Whole cases compare the shown text with the CR LF text as given; cut cases are checked
        // by the loop below.
        QString shown;  // empty: cut, checked below
    } cases[] = {
        {"four lines in four", false, four, lines_tall(4), "DPI: 300\r\nSize: 210:297\r\nOwner: alice\r\nNote: draft\r\n"},
        {"four lines in one pixel less", false, four, lines_tall(4) - 1, ""},
        {"four lines in two", false, four, lines_tall(2), ""},
        {"a line in a label lower than it", false, "Name:", lines_tall(1) / 2, "Name:"},
        {"a wrapped sentence in two lines", true, sentence, lines_tall(2, Qt::TextWordWrap), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.Label1.WordWrap(c.wrap);
        f.Label1.Move(8, 24, 200, c.height);
        f.Label1.Caption(c.text);
        EXPECT_EQ(f.Label1.Caption(), c.text);
        const QString text = label->text();
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(text, c.shown);
            EXPECT_TRUE(label->toolTip().isEmpty());
            continue;
        }
        const int flags = Qt::AlignLeft | Qt::AlignTop | (c.wrap ? Qt::TextWordWrap : 0);
        // A cut text must fit the label's height when measured with the same flags.
        EXPECT_LE(fm.boundingRect(QRect(0, 0, 200, 1000), flags, text).height(), c.height) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
        // What is shown is the text's start.
        EXPECT_TRUE(QString::fromStdString(c.text).remove('\r').startsWith(text.chopped(1))) << text.toStdString();
        EXPECT_EQ(label->toolTip().toStdString(), c.text);
    }
    // Taller again, the whole text comes back without a tip.
    f.Label1.WordWrap(false);
    f.Label1.Caption(four);
    f.Label1.Move(8, 24, 200, lines_tall(2));
    // At two lines' height the text is cut, so the tip is there.
    EXPECT_FALSE(label->toolTip().isEmpty());
    f.Label1.Move(8, 24, 200, lines_tall(4));
    // Pending events are run before the check that the whole text is back and the tip is gone.
    ui::DoEvents();
    EXPECT_EQ(label->text().toStdString(), four);
    EXPECT_TRUE(label->toolTip().isEmpty());
    f.Unload();
}

}  // namespace
