/*
 * Shows message boxes and file dialogs, or answers them without a user. MsgBox and the file
 * dialogs first look for the process's answer hook and give it a DialogRecord describing the
 * dialog. Without a hook, on the offscreen platform or while modal windows are being closed, they
 * note the case and give the cancel answer or "". Otherwise MsgBox runs a QMessageBox made by
 * build_box and turns the clicked Qt button back into an answer through the pairs build_box
 * recorded. When a screenshot folder is set, a box the user never sees is still built and saved as
 * an image.
 */
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <cctype>
#include <utility>
#include <vector>

#include "platform/core/core.h"
#include "platform/ui/application.h"
#include "platform/ui/internal.h"

namespace platform::ui {

using detail::qs;
using detail::ss;

// Only the low three bits pick the button set, so icon and default bits are ignored: vbYesNo |
// vbQuestion = 36, and 36 & 7 = 4 gives vbNo. Set values 6 and 7 fall to vbOK.
int cancel_answer(int buttons) {
    switch (buttons & 7) {
        case vbOKCancel:
        case vbYesNoCancel:
        case vbRetryCancel: return vbCancel;
        case vbYesNo: return vbNo;
        case vbAbortRetryIgnore: return vbAbort;
        default: return vbOK;
    }
}

namespace {

// The answers of a box, in the order its buttons stand.
std::vector<int> answers_of(int buttons) {
    // The order matters: build_box adds the buttons in this order and picks the default button by
    // index into it.
    switch (buttons & 7) {
        case vbOKCancel: return {vbOK, vbCancel};
        case vbAbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
        case vbYesNoCancel: return {vbYes, vbNo, vbCancel};
        case vbYesNo: return {vbYes, vbNo};
        case vbRetryCancel: return {vbRetry, vbCancel};
        default: return {vbOK};
    }
}

// The Qt standard button only gives each button its role; build_box replaces its text afterwards.
QMessageBox::StandardButton standard_button(int answer) {
    switch (answer) {
        case vbCancel: return QMessageBox::Cancel;
        case vbAbort: return QMessageBox::Abort;
        case vbRetry: return QMessageBox::Retry;
        case vbIgnore: return QMessageBox::Ignore;
        case vbYes: return QMessageBox::Yes;
        case vbNo: return QMessageBox::No;
        default: return QMessageBox::Ok;
    }
}

}  // namespace

// Any other value, vbOK included, gets "OK", which has no "&" access key, just as Cancel has none.
std::string button_caption(int answer, Language language) {
    const bool german = language == Language::German;
    switch (answer) {
        case vbCancel: return german ? "Abbrechen" : "Cancel";
        case vbAbort: return german ? "&Abbrechen" : "&Abort";
        case vbRetry: return german ? "&Wiederholen" : "&Retry";
        case vbIgnore: return german ? "&Ignorieren" : "&Ignore";
        case vbYes: return german ? "&Ja" : "&Yes";
        case vbNo: return german ? "&Nein" : "&No";
        default: return "OK";
    }
}

namespace {

// An empty application name falls back to a fixed name, so a box never has an empty title.
std::string program_title() {
    std::string name = ss(QCoreApplication::applicationName());
    return name.empty() ? std::string("Nuvexa") : name;
}

// Builds the box; `map` gets each Qt button with its answer. The buttons
// are named by the layer, not by Qt (whose names would follow the host's
// locale, not the program's language).
void build_box(QMessageBox& box, const std::string& prompt, int buttons, const std::string& title,
               Language language, const std::string& apart, std::vector<std::pair<QAbstractButton*, int>>& map) {
    box.setWindowTitle(qs(title.empty() ? program_title() : title));
    box.setText(qs(prompt));
    if (!apart.empty()) {
        box.setInformativeText(qs(apart));
        // Another program's words are shown as they are, never read as markup.
        for (QLabel* l : box.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            l->setTextFormat(Qt::PlainText);
    }
    // Bits 0x70 hold the icon: vbExclamation | vbYesNo = 52, and 52 & 0x70 = 48 gives the warning
    // icon. Any other value leaves the box without an icon.
    switch (buttons & 0x70) {
        case vbCritical: box.setIcon(QMessageBox::Critical); break;
        case vbQuestion: box.setIcon(QMessageBox::Question); break;
        case vbExclamation: box.setIcon(QMessageBox::Warning); break;
        case vbInformation: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    std::vector<int> answers = answers_of(buttons);
    for (int a : answers) {
        QAbstractButton* b = box.addButton(standard_button(a));
        b->setText(qs(button_caption(a, language)));
        map.emplace_back(b, a);
    }
    // Button 3 is checked first. For example, vbYesNo | vbDefaultButton2 = 260 gives index 1, the
    // No button. An index past the last button, as with vbOKOnly | vbDefaultButton2, leaves Qt's
    // own default.
    size_t def = (buttons & vbDefaultButton3) ? 2 : (buttons & vbDefaultButton2) ? 1 : 0;
    if (def < map.size()) box.setDefaultButton(static_cast<QPushButton*>(map[def].first));
    // Esc presses the button whose answer is the cancel answer; for vbOKOnly this is OK itself.
    int esc = cancel_answer(buttons);
    for (auto& [b, a] : map)
        if (a == esc) box.setEscapeButton(b);
}

std::string file_stem_of(const std::string& s) {
    std::string out;
    // Each character other than a letter or digit becomes "-": "Save File" gives "save-file". An
    // empty result becomes "box".
    for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    return out.empty() ? std::string("box") : out;
}

// When screenshots are asked for, a box answered by the test is pictured too.
void picture_box(const std::string& prompt, int buttons, const std::string& title, Language language,
                 const std::string& apart) {
    // An empty folder means no screenshots were asked for.
    std::string folder = screenshot_folder();
    if (folder.empty()) return;
    QMessageBox box;
    std::vector<std::pair<QAbstractButton*, int>> map;
    build_box(box, prompt, buttons, title, language, apart, map);
    // The box is never shown, so its size is set here before it is pictured.
    box.adjustSize();
    save_screenshot(&box, folder + "/msgbox-" + file_stem_of(title.empty() ? program_title() : title) + ".png");
}

}  // namespace

int MsgBox(const std::string& prompt, int buttons, const std::string& title, Language language,
           const std::string& apart) {
    detail::ProcessState& ps = detail::process();
    if (ps.answer_hook) {
        AnswerHook hook = ps.answer_hook;
        picture_box(prompt, buttons, title, language, apart);
        DialogRecord r;
        r.kind = "MsgBox";
        r.prompt = prompt;
        r.title = title;
        r.buttons = buttons;
        r.detail = apart;
        r.language = language;
        DialogAnswer a = hook(r);
        // A button of 0 from the hook means it gave no answer, and the box then gives its cancel
        // answer.
        return a.button != 0 ? a.button : cancel_answer(buttons);
    }
    // Either case means nobody is there to answer the box.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || detail::close_modal_windows()) {
        picture_box(prompt, buttons, title, language, apart);
        detail::note("nobody answers: the message \"" + prompt + "\" gets its cancel answer");
        return cancel_answer(buttons);
    }
    QMessageBox box;
    std::vector<std::pair<QAbstractButton*, int>> map;
    build_box(box, prompt, buttons, title, language, apart, map);
    // Above the window that was active: a box behind a topmost window
    // would leave the program looking hung.
    detail::own_dialog(&box, detail::owner_for(&box));
    box.exec();
    // If the box is closed without any of the mapped buttons, none matches and the cancel answer
    // is returned.
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [b, a] : map)
        if (b == clicked) return a;
    return cancel_answer(buttons);
}

namespace {

std::string file_dialog(const FileDialog& d, bool save) {
    detail::ProcessState& ps = detail::process();
    if (ps.answer_hook) {
        AnswerHook hook = ps.answer_hook;
        DialogRecord r;
        r.kind = save ? "Save" : "Open";
        r.title = d.title;
        r.filter = d.filter;
        r.initial_dir = d.initial_dir;
        r.file_name = d.file_name;
        r.language = d.language;
        DialogAnswer a = hook(r);
        // With show set, the hook lets the real dialog run below; otherwise its file is the
        // answer, "" for cancel.
        if (!a.show) return a.file;
    } else if (QGuiApplication::platformName() == QLatin1String("offscreen") || detail::close_modal_windows()) {
        detail::note(std::string("nobody answers: the ") + (save ? "Save" : "Open") + " dialog is cancelled");
        return {};
    }
    return detail::run_machine_file_dialog(d, save);
}

}  // namespace

std::string ShowSave(const FileDialog& d) { return file_dialog(d, true); }
std::string ShowOpen(const FileDialog& d) { return file_dialog(d, false); }

}  // namespace platform::ui
