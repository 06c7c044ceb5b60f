// Every caption of every window of the suite has room in its control, in
// German and in English, at the fonts this machine has: measured with the
// fonts the controls draw with, not with the sizes the design assumed.
#include <QWidget>

#include <cctype>
#include <string>
#include <vector>

#include "tests/suite_windows.h"

namespace suite_windows {
namespace {

class CaptionsTest : public SuiteWindowsTest {};

// "settings dialog, tab 3" -> "settings-dialog-tab-3"
std::string file_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

TEST_F(CaptionsTest, EveryCaptionHasRoomInBothLanguages) {
    for (const char* language : {"0", "1"}) {
        set("language", language);
        for (const SuiteWindow& w : windows()) {
            if (!w.two_languages && std::string(language) == "1") continue;
            SCOPED_TRACE(w.name + (w.two_languages ? std::string(", language ") + language : ""));
            std::shared_ptr<ui::Form> form = open(w);
            if (!form) continue;
            for (const std::string& fault : uit::captions_without_room(form->window())) ADD_FAILURE() << fault;
            x_->screenshot("screen-" + file_name(w.name) + (w.two_languages ? std::string("-") + language : ""));
            close(form);
        }
    }
}

}  // namespace
}  // namespace suite_windows
