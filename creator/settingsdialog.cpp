/*
 * Numbers each settingsdialog as it is made and turns choose_tab and Show into log lines through
 * regi::write_log. Show also logs whether it runs on the process-wide instance from Default or on
 * one from New, with its useuser, action and per-user mode.
 */
#include "creator/settingsdialog.h"

#include <string>

#include "shared/common/regi.h"

namespace {

// Counts up from 1 across every instance, the shared one included, so log lines tell dialogs
// apart.
int next_instance = 1;

}  // namespace

settingsdialog::settingsdialog() : instance_(next_instance++) {}

settingsdialog& settingsdialog::Default() {
    static settingsdialog* shared = new settingsdialog();  // lives as long as the process
    return *shared;
}

std::shared_ptr<settingsdialog> settingsdialog::New() { return std::shared_ptr<settingsdialog>(new settingsdialog()); }

void settingsdialog::choose_tab(int32_t n) {
    regi::write_log("settingsdialog " + std::to_string(instance_) + ": choose_tab " + std::to_string(n));
}

void settingsdialog::Show(int modal) {
    regi::write_log("settingsdialog " + std::to_string(instance_) + (this == &Default() ? " (shared)" : " (new)") +
                    ": Show " + std::to_string(modal) + ", useuser " + (useuser ? "True" : "False") + ", action " +
                    std::to_string(action) + ", per-user mode " + (regi::per_user_mode() ? "True" : "False"));
}
