// The preview that stays in front (`modal` 1) and the windows it opens, on
// a real X server with a window manager: each child window and each message
// comes up in front of the preview and answers a click, and the preview is
// in front again once it closes. The stacking order and the windows'
// properties are read back from the window manager; clicks and keys go
// through the X server.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <fstream>

#include "creator/letterhead/letterh.h"
#include "creator/tests/preview_fixture.h"
#include "platform/core/core.h"
#include "platform/system/command.h"
#include "platform/ui/x_fixture.h"

namespace preview_tests {
namespace {

namespace sys = platform::system;

class PreviewStackingTest : public uit::OnScreen<PreviewTest> {
protected:
    void TearDown() override {
        // Pollers still waiting end now.
        polling_ = false;
        if (set_up_) uit::wait_for([] { return false; }, 1);
        OnScreen::TearDown();
    }

    // Where a window stands in the stacking order (bottom 0), -1 when not
    // managed.
    int place(QWidget* w) const { return x_->place(w); }
    bool above(QWidget* a, QWidget* b) const { return x_->above(a, b); }
    // The shown window of a form (another instance may be loaded, hidden).
    static QWidget* shown(const std::string& form) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName().toStdString() == form) return w;
        return nullptr;
    }
    // The shown message box whose text holds `text`.
    static QMessageBox* shown_box(const std::string& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->isVisible() && box->text().toStdString().find(text) != std::string::npos)
                return box;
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
    // Runs `act` on the window `find` gives once the window manager manages
    // it, looking every 25 ms (modal windows let timers run) for a minute
    // at least; a window that must come fails the test when it does not.
    void when(std::function<QWidget*()> find, std::function<void(QWidget*)> act, bool must_come = true,
              int tries = 2400) {
        QTimer::singleShot(25, qApp, [this, find, act, must_come, tries] {
            if (!polling_) return;
            if (QWidget* w = find(); w && place(w) >= 0) return act(w);
            if (tries > 0) return when(find, act, must_come, tries - 1);
            if (must_come) ADD_FAILURE() << "a window was not shown";
        });
    }
    bool on_top(QWidget* w) const {
        const int at = place(w);
        return at >= 0 && at == static_cast<int>(x_->stacking().size()) - 1;
    }
    // What keeps a window from being in front of the preview and owned by
    // it; "" when it is.
    std::string in_front_fault(QWidget* w, QWidget* preview) const {
        if (!uit::wait_for([&] { return above(w, preview); }))
            return "at " + std::to_string(place(w)) + ", the preview at " + std::to_string(place(preview)) +
                   "; preview " + x_->wm_state(uit::x_window(preview));
        if (x_->transient_for(uit::x_window(w)) != uit::x_window(preview)) return "not owned by the preview";
        return "";
    }
    // What keeps a window from offering no minimise: "" when it asks for
    // none (the dialog type, Motif functions without minimise and
    // maximise), offers no maximise, and comes back from a minimise.
    std::string minimise_fault(QWidget* w) const {
        const uint64_t id = uit::x_window(w);
        if (x_->property(id, "_NET_WM_WINDOW_TYPE").find("_DIALOG") == std::string::npos) return "not a dialog";
        const long functions = x_->motif_functions(id);
        if (functions < 0) return "no Motif functions: " + x_->property(id, "_MOTIF_WM_HINTS");
        if (functions & (0x1 | 0x8 | 0x10)) return "minimise or maximise asked for: " + x_->property(id, "_MOTIF_WM_HINTS");
        if (x_->property(id, "_NET_WM_ALLOWED_ACTIONS").find("MAXIMIZE") != std::string::npos) return "maximise offered";
        // The window manager minimises a window it has shown and focused.
        if (!uit::wait_for([&] { return w->isActiveWindow(); })) return "never active";
        uit::MinimisedOnce seen;
        w->installEventFilter(&seen);
        const bool asked = x_->minimise(id);
        const bool minimised = asked && uit::wait_for([&] { return seen.seen; });
        const bool back = minimised && uit::wait_for([&] { return !x_->minimised(id) && !(w->windowState() & Qt::WindowMinimized); });
        w->removeEventFilter(&seen);
        if (!asked) return "xdotool failed";
        if (!minimised) return "never minimised";
        if (!back) return "left minimised";
        return "";
    }

    // A click through the X server on a window's button, which must close
    // the window; one it does not close is closed with its close box, so
    // the test goes on. What went wrong, "" when nothing did.
    std::string click_to_close(QWidget* window, QWidget* button) const {
        QPointer<QWidget> w = window;
        if (!x_->click(button)) return " (not clicked)";
        if (uit::wait_for([&] { return !w || !w->isVisible(); })) return "";
        if (w) uit::close_window(w);
        return " (the click did not answer it)";
    }

    bool polling_ = true;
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
            std::string fault = "not shown";
            when_shown(form, [&](QWidget* child) {
                fault = in_front_fault(child, preview);
                uit::close_window(child);
            });
            uit::click(uit::find_control(preview, button));
            EXPECT_EQ(fault, "") << form << " opened behind the preview or unowned";
            EXPECT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview after " << form;
            EXPECT_TRUE(p->TopMost()) << form;
        }
        p->Unload();
    });
}

// With `modal` 1 the certificate window and the messages of its commands
// come up above the preview, owned by it, and answer a click: signing is on
// with no certificate chosen (Preview PDF), the SMTP server cannot be
// reached (Mail PDF, the composer's OK pressed with Enter), the folder to
// save in is missing (Save PDF, pressed with Enter).
TEST_F(PreviewStackingTest, TheCertificateWindowAndItsMessagesComeAboveTheTopmostPreview) {
    set("modal", "1");
    set("sign", "1");
    set("server", "127.0.0.1");
    set("port", "1");  // nothing listens there
    set("email", "desk@example.org");
    set("to", "boss@example.org");
    register_libraries({"cdo.dll", "capicom.dll", "nuvexapdf.dll"});
    use_real_engine();
    sys::RecordingRunner runner;
    sys::ScopedRunner scoped(runner);
    auto p = open_preview(print_job(1));
    show_modal(*p, [&] {
        QWidget* preview = p->window();
        ASSERT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview at its first show";
        // Once `find` gives a window: is it in front, owned; then a click on
        // the button `button` gives.
        auto answer = [&](const std::string& picture, std::function<QWidget*()> find,
                          std::function<QWidget*(QWidget*)> button, std::string& fault) {
            when(find, [=, &fault](QWidget* w) {
                fault = in_front_fault(w, preview);
                x_->screenshot(picture);
                fault += click_to_close(w, button(w));
            });
        };
        auto box_ok = [](QWidget* box) -> QWidget* { return qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok); };

        // Preview PDF: the conversion asks for a certificate (once for each
        // signature it measures or makes); "Disable" each time.
        std::string certificate_fault = "not shown";
        int certificate_windows = 0;
        std::function<void()> disable = [&] {
            when([&]() -> QWidget* { return runner.requests().empty() ? shown("frmPrivKey") : nullptr; },
                 [&](QWidget* w) {
                     const std::string fault = in_front_fault(w, preview);
                     if (certificate_windows++ == 0 || !fault.empty()) certificate_fault = fault;
                     if (certificate_windows == 1) x_->screenshot("screen-preview-private-key-info");
                     certificate_fault += click_to_close(w, uit::find_control(w, "Command1"));
                     disable();
                 },
                 certificate_windows == 0);
        };
        disable();
        ASSERT_TRUE(x_->click(uit::find_control(preview, "viewit")));
        EXPECT_TRUE(uit::wait_for([&] { return !runner.requests().empty(); }, 120));
        EXPECT_GE(certificate_windows, 1);
        EXPECT_EQ(certificate_fault, "") << "Private Key Info";
        EXPECT_TRUE(p->jobdone()) << "viewed once the certificate window closed";

        // Mail PDF: the composer's OK by Enter, then the message.
        std::string composer_fault = "not shown", smtp_fault = "not shown";
        when([] { return shown("MailForm"); },
             [&](QWidget* composer) {
                 composer_fault = in_front_fault(composer, preview);
                 QWidget* ok = uit::find_control(composer, "OKButton");
                 if (!x_->tab_to(ok) || !x_->key("Return")) composer_fault = "no Enter";
                 QPointer<QWidget> shown_composer = composer;
                 if (!uit::wait_for([&] { return !shown_composer || !shown_composer->isVisible(); })) {
                     composer_fault += " (Enter did not press OK)";
                     if (shown_composer) uit::close_window(shown_composer);
                 }
             });
        answer("screen-preview-smtp-problems", [] { return shown_box("Keine Verbindung zum SMTP-Server"); }, box_ok,
               smtp_fault);
        QWidget* maile = uit::find_control(preview, "maile");
        ASSERT_TRUE(x_->click(maile));
        EXPECT_TRUE(uit::wait_for([&] { return smtp_fault != "not shown" && maile->isEnabled(); }, 120));
        EXPECT_EQ(composer_fault, "");
        EXPECT_EQ(smtp_fault, "") << "SMTP Problems";

        // Save PDF to a missing folder, the button pressed with Enter: the
        // message in the preview's language (German here).
        std::string path_fault = "not shown", save_fault = "not shown";
        when([] { return shown("pathDialog"); },
             [&](QWidget* dialog) {
                 path_fault = in_front_fault(dialog, preview);
                 // The path typed into its box, as a person does.
                 QWidget* box = uit::find_control(dialog, "pdfpath");
                 if (!x_->click(box) || !x_->key("ctrl+a") || !x_->type("C:\\Missing\\Report.pdf"))
                     path_fault += " (not typed)";
                 path_fault += click_to_close(dialog, uit::find_control(dialog, "OKButton"));
             });
        answer("screen-preview-not-saved", [] { return shown_box("konnte nicht als"); }, box_ok, save_fault);
        QWidget* speicher = uit::find_control(preview, "speicher");
        ASSERT_TRUE(x_->tab_to(speicher));
        ASSERT_TRUE(x_->key("Return"));
        EXPECT_TRUE(uit::wait_for([&] { return save_fault != "not shown" && speicher->isEnabled(); }, 120));
        EXPECT_EQ(path_fault, "");
        EXPECT_EQ(save_fault, "") << "could not be saved";

        EXPECT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview at the end";
        p->Unload();
    });
}

// Simple MAPI chosen and on the machine, but the mail program finds no
// program to compose mail in (as xdg-email does on a desktop without one: a
// line on its standard error, exit code 3). A click on Mail PDF brings a box
// above the preview saying so; a click on its Yes opens the composer, above
// the preview too; the choice of MAPI is off.
TEST_F(PreviewStackingTest, AMailNoMailProgramTakesIsToldAboveThePreviewAndTheComposerOffered) {
    set("modal", "1");
    set("server", "127.0.0.1");
    set("port", "1");
    register_libraries({"nuvexa_mapi.dll"});
    ASSERT_TRUE(platform::registry::shell_reg_write("HKCU\\SOFTWARE\\Nuvexa\\pdf\\MAPI", "1", "REG_DWORD"));
    ASSERT_TRUE(files::WriteProfileString("MAIL", "MAPI", "1"));
    const std::string program = (machine_folder() / "no-mail-program").string();
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo \"xdg-email: no method available for opening 'mailto:'\" >&2\n"
                              "exit 3\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    platform::core::set_machine_setting("mail_client", program);
    use_recording_engine();
    auto p = open_preview(print_job(1));
    show_modal(*p, [&] {
        QWidget* preview = p->window();
        ASSERT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview at its first show";
        std::string box_fault = "not shown", composer_fault = "not shown";
        when([] { return shown_box("Kein E-Mail-Programm hat die Mail übernommen"); },
             [&](QWidget* shown_box) {
                 auto* box = qobject_cast<QMessageBox*>(shown_box);
                 box_fault = in_front_fault(box, preview);
                 x_->screenshot("screen-preview-no-mail-program");
                 // German throughout, its buttons too; the mail program's
                 // own words stand apart from the sentence.
                 if (box->button(QMessageBox::Yes)->text() != "&Ja" || box->button(QMessageBox::No)->text() != "&Nein")
                     box_fault += " (buttons " + box->button(QMessageBox::Yes)->text().toStdString() + ", " +
                                  box->button(QMessageBox::No)->text().toStdString() + ")";
                 if (box->text().contains("Error") || !box->informativeText().contains("Error sending message. (2)"))
                     box_fault += " (the cause: \"" + box->informativeText().toStdString() + "\")";
                 box_fault += click_to_close(box, box->button(QMessageBox::Yes));
             });
        when([] { return shown("MailForm"); },
             [&](QWidget* composer) {
                 composer_fault = in_front_fault(composer, preview);
                 x_->screenshot("screen-preview-composer-offered");
                 uit::close_window(composer);
             });
        QWidget* maile = uit::find_control(preview, "maile");
        ASSERT_TRUE(x_->click(maile));
        EXPECT_TRUE(uit::wait_for([&] { return composer_fault != "not shown" && maile->isEnabled(); }, 120));
        EXPECT_EQ(box_fault, "") << "the box";
        EXPECT_EQ(composer_fault, "") << "the composer";
        EXPECT_EQ(regi::reg_read("HKCU\\SOFTWARE\\Nuvexa\\pdf\\MAPI"), "0");
        EXPECT_TRUE(uit::wait_for([&] { return on_top(preview); })) << "the preview at the end";
        p->Unload();
    });
}

// Neither the preview nor the letterhead manager offers minimise or
// maximise to the window manager, and one minimised all the same comes back.
TEST_F(PreviewStackingTest, ThePreviewAndTheLetterheadManagerOfferNoMinimise) {
    use_recording_engine();
    auto p = open_preview(print_job(1));
    show_modal(*p, [&] {
        QWidget* preview = p->window();
        ASSERT_TRUE(uit::wait_for([&] { return place(preview) >= 0; }));
        EXPECT_EQ(minimise_fault(preview), "") << "the preview";
        p->Unload();
    });
    auto manager = ui::Form::New<letterh>();
    manager->Show();
    ASSERT_TRUE(uit::wait_for([&] { return place(manager->window()) >= 0; }));
    EXPECT_EQ(minimise_fault(manager->window()), "") << "the letterhead manager";
    manager->Unload();
}

}  // namespace
}  // namespace preview_tests
