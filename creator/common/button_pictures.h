// The pictures of creator's picture buttons: an icon and the command's name
// drawn in.
#pragma once

#include <optional>
#include <string>

#include "platform/gdi/picture.h"
#include "platform/ui/controls.h"

namespace button_pictures {

enum class Icon { Eye, Printer, Diskette, Envelope, Window, Tick, Cross };

// A picture `width` x `height` pixels with the icon at the left and `text`
// beside it, on a transparent ground; nullopt when it cannot be drawn.
std::optional<platform::gdi::Image> picture(Icon icon, const std::string& text, int width, int height);

// Gives the button its picture, or `text` as its caption when the picture
// cannot be drawn.
void set_picture(platform::ui::CommandButton& button, Icon icon, const std::string& text, int width, int height);

}  // namespace button_pictures
