/*
 * Gives the windows test fixture its machine and its table of every suite window. SetUp builds on
 * the on-screen letterhead fixture: it registers the certificate library, marks the printer
 * installed and prints a job that later entries open. windows() lists each window with the lambda
 * that opens it. Tests pass each entry to open(), which shows it and waits until the window
 * manager shows and activates it, then call close(). TearDown unloads whatever is still loaded
 * before the base fixture goes.
 */
#include "tests/suite_windows.h"

#include <QWidget>

#include "creator/mainwin/tamsorel.h"
#include "creator/preview/MailForm.h"
#include "creator/preview/pathDialog.h"
#include "creator/settings/settingsdialog.h"
#include "dovrel/pmonsettings.h"
#include "folvane/pdialog.h"
#include "monitor/FAbout.h"
#include "monitor/FPrinter.h"
#include "monitor/FPrinters.h"
#include "monitor/pdfDialog.h"
#include "nuvexapdf/frmPrivKey.h"
#include "services/servotane/frmServiceControl.h"

namespace suite_windows {

using preview_tests::kPrinter;

void SuiteWindowsTest::SetUp() {
    OnScreen::SetUp();
    // The base SetUp may have stopped early; going on without its display and printer would only
    // add failures.
    if (!set_up_ || HasFatalFailure()) return;
    register_libraries({"capicom.dll"});
    set("pinstalled", kPrinter);  // the monitor finds its printer installed
    // The preview and manager windows open this job, so a zero id stops the test here.
    job_ = print_job(2);
    ASSERT_NE(job_, 0u);
}

void SuiteWindowsTest::TearDown() {
    if (!set_up_) return;
    // Unloading every loaded form first keeps the base teardown from meeting windows that are
    // still open.
    for (ui::Form* f : ui::Form::loaded_forms()) f->Unload();
    ui::Form::ReleaseDefault<settingsdialog>();
    ui::Form::ReleaseDefault<MailForm>();
    // Runs the pending events so that the unloads and releases finish before the display is torn
    // down.
    ui::DoEvents();
    OnScreen::TearDown();
}

namespace {

// Shows the form and returns it through the base pointer, so each table entry's lambda gives one
// return type.
template <class F>
std::shared_ptr<ui::Form> shown(std::shared_ptr<F> f) {
    f->Show();
    return f;
}

std::shared_ptr<ui::Form> settings_on_tab(int tab) {
    auto d = ui::Form::New<settingsdialog>();
    // Tab 0 leaves the dialog's own starting tab, which is the "without a chosen tab" entry.
    if (tab) d->choose_tab(tab);
    return shown(d);
}

}  // namespace

std::vector<SuiteWindow> SuiteWindowsTest::windows() {
    std::vector<SuiteWindow> out = {
        {"main window", false, {}, [](SuiteWindowsTest&) { return shown(ui::Form::New<tamsorel>()); }},
        {"job preview",
         true,
         {"viewit", "drucke", "speicher", "maile", "makecover", "settings", "okbut", "papers"},
         [](SuiteWindowsTest& t) { return shown(t.open_preview(t.job_)); }},
        {"save-as dialog", true, {"OKButton", "pdfpath", "browse"},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<pathDialog>()); }},
        {"mail composer", true, {"from", "mto", "subject", "body", "OKButton"},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<MailForm>()); }},
        {"letterhead manager", true, {},
         [](SuiteWindowsTest& t) { return std::shared_ptr<ui::Form>(t.open_manager(t.job_)); }},
        {"settings dialog without a chosen tab", true, {}, [](SuiteWindowsTest&) { return settings_on_tab(0); }},
    };
    // Appends tabs 1 to 6 after the two-language entries, so the one-language windows always come
    // last.
    for (int tab = 1; tab <= 6; ++tab)
        out.push_back({"settings dialog, tab " + std::to_string(tab), true, {},
                       [tab](SuiteWindowsTest&) { return settings_on_tab(tab); }});
    const std::vector<SuiteWindow> one_language = {
        {"printer monitor", false, {}, [](SuiteWindowsTest&) { return shown(ui::Form::New<FPrinters>()); }},
        {"printer monitor's job list", false, {},
         [](SuiteWindowsTest&) {
             auto w = ui::Form::New<FPrinter>();
             // Names the printer SetUp marked installed, so the job list has a printer to show.
             w->DeviceName(kPrinter);
             return shown(w);
         }},
        {"printer monitor's about box", false, {}, [](SuiteWindowsTest&) { return shown(ui::Form::New<FAbout>()); }},
        {"printer monitor's PDF options", false, {},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<pdfDialog>()); }},
        {"printer settings (dovrel)",
         false,
         {"pcombo", "Combo1", "CanPrint", "CanCopy", "CanChange", "CanAddNotes", "CanFillFields", "CanCopyAccess",
          "CanAssemble", "CanPrintFull", "pdfversion", "hardcopyenabled", "ps", "fp", "sl", "AutoRotateCenter"},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<pmonsettings>()); }},
        {"service control (servotane)", false, {},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<frmServiceControl>()); }},
        {"certificate window", false, {},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<nuvexapdf::frmPrivKey>()); }},
        {"the engine's Create PDF", false, {},
         [](SuiteWindowsTest&) { return shown(ui::Form::New<folvane::pdialog>()); }},
    };
    out.insert(out.end(), one_language.begin(), one_language.end());
    return out;
}

std::shared_ptr<ui::Form> SuiteWindowsTest::open(const SuiteWindow& w) {
    std::shared_ptr<ui::Form> form = w.open(*this);
    // A missing or unloaded form has no window to wait for and fails at once.
    QWidget* window = form && form->Loaded() ? form->window() : nullptr;
    // The window counts as shown once x_ can place it (a result of 0 or more) and it is also the
    // active window.
    if (!window || !uit::wait_for([&] { return x_->place(window) >= 0 && window->isActiveWindow(); })) {
        ADD_FAILURE() << w.name << " was not shown and active";
        // Unloads what opened, so a failing window does not stay up behind the next ones.
        if (form) form->Unload();
        return nullptr;
    }
    return form;
}

void SuiteWindowsTest::close(const std::shared_ptr<ui::Form>& form) {
    if (form) form->Unload();
    // Also unloads anything the window opened itself, such as its dialogs, so the next window
    // starts alone.
    for (ui::Form* f : ui::Form::loaded_forms()) f->Unload();
    ui::Form::ReleaseDefault<settingsdialog>();
    ui::DoEvents();
}

}  // namespace suite_windows
