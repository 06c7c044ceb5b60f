/*
 * Loads a window that stays minimized and out of the taskbar. Form_Load creates nuvexapdf.edit
 * and, if that works, calls its choose_certificate. The form then unloads itself in every case,
 * and both unload paths drop the object.
 */
#include "services/selcarvo/Selcarvo.h"

namespace selcarvo {

namespace com = platform::com;
namespace ui = platform::ui;

Selcarvo::Selcarvo() : Form("Selcarvo") {}

void Selcarvo::design() {
    Caption("Choose Digital Certificate");
    Move(-1, -1, 240, 80);
    FixedSize(true);
    WindowState(1);  // minimized
    ShowInTaskbar(false);
}

void Selcarvo::Form_Load() {
    // A signing component that cannot be created: nothing is shown.
    com::HRESULT hr = 0;
    editor_ = com::create_object("nuvexapdf.edit", &hr);
    if (editor_) editor_.call("choose_certificate");
    // Reached whether or not the object was created, so a missing component only means nothing is
    // shown.
    Unload();
}

void Selcarvo::Form_Unload(int&) { editor_.reset(); }

void Selcarvo::Form_Terminate() { editor_.reset(); }

// Returns 0 on every path.
int run() {
    auto window = ui::Form::New<Selcarvo>();
    window->Load();
    if (window->Loaded()) ui::run();
    return 0;
}

}  // namespace selcarvo
