// The certificate chooser's window "Choose Digital Certificate": never
// shown; loading it opens the signing component's certificate window
// through nuvexapdf.edit's choose_certificate and unloads it again, which
// ends the program.
#pragma once

#include "platform/com/com.h"
#include "platform/ui/ui.h"

namespace selcarvo {

class Selcarvo : public platform::ui::Form {
public:
    Selcarvo();

protected:
    void design() override;
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;
    void Form_Terminate() override;

private:
    platform::com::ObjectRef editor_;
};

// The program: loads the window and returns when it is gone.
int run();

}  // namespace selcarvo
