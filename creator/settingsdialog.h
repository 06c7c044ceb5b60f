// Stand-in of creator's settings dialog until the dialog itself is built:
// the members the other windows use (`useuser`, `action`, `choose_tab`,
// a modal show), each written to the debug log, and no window.
#pragma once

#include <cstdint>
#include <memory>

class settingsdialog {
public:
    // The shared instance (made on first use) and new ones.
    static settingsdialog& Default();
    static std::shared_ptr<settingsdialog> New();

    bool useuser = false;
    int32_t action = 0;
    // Logs "settingsdialog: choose_tab <n>".
    void choose_tab(int32_t n);
    // Logs the instance, `useuser`, `action` and the per-user mode of the
    // process at the moment the dialog would be shown; shows nothing.
    void Show(int modal = 0);

private:
    settingsdialog();
    int instance_;
};
