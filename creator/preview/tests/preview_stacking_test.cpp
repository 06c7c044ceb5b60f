// The preview that stays in front (`modal` 1) and the windows it opens, on
// a real X server with a window manager: each child window comes up in
// front of the preview, and the preview is in front again once it closes.
// The stacking order is read back from the window manager.
#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "creator/tests/preview_fixture.h"
#include "platform/ui/x_session.h"

namespace preview_tests {
namespace {

class PreviewStackingTest : public PreviewTest {
protected:
    void SetUp() override {
        x_ = std::make_unique<uit::XSession>();
        if (x_->missing()) GTEST_SKIP() << x_->reason();
        ASSERT_TRUE(x_->ok()) << x_->reason();
        x_->use_for_this_process();
        set_up_ = true;
        PreviewTest::SetUp();
    }
    void TearDown() override {
        if (set_up_) PreviewTest::TearDown();
    }

    // Where a window stands in the stacking order (bottom 0), -1 when not
    // managed.
    int place(QWidget* w) const {
        const uint64_t id = uit::x_window(w);
        const std::vector<uint64_t> order = x_->stacking();
        auto at = std::find(order.begin(), order.end(), id);
        return id == 0 || at == order.end() ? -1 : static_cast<int>(at - order.begin());
    }
    // The shown window of a form (another instance may be loaded, hidden).
    static QWidget* shown(const std::string& form) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName().toStdString() == form) return w;
        return nullptr;
    }
    // Runs `act` on the form's window once it is on the screen (the form
    // may still be loading when the posted action first runs).
    static void when_shown(const std::string& form, std::function<void(QWidget*)> act, int tries = 2000) {
        ui::post([form, act, tries] {
            if (QWidget* w = shown(form)) return act(w);
            if (tries > 0) return when_shown(form, act, tries - 1);
            ADD_FAILURE() << form << " was not shown";
        });
    }
    bool on_top(QWidget* w) const {
        const int at = place(w);
        return at >= 0 && at == static_cast<int>(x_->stacking().size()) - 1;
    }

    std::unique_ptr<uit::XSession> x_;
    bool set_up_ = false;
};

TEST_F(PreviewStackingTest, ChildWindowsComeInFrontOfTheTopmostPreview) {
    set("modal", "1");
    set("server", "mail.example.org");
    ASSERT_TRUE(platform::registry::shell_reg_write(kSettings + "port", "25", "REG_DWORD"));
    use_recording_engine();
    auto p = open_preview(print_job(1));
    // The command button and the form name of the window it opens.
    const std::pair<const char*, const char*> children[] = {
        {"settings", "settingsdialog"}, {"maile", "MailForm"}, {"speicher", "pathDialog"}, {"makecover", "letterh"}};
    show_modal(*p, [&] {
        QWidget* preview = p->window();
        ASSERT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview at its first show";
        for (const auto& [button, form] : children) {
            bool child_in_front = false;
            std::string seen;
            when_shown(form, [&](QWidget* child) {
                child_in_front = uit::wait_for([&] { return place(preview) >= 0 && place(child) > place(preview); });
                seen = "child at " + std::to_string(place(child)) + ", preview at " + std::to_string(place(preview)) +
                       "; preview " + x_->wm_state(uit::x_window(preview));
                uit::close_window(child);
            });
            uit::click(uit::find_control(preview, button));
            EXPECT_TRUE(child_in_front) << form << " opened behind the preview: " << seen;
            EXPECT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview after " << form;
            EXPECT_TRUE(p->TopMost()) << form;
        }
        p->Unload();
    });
}

}  // namespace
}  // namespace preview_tests
