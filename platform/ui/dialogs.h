// Message boxes and the common file dialog.
//
// Both are answered by the process's answer hook when one is installed
// (tests, see application.h); offscreen without one (nobody can answer) a
// message box gives its cancel answer and the file dialog "", noted on
// standard error. Shown, each is owned by the program's active window and
// stays above it.
#pragma once

#include <string>

namespace platform::ui {

// Buttons.
constexpr int vbOKOnly = 0, vbOKCancel = 1, vbAbortRetryIgnore = 2, vbYesNoCancel = 3, vbYesNo = 4,
              vbRetryCancel = 5;
// Icons.
constexpr int vbCritical = 16, vbQuestion = 32, vbExclamation = 48, vbInformation = 64;
// Default button.
constexpr int vbDefaultButton2 = 256, vbDefaultButton3 = 512;
// Answers.
constexpr int vbOK = 1, vbCancel = 2, vbAbort = 3, vbRetry = 4, vbIgnore = 5, vbYes = 6, vbNo = 7;

// The language of the texts the layer writes into a box or dialog itself
// (a message box's buttons, the file dialog's labels and messages), as a
// Windows of that display language writes them. A window of the program
// that speaks German gives German.
enum class Language { English, German };

// MsgBox: shows `prompt` with the buttons and icon of `buttons`, the
// buttons named in `language`; the answer 1..7. An empty title is the
// program's name. `detail`, when not empty, stands apart below the prompt:
// what another program said (a cause, in its own words and language).
int MsgBox(const std::string& prompt, int buttons = vbOKOnly, const std::string& title = "",
           Language language = Language::English, const std::string& detail = "");
// The caption of the button of an answer (vbOK ... vbNo) in a language, as
// a box shows it ("&" before the letter that presses it).
std::string button_caption(int answer, Language language);

// The answer a box with these buttons gives when nobody can answer:
// Cancel, else No, else OK.
int cancel_answer(int buttons);

// The common dialog's Save and Open dialogs over Windows paths.
struct FileDialog {
    std::string title;        // "" = "Save As" / "Open"
    std::string filter;       // "Text|*.ext|Other|*.a;*.b|"
    int filter_index = 1;     // the filter shown first (1-based)
    std::string initial_dir;  // Windows folder ("" = the current directory)
    std::string file_name;    // proposed file name or path
    std::string default_ext;  // added to a name typed without extension
    bool overwrite_prompt = true;
    Language language = Language::English;  // of the dialog's own texts
};

// The chosen Windows path, "" when cancelled.
std::string ShowSave(const FileDialog& d);
std::string ShowOpen(const FileDialog& d);

}  // namespace platform::ui
