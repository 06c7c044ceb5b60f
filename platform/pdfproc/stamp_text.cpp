// Text the Windows ANSI encoding cannot hold (Cyrillic, Greek, ...): drawn
// by cairo in an installed font that has the characters, which cairo
// embeds as a subset with its character map, and taken into the document
// as a form XObject.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/gdi/fonts.h"
#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

// The text box's padding and leading (see Document::draw_text_box); the
// ascent and descent are the font's own, so its lines stay inside the box.
constexpr double kPad = 1, kLeading = 1.15;

std::string utf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// For each character the face that draws it (the sans-serif face the
// platform matches for Arial, else a face that has the character) and its
// advance in thousandths of the size.
class Faces {
public:
    Faces() {
        font_.face_name = "Arial";
        font_.weight = 400;
        primary_ = gdi::match_font(font_);
    }
    // The matched face's ascent and descent, in sizes.
    double ascent() const { return primary_->ascent / primary_->units_per_em; }
    double descent() const { return primary_->descent / primary_->units_per_em; }
    struct Glyph {
        std::shared_ptr<const gdi::FontFace> face;
        double units = 0;
    };
    const Glyph& of(char32_t c) {
        auto it = glyphs_.find(c);
        if (it != glyphs_.end()) return it->second;
        Glyph g{primary_, 0};
        uint32_t glyph = glyph_in(*primary_, c);
        if (glyph == 0) {
            if (auto other = gdi::fallback_font(font_, c)) {
                if (const uint32_t there = glyph_in(*other, c)) {
                    g.face = other;
                    glyph = there;
                }
            }
        }
        std::vector<double> advance;
        const uint32_t glyphs[1] = {glyph};
        g.face->advances(glyphs, advance);
        if (!advance.empty() && g.face->units_per_em > 0) g.units = advance[0] * 1000 / g.face->units_per_em;
        return glyphs_.emplace(c, g).first->second;
    }

private:
    static uint32_t glyph_in(const gdi::FontFace& face, char32_t c) {
        const uint32_t cps[1] = {static_cast<uint32_t>(c)};
        std::vector<uint32_t> out;
        face.glyphs(cps, out);
        return out.empty() ? 0 : out[0];
    }
    gdi::LogFont font_;
    std::shared_ptr<const gdi::FontFace> primary_;
    std::map<char32_t, Glyph> glyphs_;
};

cairo_status_t to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

QPDFObjectHandle unicode_text_form(QPDF& pdf, double width, double height, std::string_view text, bool fit) {
    const auto cps = code_points(text);
    if (!cps) throw std::runtime_error("the text is no UTF-8");
    Faces faces;
    const double ascent = faces.ascent(), descent = faces.descent();
    const auto units = [&](char32_t c) { return faces.of(c).units; };
    const double text_width = width > 2 * kPad ? width - 2 * kPad : width;
    double size = 10;
    auto lines = wrap_lines(*cps, size, text_width, units);
    auto needed = [&](double sz, size_t n) {
        return sz * (ascent + descent + kLeading * static_cast<double>(n ? n - 1 : 0));
    };
    while (fit && size > 1 && needed(size, lines.size()) > height) {
        size -= 0.25;
        lines = wrap_lines(*cps, size, text_width, units);
    }

    // The box as a page of its own; cairo's PDF has y downwards from its top.
    std::string drawn;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(to_string, &drawn, width > 1 ? width : 1, height > 1 ? height : 1);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_options(cr, gdi::text_font_options());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::u32string& line = lines[i];
        double x = kPad;
        const double y = size * ascent + static_cast<double>(i) * size * kLeading;
        // Runs of characters drawn by one face.
        for (size_t from = 0; from < line.size();) {
            const auto face = faces.of(line[from]).face;
            size_t to = from;
            double advance = 0;
            while (to < line.size() && faces.of(line[to]).face == face) advance += faces.of(line[to++]).units;
            cairo_set_font_face(cr, face->cairo_face());
            cairo_set_font_size(cr, size);
            cairo_move_to(cr, x, y);
            cairo_show_text(cr, utf8(std::u32string_view(line).substr(from, to - from)).c_str());
            x += advance * size / 1000;
            from = to;
        }
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("the text cannot be drawn");

    // Its page as a form XObject of the document, copied whole at once.
    auto* buffer = new Buffer(drawn.size());
    std::memcpy(buffer->getBuffer(), drawn.data(), drawn.size());
    QPDF stamp;
    stamp.setSuppressWarnings(true);
    stamp.processInputSource(std::make_shared<BufferInputSource>("stamp text", buffer, true));
    stamp.setImmediateCopyFrom(true);
    auto pages = QPDFPageDocumentHelper(stamp).getAllPages();
    if (pages.size() != 1) throw std::runtime_error("the text was not drawn");
    QPDFObjectHandle form = pages[0].getFormXObjectForPage();
    return pdf.copyForeignObject(form);
}

}  // namespace platform::pdfproc::detail
