// A page's picture shown in a window (the preview, the letterhead manager):
// drawn whole, or not shown at all with the window saying why.
#pragma once

#include <string>

#include "platform/gdi/picture.h"
#include "platform/ui/controls.h"

namespace page_picture {

// Shows `picture` drawn to the size of `box`, on white or (`transparent`)
// letting what lies under the box show where it draws nothing. A picture
// that cannot be drawn whole (its metafile is damaged, or playing it
// stopped at a limit of the page's budget) is not shown: the box is
// cleared, the debug log names `what` and the cause, and the result is the
// text that tells the user, in the window's language (English when
// `english`). "" when the picture was shown, or is empty.
std::string show(platform::ui::PictureBox& box, const platform::gdi::Picture& picture, bool transparent, bool english,
                 const std::string& what);

// The text for a page that cannot be shown whole: `why` as the picture
// gave it (English), `stats` what its play said (empty for a damaged
// metafile, which is not played).
std::string not_whole_text(const std::string& why, const platform::gdi::PlayStats& stats, bool english);

}  // namespace page_picture
