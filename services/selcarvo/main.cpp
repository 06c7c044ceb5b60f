// Selcarvo: opens the certificate window of the signing component and ends
// when it is closed.
#include "platform/ui/ui.h"
#include "services/selcarvo/Selcarvo.h"

int main(int argc, char** argv) {
    platform::ui::ensure_window_application();
    return selcarvo::run();
}
