// The pictures of creator's picture buttons: an icon and the command's name
// drawn in, made once per process as PNG files in the temporary folder.
#pragma once

#include <string>

namespace button_pictures {

enum class Icon { Eye, Printer, Diskette, Envelope, Window, Tick };

// The Windows path of a picture `width` x `height` pixels with the icon at
// the left and `text` beside it; "" when it cannot be made.
std::string picture(Icon icon, const std::string& text, int width, int height);

}  // namespace button_pictures
