// Picture objects: an enhanced metafile loaded from a file, sized by its
// frame (0.01 mm), rendered into an image for the preview windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/emf.h"
#include "platform/gdi/player.h"

namespace platform::gdi {

// An image in memory: 32-bit premultiplied ARGB pixels in native byte
// order (what cairo's ARGB32 and Qt's ARGB32_Premultiplied hold).
struct Image {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;

    // 0xAARRGGBB of one pixel (0 outside the image).
    uint32_t pixel(int x, int y) const;
    // Writes the image as a PNG file (host path); false on failure.
    bool write_png(const std::filesystem::path& host_path) const;
};

class Picture {
public:
    // LoadPicture: reads the metafile at a Windows path. False (and an
    // empty picture) when the file cannot be read or holds no metafile.
    bool load_file(std::string_view windows_path);
    // Loads metafile bytes (a spooled page with trailing records is fine).
    bool load_bytes(std::vector<uint8_t> bytes);
    void clear() { emf_.reset(); }
    bool empty() const { return !emf_; }

    // The picture's size in 0.01 mm: the header's frame (0 when empty).
    int32_t width() const;
    int32_t height() const;

    const EmfFile* metafile() const { return emf_.get(); }

    // Why the picture cannot be drawn as its metafile asks: "the metafile
    // is damaged: ..." when its records end before its end-of-file record
    // or are fewer than its header counts; "" otherwise.
    std::string damage() const;

    // The picture stretched onto an image of the given size, as an image
    // control shows it: on white, or on a transparent image (what the
    // picture does not draw lets what lies under the control show).
    // nullopt when empty or the size is not positive, and when the picture
    // cannot be drawn whole: its metafile is damaged, or playing it stopped
    // at a limit of the page's budget or left bitmaps out. `why` then says
    // so (damage(), or shortfall() of `stats`); a picture drawn short is
    // never handed out.
    std::optional<Image> render(int width, int height, PlayStats* stats = nullptr, bool transparent = false,
                                std::string* why = nullptr) const;

private:
    std::shared_ptr<const EmfFile> emf_;
};

}  // namespace platform::gdi
