/*
 * Builds a button picture as an enhanced metafile in memory and turns it into pixels. picture sets
 * up a writer whose device units are 96-dpi pixels, draw_icon draws the chosen icon into a square
 * at the left, and the text is then written beside it. The finished metafile is loaded into a
 * Picture and rendered at the requested size. set_picture hands those pixels to a button and falls
 * back to a plain text caption when drawing or handing over fails.
 */
#include "creator/common/button_pictures.h"

#include "platform/gdi/emf_writer.h"

namespace button_pictures {

namespace gdi = platform::gdi;

namespace {

// One picture pixel is one device unit of a 96-dpi metafile.
constexpr int kDpi = 96;

// The metafile's frame is given in hundredths of a millimetre: 96 pixels give 2540 and 48 pixels
// give 48*2540/96 = 1270, with integer division truncating any remainder.
int32_t himetric(int pixels) { return pixels * 2540 / kDpi; }

// Creates and selects a solid pen (2 units wide unless told otherwise) and a solid brush; every
// outline and fill drawn after it uses them until the next call.
void pen_and_brush(gdi::EmfWriter& w, uint32_t pen, uint32_t brush, int width = 2) {
    w.select_object(w.create_pen(gdi::PS_SOLID, width, pen));
    w.select_object(w.create_brush(gdi::BS_SOLID, brush));
}

// The icon in the square (x, y, s).
void draw_icon(gdi::EmfWriter& w, Icon icon, int x, int y, int s) {
    // Every shape is placed by fractions of s with integer division: with s = 36, s/4 is 9, s*3/8
    // is 13 and s*3/4 is 27.
    const uint32_t ink = gdi::RGB(40, 60, 110);
    switch (icon) {
        case Icon::Eye:
            pen_and_brush(w, ink, gdi::RGB(255, 255, 255));
            w.ellipse({x, y + s / 4, x + s, y + s * 3 / 4});
            pen_and_brush(w, ink, gdi::RGB(60, 110, 190));
            w.ellipse({x + s * 3 / 8, y + s * 3 / 8, x + s * 5 / 8, y + s * 5 / 8});
            break;
        case Icon::Printer:
            pen_and_brush(w, ink, gdi::RGB(255, 255, 255));
            w.rectangle({x + s / 4, y + s / 8, x + s * 3 / 4, y + s / 2});
            pen_and_brush(w, ink, gdi::RGB(150, 160, 180));
            w.rectangle({x, y + s * 3 / 8, x + s, y + s * 3 / 4});
            pen_and_brush(w, ink, gdi::RGB(255, 255, 255));
            w.rectangle({x + s / 4, y + s * 5 / 8, x + s * 3 / 4, y + s * 7 / 8});
            break;
        case Icon::Diskette:
            pen_and_brush(w, ink, gdi::RGB(60, 90, 160));
            w.rectangle({x + s / 8, y + s / 8, x + s * 7 / 8, y + s * 7 / 8});
            pen_and_brush(w, ink, gdi::RGB(220, 220, 220));
            w.rectangle({x + s / 4, y + s / 8, x + s * 3 / 4, y + s * 3 / 8});
            pen_and_brush(w, ink, gdi::RGB(255, 255, 255));
            w.rectangle({x + s / 4, y + s / 2, x + s * 3 / 4, y + s * 7 / 8});
            break;
        case Icon::Envelope:
            pen_and_brush(w, ink, gdi::RGB(250, 240, 200));
            w.rectangle({x, y + s / 4, x + s, y + s * 3 / 4});
            w.polyline({{x, y + s / 4}, {x + s / 2, y + s / 2}, {x + s, y + s / 4}});
            break;
        case Icon::Window:
            pen_and_brush(w, ink, gdi::RGB(255, 255, 255), 1);
            w.rectangle({x + 1, y + s / 8, x + s - 1, y + s * 7 / 8});
            pen_and_brush(w, ink, gdi::RGB(60, 90, 160), 1);
            w.rectangle({x + 1, y + s / 8, x + s - 1, y + s * 3 / 8});
            break;
        case Icon::Tick:
            // Tick and Cross select only a pen, since their polylines draw lines and fill nothing.
            w.select_object(w.create_pen(gdi::PS_SOLID, 3, gdi::RGB(30, 150, 40)));
            w.polyline({{x + s / 8, y + s / 2}, {x + s * 3 / 8, y + s * 3 / 4}, {x + s * 7 / 8, y + s / 4}});
            break;
        case Icon::Cross:
            w.select_object(w.create_pen(gdi::PS_SOLID, 3, gdi::RGB(200, 30, 30)));
            w.polyline({{x + s / 4, y + s / 4}, {x + s * 3 / 4, y + s * 3 / 4}});
            w.polyline({{x + s * 3 / 4, y + s / 4}, {x + s / 4, y + s * 3 / 4}});
            break;
    }
}

}  // namespace

std::optional<gdi::Image> picture(Icon icon, const std::string& text, int width, int height) {
    // A side of 8 pixels or less leaves no room for the 4-pixel margins around the icon, so no
    // picture is made.
    if (width <= 8 || height <= 8) return std::nullopt;
    gdi::EmfWriter w(himetric(width), himetric(height), kDpi);
    // The icon's side is the height less 8, at most 36: a height of 30 gives s = 22 placed at y =
    // 4, a height of 60 gives s = 36 at y = 12.
    const int s = height - 8 < 36 ? height - 8 : 36;
    draw_icon(w, icon, 6, (height - s) / 2, s);
    gdi::LogFont lf;
    // A negative LOGFONT height asks for the character height itself: pictures taller than 40 get
    // 16 in bold, others 12.
    lf.height = -(height > 40 ? 16 : 12);
    lf.weight = height > 40 ? gdi::FW_BOLD : gdi::FW_NORMAL;
    lf.face_name = "DejaVu Sans";
    w.select_object(w.create_font(lf));
    w.set_bk_mode(1);  // transparent
    w.set_text_color(gdi::RGB(20, 20, 20));
    // The text starts 10 pixels right of the icon, which begins at x = 6; lf.height is negative,
    // so a height of 30 puts the text at (30 - 12) / 2 - 2 = 7.
    w.text_out(s + 16, (height + lf.height) / 2 - 2, text);
    gdi::Picture p;
    // finish closes the metafile; bytes the Picture cannot load give nullopt, so set_picture falls
    // back to the caption.
    if (!p.load_bytes(w.finish())) return std::nullopt;
    return p.render(width, height, nullptr, true);
}

void set_picture(platform::ui::CommandButton& button, Icon icon, const std::string& text, int width, int height) {
    const auto img = picture(icon, text, width, height);
    // Either failure, drawing or handing the pixels to the button, leaves the text as the caption,
    // so the button never ends up without a label.
    if (!img || !button.SetPicturePixels(img->width, img->height, img->stride, img->pixels.data())) {
        button.Caption(text);
        return;
    }
    // The picture already carries the text, so the caption is cleared to keep it from showing
    // twice.
    button.Caption("");
}

}  // namespace button_pictures
