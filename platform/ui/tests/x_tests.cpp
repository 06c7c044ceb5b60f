// The window layer on a real X server with a window manager (Xvfb and
// openbox): owners, the topmost band, what the window manager is offered,
// and keys. Everything is read back from the window manager and given by
// mouse and keys through the X server.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/machine_test.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/x_session.h"

namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;

// A window with two buttons; the first is the one Enter presses.
class Buttons : public ui::Form {
public:
    explicit Buttons(std::string caption, int left = 200, bool dialog_frame = false)
        : Form("Buttons"), caption_(std::move(caption)), left_(left), dialog_frame_(dialog_frame) {
        Command1.on_click = [this] { clicks.push_back("Command1"); };
        Command2.on_click = [this] { clicks.push_back("Command2"); };
    }
    std::vector<std::string> clicks;
    ui::CommandButton Command1{this, "Command1"};
    ui::CommandButton Command2{this, "Command2"};

protected:
    void design() override {
        Caption(caption_);
        Move(left_, 150, 320, 160);
        Command1.Caption("One");
        Command1.Move(20, 20, 120, 30);
        Command1.Default(true);
        Command2.Caption("Two");
        Command2.Move(160, 20, 120, 30);
        if (dialog_frame_) DialogFrame();
    }

private:
    std::string caption_;
    int left_;
    bool dialog_frame_;
};

class WindowManagerTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        x_ = &uit::process_session();
        if (x_->missing()) GTEST_SKIP() << x_->reason();
        ASSERT_TRUE(x_->ok()) << x_->reason();
        x_->use_for_this_process();
        MachineTest::SetUp();
        ui::ensure_application();
    }
    void TearDown() override {
        if (!x_ || x_->missing()) return;
        ui::DoEvents();
        MachineTest::TearDown();
    }

    // Where a window stands in the stacking order (bottom 0), -1 when the
    // window manager does not manage it (yet).
    int place(QWidget* w) const { return x_->place(w); }
    bool managed(QWidget* w) const { return place(w) >= 0; }
    bool above(QWidget* a, QWidget* b) const { return x_->above(a, b); }
    uint64_t owner_of(QWidget* w) const { return x_->transient_for(uit::x_window(w)); }
    static QWidget* shown_box() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (qobject_cast<QMessageBox*>(w) || w->objectName() == "nuvexa.FileDialog")) return w;
        return nullptr;
    }

    uit::XSession* x_ = nullptr;
};

// HWND_NOTOPMOST takes a window out of the topmost band; a window that was
// never in it stays where it is (the window above stays above).
TEST_F(WindowManagerTest, NotTopmostLeavesAWindowThatWasNeverTopmostInPlace) {
    Buttons below("Below");
    below.Show();
    ASSERT_TRUE(uit::wait_for([&] { return managed(below.window()) && below.window()->isActiveWindow(); }));
    QWidget other, probe;
    for (QWidget* w : {&other, &probe}) w->resize(300, 200);
    other.show();
    ASSERT_TRUE(uit::wait_for([&] { return above(&other, below.window()) && other.isActiveWindow(); }));
    ASSERT_TRUE(ui::SetWindowPos(below.hWnd(), ui::HWND_NOTOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE));
    // The window manager handles the program's requests in order: once a
    // window shown later is managed, a raise asked before has been done.
    probe.show();
    ASSERT_TRUE(uit::wait_for([&] { return managed(&probe); }));
    ui::DoEvents();
    EXPECT_TRUE(above(&other, below.window())) << "below at " << place(below.window()) << ", other at "
                                               << place(&other);
    EXPECT_FALSE(below.TopMost());
}

// A window shown while another of the program's windows is up is owned by
// the one named, else by the active one: transient for it, a dialog to the
// window manager, above it. A first window has no owner.
TEST_F(WindowManagerTest, AWindowShownWhileAnotherIsUpIsOwnedByIt) {
    Buttons first("First", 40), named("Named", 420), owned("Owned", 820);
    first.Show();
    ASSERT_TRUE(uit::wait_for([&] { return managed(first.window()); }));
    EXPECT_EQ(first.Owner(), 0u);
    EXPECT_EQ(owner_of(first.window()), 0u);
    EXPECT_NE(x_->property(uit::x_window(first.window()), "_NET_WM_WINDOW_TYPE").find("_NORMAL"), std::string::npos);

    owned.Show();
    ASSERT_TRUE(uit::wait_for([&] { return managed(owned.window()); }));
    EXPECT_EQ(owned.Owner(), first.hWnd());
    EXPECT_EQ(owner_of(owned.window()), uit::x_window(first.window()));
    EXPECT_NE(x_->property(uit::x_window(owned.window()), "_NET_WM_WINDOW_TYPE").find("_DIALOG"), std::string::npos);
    EXPECT_EQ(ui::GetWindowLong(owned.hWnd(), ui::GWL_HWNDPARENT), static_cast<intptr_t>(first.hWnd()));
    // Its owner clicked: it stays above.
    EXPECT_TRUE(x_->click(uit::find_control(first.window(), "Command2")));
    ASSERT_TRUE(uit::wait_for([&] { return first.window()->isActiveWindow(); }));
    EXPECT_FALSE(uit::wait_for([&] { return !above(owned.window(), first.window()); }, 2)) << "covered by its owner";

    // The owner taken from the shown window, then another one given: the
    // window manager learns each at once.
    named.Show(ui::vbModeless, first);
    ASSERT_TRUE(uit::wait_for([&] { return managed(named.window()); }));
    EXPECT_EQ(named.Owner(), first.hWnd());
    ui::SetWindowLong(owned.hWnd(), ui::GWL_HWNDPARENT, 0);
    EXPECT_EQ(owned.Owner(), 0u);
    EXPECT_TRUE(uit::wait_for([&] { return managed(owned.window()) && owner_of(owned.window()) == 0; }));
    ui::SetWindowLong(owned.hWnd(), ui::GWL_HWNDPARENT, named.hWnd());
    EXPECT_EQ(owned.Owner(), named.hWnd());
    EXPECT_TRUE(uit::wait_for([&] { return owner_of(owned.window()) == uit::x_window(named.window()); }));
    EXPECT_TRUE(uit::wait_for([&] { return above(owned.window(), named.window()); }));
    // A window it owns cannot own it.
    ui::SetWindowLong(named.hWnd(), ui::GWL_HWNDPARENT, owned.hWnd());
    EXPECT_EQ(named.Owner(), 0u);
}

// A message box and the file dialog are owned by the active window: above a
// topmost one, and a click on their button answers them.
TEST_F(WindowManagerTest, BoxesAboveATopmostWindowAnswerAClick) {
    Buttons top("Topmost");
    top.Show();
    ASSERT_TRUE(ui::SetWindowPos(top.hWnd(), ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE));
    ASSERT_TRUE(uit::wait_for([&] { return managed(top.window()) && top.window()->isActiveWindow(); }));
    struct Case {
        const char* what;
        const char* button;  // the object name of the button clicked ("" = the box's OK)
        std::function<bool()> open;  // shows the box; true for the answer of its button
    };
    const Case cases[] = {
        {"a message box", "",
         [] { return ui::MsgBox("Could not connect.", ui::vbOKCancel | ui::vbCritical, "Problems") == ui::vbOK; }},
        {"the file dialog", "cancel", [] { return ui::ShowSave(ui::FileDialog{}).empty(); }},
    };
    for (const Case& c : cases) {
        std::string seen = "not shown";
        ui::post([&] {
            QWidget* box = nullptr;
            if (!uit::wait_for([&] { return (box = shown_box()) && managed(box); })) return;
            const bool in_front = uit::wait_for([&] { return above(box, top.window()); });
            seen = "box at " + std::to_string(place(box)) + ", window at " + std::to_string(place(top.window()));
            EXPECT_TRUE(in_front) << c.what << ": " << seen;
            EXPECT_EQ(owner_of(box), uit::x_window(top.window())) << c.what;
            QWidget* button = *c.button ? box->findChild<QWidget*>(c.button)
                                        : static_cast<QWidget*>(qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok));
            EXPECT_TRUE(x_->click(button)) << c.what;
        });
        EXPECT_TRUE(c.open()) << c.what << " was not answered by the click: " << seen;
    }
    EXPECT_TRUE(top.TopMost());
}


// A box names its buttons in the language it is asked in, whatever the
// host's locale, and shows another program's words apart from its text,
// as they are; a click on a button gives its answer.
TEST_F(WindowManagerTest, ABoxNamesItsButtonsInItsLanguageAndShowsACauseApart) {
    struct Case {
        ui::Language language;
        int buttons;
        std::string detail;
        std::vector<std::string> names;  // the buttons' captions, sorted
        std::string clicked;             // the caption of the button clicked
        int answer;
    } cases[] = {
        {ui::Language::German, ui::vbYesNoCancel, "Error sending message. (2) <b>", {"&Ja", "&Nein", "Abbrechen"}, "&Nein",
         ui::vbNo},
        {ui::Language::German, ui::vbAbortRetryIgnore, "", {"&Abbrechen", "&Ignorieren", "&Wiederholen"}, "&Ignorieren",
         ui::vbIgnore},
        {ui::Language::English, ui::vbOKCancel, "", {"Cancel", "OK"}, "OK", ui::vbOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clicked);
        std::vector<std::string> names;
        std::string informative, shown_as;
        ui::post([&] {
            QMessageBox* box = nullptr;
            if (!uit::wait_for([&] { return (box = qobject_cast<QMessageBox*>(shown_box())) && managed(box); })) return;
            QAbstractButton* clicked = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                names.push_back(b->text().toStdString());
                if (names.back() == c.clicked) clicked = b;
            }
            std::sort(names.begin(), names.end());
            informative = box->informativeText().toStdString();
            if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
                shown_as = label->textFormat() == Qt::PlainText ? "plain" : "markup";
            if (c.language == ui::Language::German) x_->screenshot("screen-msgbox-german-" + std::to_string(c.buttons));
            EXPECT_TRUE(x_->click(clicked));
        });
        EXPECT_EQ(ui::MsgBox("Der Text der Meldung.", c.buttons | ui::vbExclamation, "Probe", c.language, c.detail), c.answer);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(informative, c.detail);
        if (!c.detail.empty()) EXPECT_EQ(shown_as, "plain");
    }
}

// A window without minimise and maximise boxes is offered neither to the
// window manager (the hints it reads, and the actions it allows as far as
// it follows them); minimised all the same, it comes back. A window with
// the boxes stays minimised.
TEST_F(WindowManagerTest, ADialogFrameIsOfferedNoMinimiseAndComesBackFromOne) {
    constexpr long kMinimise = 0x8, kMaximise = 0x10;
    for (bool frame : {true, false}) {
        Buttons w(frame ? "Dialog frame" : "Normal", 200, frame);
        w.Show();
        QWidget* window = w.window();
        uit::MinimisedOnce minimised_once;
        window->installEventFilter(&minimised_once);
        ASSERT_TRUE(uit::wait_for([&] { return managed(window) && window->isActiveWindow(); })) << frame;
        const uint64_t id = uit::x_window(window);
        const long functions = x_->motif_functions(id);
        const std::string actions = x_->property(id, "_NET_WM_ALLOWED_ACTIONS");
        if (frame) {
            EXPECT_NE(x_->property(id, "_NET_WM_WINDOW_TYPE").find("_DIALOG"), std::string::npos);
            EXPECT_GE(functions, 0) << "no functions asked for";
            EXPECT_EQ(functions & (kMinimise | kMaximise), 0) << std::hex << functions;
            EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
        }
        EXPECT_TRUE(x_->minimise(id));
        EXPECT_TRUE(uit::wait_for([&] { return minimised_once.seen; })) << frame;
        if (frame) {
            EXPECT_TRUE(uit::wait_for([&] { return !x_->minimised(id) && !(window->windowState() & Qt::WindowMinimized); }))
                << "left minimised";
            EXPECT_TRUE(window->isVisible());
        } else {
            EXPECT_TRUE(uit::wait_for([&] { return x_->minimised(id); }));
            ui::DoEvents();
            EXPECT_TRUE(x_->minimised(id));
        }
        window->removeEventFilter(&minimised_once);
        w.Unload();
    }
}

// Enter presses the button that has the focus (not the default one), as
// Space does; with no button focused Enter presses the default one.
TEST_F(WindowManagerTest, EnterPressesTheFocusedButton) {
    Buttons w("Keys");
    w.Show();
    ASSERT_TRUE(uit::wait_for([&] { return managed(w.window()) && w.window()->isActiveWindow(); }));
    struct Case {
        const char* focus;  // "" = a widget that is no button
        const char* key;
        const char* pressed;
    } cases[] = {{"Command2", "Return", "Command2"}, {"Command2", "KP_Enter", "Command2"},
                 {"Command1", "Return", "Command1"}, {"Command2", "space", "Command2"}};
    for (const Case& c : cases) {
        w.clicks.clear();
        QWidget* button = uit::find_control(w.window(), c.focus);
        ASSERT_TRUE(x_->tab_to(button)) << c.focus;
        EXPECT_TRUE(x_->key(c.key));
        EXPECT_TRUE(uit::wait_for([&] { return !w.clicks.empty(); })) << c.key << " on " << c.focus;
        ui::DoEvents();
        EXPECT_EQ(w.clicks, std::vector<std::string>{c.pressed}) << c.key << " on " << c.focus;
    }
}

}  // namespace
