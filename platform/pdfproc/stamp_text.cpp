// Text the Windows ANSI encoding cannot hold (Cyrillic, Greek, Arabic,
// Hebrew, ...): laid out as its readers read it and drawn by cairo in an
// installed font that has the characters, which cairo embeds as a subset
// with its character map, and taken into the document as a form XObject.
//
// Each paragraph takes its direction from its first letter that has one
// (right to left: set flush with the box's right edge). FriBidi resolves
// the directions of the runs of a line and puts them in the order a reader
// sees them; HarfBuzz shapes each run (joined letters, ligatures, marks).
// The glyphs carry their text in reading order, so the text layer gives it
// back as it was written.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fribidi.h>
#include <hb.h>

#include <algorithm>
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
// ascent and descent are those of the fonts that draw the text, so its
// lines stay inside the box.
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

using Face = std::shared_ptr<const gdi::FontFace>;

// For each character the face that draws it (the sans-serif face the
// platform matches for Arial, else a face that has the character) and its
// advance in thousandths of the size; and each face as HarfBuzz shapes
// with it.
class Faces {
public:
    Faces() {
        font_.face_name = "Arial";
        font_.weight = 400;
        primary_ = gdi::match_font(font_);
    }
    ~Faces() {
        for (auto& [face, font] : shapers_)
            if (font) hb_font_destroy(font);
    }
    Faces(const Faces&) = delete;
    Faces& operator=(const Faces&) = delete;

    const Face& primary() const { return primary_; }
    struct Glyph {
        Face face;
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
    static bool has(const gdi::FontFace& face, char32_t c) { return glyph_in(face, c) != 0; }

    // The face's font for HarfBuzz, its scale the face's units per em;
    // nullptr when its file cannot be read.
    hb_font_t* shaper(const Face& face) {
        auto it = shapers_.find(face.get());
        if (it != shapers_.end()) return it->second;
        hb_font_t* font = nullptr;
        if (hb_blob_t* blob = hb_blob_create_from_file_or_fail(face->file().c_str())) {
            hb_face_t* hb_face = hb_face_create(blob, index_of(*face));
            hb_blob_destroy(blob);
            if (hb_face_get_glyph_count(hb_face) > 0) {
                font = hb_font_create(hb_face);
                const int upem = static_cast<int>(hb_face_get_upem(hb_face));
                hb_font_set_scale(font, upem, upem);
            }
            hb_face_destroy(hb_face);
        }
        shapers_.emplace(face.get(), font);
        keep_.push_back(face);
        return font;
    }

private:
    static uint32_t glyph_in(const gdi::FontFace& face, char32_t c) {
        const uint32_t cps[1] = {static_cast<uint32_t>(c)};
        std::vector<uint32_t> out;
        face.glyphs(cps, out);
        return out.empty() ? 0 : out[0];
    }
    // Which face of its file (a collection holds several) the face is.
    static unsigned index_of(const gdi::FontFace& face) {
        cairo_matrix_t unit, identity;
        cairo_matrix_init_identity(&unit);
        cairo_matrix_init_identity(&identity);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_scaled_font_t* scaled = cairo_scaled_font_create(face.cairo_face(), &unit, &identity, options);
        cairo_font_options_destroy(options);
        unsigned index = 0;
        if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
            index = static_cast<unsigned>(ft->face_index & 0xFFFF);
            cairo_ft_scaled_font_unlock_face(scaled);
        }
        cairo_scaled_font_destroy(scaled);
        return index;
    }
    gdi::LogFont font_;
    Face primary_;
    std::map<char32_t, Glyph> glyphs_;
    std::map<const gdi::FontFace*, hb_font_t*> shapers_;
    std::vector<Face> keep_;
};

// A paragraph of the text and whether it reads from right to left.
struct Paragraph {
    std::u32string text;
    bool rtl = false;
};

FriBidiParType direction_of(std::u32string_view text) {
    if (text.empty()) return FRIBIDI_PAR_ON;
    std::vector<FriBidiCharType> types(text.size());
    fribidi_get_bidi_types(reinterpret_cast<const FriBidiChar*>(text.data()), static_cast<FriBidiStrIndex>(text.size()),
                           types.data());
    return fribidi_get_par_direction(types.data(), static_cast<FriBidiStrIndex>(types.size()));
}

// The paragraphs of the text, broken at CR, LF or CR LF as the wrapping
// breaks them; one without a letter of either direction reads as the one
// before it (the first one: left to right).
std::vector<Paragraph> paragraphs_of(std::u32string_view text) {
    std::vector<Paragraph> out;
    size_t start = 0;
    bool rtl = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != U'\r' && text[i] != U'\n') continue;
        Paragraph p;
        p.text = std::u32string(text.substr(start, i - start));
        const FriBidiParType d = direction_of(p.text);
        if (d == FRIBIDI_PAR_RTL) rtl = true;
        else if (d == FRIBIDI_PAR_LTR) rtl = false;
        p.rtl = rtl;
        out.push_back(std::move(p));
        if (i < text.size() && text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    return out;
}

// A run of a line: characters of one direction drawn by one face, shaped,
// with their glyphs placed from the run's left edge on the baseline and
// the clusters that tie them to the run's text.
struct Run {
    Face face;
    std::string text;  // in reading order
    bool rtl = false;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    double width = 0;
};

struct Line {
    std::vector<Run> runs;  // left to right, as a reader sees them
    double width = 0;
};

// The clusters of shaped glyphs for cairo: in reading order, each the
// bytes of the text and the glyphs that stand for them; one cluster for
// the whole run when HarfBuzz's clusters do not cover the text in order.
std::vector<cairo_text_cluster_t> clusters_of(const hb_glyph_info_t* info, unsigned count, size_t bytes, bool rtl) {
    std::vector<cairo_text_cluster_t> out;
    const auto at = [&](unsigned k) { return info[rtl ? count - 1 - k : k].cluster; };
    bool sound = count > 0 && at(0) == 0;
    for (unsigned k = 0; sound && k < count;) {
        const uint32_t cluster = at(k);
        int glyphs = 0;
        while (k < count && at(k) == cluster) {
            ++glyphs;
            ++k;
        }
        const uint32_t next = k < count ? at(k) : static_cast<uint32_t>(bytes);
        if (next <= cluster) sound = false;
        else out.push_back({static_cast<int>(next - cluster), glyphs});
    }
    if (!sound) out.assign(1, {static_cast<int>(bytes), static_cast<int>(count)});
    return out;
}

// Shapes the characters [from, to) of the line as one run.
Run shape(std::u32string_view line, size_t from, size_t to, bool rtl, const Face& face, double size, Faces& faces) {
    Run r;
    r.face = face;
    r.rtl = rtl;
    r.text = utf8(line.substr(from, to - from));
    hb_font_t* font = faces.shaper(face);
    const double upem = face->units_per_em > 0 ? face->units_per_em : 1000;
    if (!font) {
        // Without the font's tables: the characters one by one, as the
        // character map gives them.
        std::vector<uint32_t> cps(line.begin() + static_cast<long>(from), line.begin() + static_cast<long>(to));
        if (rtl) std::reverse(cps.begin(), cps.end());
        std::vector<uint32_t> ids;
        std::vector<double> advances;
        face->glyphs(cps, ids);
        face->advances(ids, advances);
        for (size_t i = 0; i < ids.size(); ++i) {
            r.glyphs.push_back({ids[i], r.width, 0});
            r.width += (i < advances.size() ? advances[i] : 0) * size / upem;
        }
        r.clusters.assign(1, {static_cast<int>(r.text.size()), static_cast<int>(ids.size())});
        return r;
    }
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, r.text.data(), static_cast<int>(r.text.size()), 0, static_cast<int>(r.text.size()));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    const double scale = size / upem;
    for (unsigned i = 0; i < count; ++i) {
        r.glyphs.push_back({info[i].codepoint, r.width + pos[i].x_offset * scale, -pos[i].y_offset * scale});
        r.width += pos[i].x_advance * scale;
    }
    r.clusters = clusters_of(info, count, r.text.size(), rtl);
    hb_buffer_destroy(buffer);
    return r;
}

// One line laid out: the directions of its characters resolved within a
// paragraph of the given direction, its runs in the order a reader sees
// them, each shaped.
Line lay_out(std::u32string_view line, bool rtl, double size, Faces& faces) {
    Line out;
    const auto n = static_cast<FriBidiStrIndex>(line.size());
    if (n == 0) return out;
    const auto* chars = reinterpret_cast<const FriBidiChar*>(line.data());
    std::vector<FriBidiCharType> types(line.size());
    std::vector<FriBidiBracketType> brackets(line.size());
    std::vector<FriBidiLevel> levels(line.size());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType base = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    std::vector<FriBidiStrIndex> map(line.size());
    for (FriBidiStrIndex i = 0; i < n; ++i) map[static_cast<size_t>(i)] = i;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0 ||
        fribidi_reorder_line(0, types.data(), n, 0, base, levels.data(), nullptr, map.data()) == 0) {
        // Nothing resolved: the line in the paragraph's direction.
        std::fill(levels.begin(), levels.end(), static_cast<FriBidiLevel>(rtl ? 1 : 0));
        for (FriBidiStrIndex i = 0; i < n; ++i) map[static_cast<size_t>(i)] = rtl ? n - 1 - i : i;
    }
    // The face of each character; a character without a direction of its
    // own (a blank, a sign, a mark) stays in the face of the one before it
    // when that face has it, so a word and its blanks are shaped together.
    std::vector<Face> face(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        face[i] = faces.of(line[i]).face;
        if (i > 0 && !FRIBIDI_IS_STRONG(types[i]) && face[i - 1] != face[i] && Faces::has(*face[i - 1], line[i]))
            face[i] = face[i - 1];
    }
    // Runs in visual order: logical neighbours of one level and one face.
    for (size_t v = 0; v < line.size();) {
        const auto first = static_cast<size_t>(map[v]);
        const FriBidiLevel level = levels[first];
        const bool backwards = FRIBIDI_LEVEL_IS_RTL(level);
        size_t lo = first, hi = first, w = v + 1;
        for (; w < line.size(); ++w) {
            const auto j = static_cast<size_t>(map[w]);
            const size_t expected = backwards ? lo - 1 : hi + 1;
            if ((backwards && lo == 0) || j != expected || levels[j] != level || face[j] != face[first]) break;
            (backwards ? lo : hi) = j;
        }
        Run r = shape(line, lo, hi + 1, backwards, face[first], size, faces);
        out.width += r.width;
        out.runs.push_back(std::move(r));
        v = w;
    }
    return out;
}

cairo_status_t to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

QPDFObjectHandle unicode_text_form(QPDF& pdf, double width, double height, std::string_view text, bool fit) {
    const auto cps = code_points(text);
    if (!cps) throw std::runtime_error("the text is no UTF-8");
    Faces faces;
    // The tallest of the faces that draw it.
    double ascent = faces.primary()->ascent / faces.primary()->units_per_em;
    double descent = faces.primary()->descent / faces.primary()->units_per_em;
    for (char32_t c : *cps) {
        const Face& f = faces.of(c).face;
        ascent = std::max(ascent, f->ascent / f->units_per_em);
        descent = std::max(descent, f->descent / f->units_per_em);
    }
    const auto units = [&](char32_t c) { return faces.of(c).units; };
    const double text_width = width > 2 * kPad ? width - 2 * kPad : width;
    const std::vector<Paragraph> paragraphs = paragraphs_of(*cps);
    // The lines of every paragraph at a size, each with its direction.
    std::vector<std::pair<std::u32string, bool>> lines;
    const auto wrap_at = [&](double size) {
        lines.clear();
        for (const Paragraph& p : paragraphs)
            for (auto& l : wrap_lines(p.text, size, text_width, units)) lines.emplace_back(std::move(l), p.rtl);
    };
    double size = 10;
    wrap_at(size);
    auto needed = [&](double sz, size_t n) {
        return sz * (ascent + descent + kLeading * static_cast<double>(n ? n - 1 : 0));
    };
    while (fit && size > 1 && needed(size, lines.size()) > height) {
        size -= 0.25;
        wrap_at(size);
    }

    // The box as a page of its own; cairo's PDF has y downwards from its top.
    std::string drawn;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(to_string, &drawn, width > 1 ? width : 1, height > 1 ? height : 1);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_options(cr, gdi::text_font_options());
    cairo_set_font_size(cr, size);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& [chars, rtl] = lines[i];
        const Line line = lay_out(chars, rtl, size, faces);
        double x = rtl ? kPad + text_width - line.width : kPad;
        const double y = size * ascent + static_cast<double>(i) * size * kLeading;
        for (const Run& run : line.runs) {
            std::vector<cairo_glyph_t> glyphs = run.glyphs;
            for (auto& g : glyphs) {
                g.x += x;
                g.y += y;
            }
            cairo_set_font_face(cr, run.face->cairo_face());
            cairo_set_font_size(cr, size);
            cairo_show_text_glyphs(cr, run.text.data(), static_cast<int>(run.text.size()), glyphs.data(),
                                   static_cast<int>(glyphs.size()), run.clusters.data(),
                                   static_cast<int>(run.clusters.size()),
                                   run.rtl ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
            x += run.width;
        }
    }
    const cairo_status_t drawing = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = drawing != CAIRO_STATUS_SUCCESS ? drawing : cairo_surface_status(surface);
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
