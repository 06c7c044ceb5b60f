// GDI for the suite: enhanced metafiles read, measured and played, picture
// objects for the windows, and a metafile writer for fixtures and demos.
//
//   emf.h         the record layout and the checked reader (EmfFile)
//   player.h      playing a metafile onto a cairo context
//   picture.h     picture objects (size in 0.01 mm, rendering to an image)
//   dib.h         device-independent bitmaps
//   fonts.h       logical fonts matched through fontconfig
//   emf_writer.h  writing metafiles
#pragma once

#include <string>
#include <string_view>

#include "platform/gdi/dib.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/emf_writer.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/picture.h"
#include "platform/gdi/player.h"

namespace platform::gdi {

// GetEnhMetaFileDescription for a metafile file (Windows path): the whole
// description, NULs included; "" when the file has none or is unreadable.
std::string GetEnhMetaFileDescription(std::string_view windows_path);

}  // namespace platform::gdi
