// A program that asks everything the window layer can ask; run without a
// display it must answer for itself and end. With the argument "window" it
// starts as a program whose purpose is its window.
#include <cstdio>
#include <cstring>

#include "platform/ui/ui.h"

namespace ui = platform::ui;

namespace {
class Modal : public ui::Form {
public:
    Modal() : Form("Modal") {}
    ui::Label Label1{this, "Label1"};

protected:
    void design() override { Caption("Modal"); }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "window") == 0) ui::ensure_window_application();
    std::printf("msgbox %d\n", ui::MsgBox("Continue?", ui::vbYesNoCancel | ui::vbQuestion));
    std::printf("yesno %d\n", ui::MsgBox("Sure?", ui::vbYesNo));
    std::printf("ok %d\n", ui::MsgBox("Done."));
    std::printf("save [%s]\n", ui::ShowSave(ui::FileDialog{}).c_str());
    Modal m;
    m.Show(ui::vbModal);
    std::printf("modal loaded %d\n", m.Loaded() ? 1 : 0);
    std::printf("no display %d\n", ui::no_display() ? 1 : 0);
    return 0;
}
