// The window layer: forms, controls, message boxes, file dialogs and the
// window functions, on Qt 6 Widgets.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/menu.h"
#include "platform/ui/window_api.h"
