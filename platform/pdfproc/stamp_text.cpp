// Text the Windows ANSI encoding cannot hold (Cyrillic, Greek, Arabic,
// Hebrew, ...): laid out as its readers read it and drawn by cairo in an
// installed font that has the characters, which cairo embeds as a subset
// with its character map, and taken into the document as a form XObject.
//
// Each paragraph takes its direction from its first letter that has one
// (right to left: set flush with the box's right edge). FriBidi resolves
// the directions of the runs of a line and puts them in the order a reader
// sees them; HarfBuzz shapes each run (joined letters, ligatures, marks).
// The glyphs stand from the left, each with the text it was shaped from,
// right-to-left runs turned around as a reader turns them back, so the text
// layer gives the text as it was written. cairo draws with a FreeType face
// of its own whose character map is hidden from it: it takes each glyph's
// text from what the glyph is shown for (a ligature's letters), not from
// the character the font's map puts on the glyph (a presentation form).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/gdi/fonts.h"
#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

// The text box's leading (see Document::draw_text_box); the ascent and
// descent are those of the fonts that draw the text, so its lines stay
// inside the box.
constexpr double kLeading = 1.15;

using Face = std::shared_ptr<const gdi::FontFace>;

// The FreeType faces opened here share one library, which is not safe to
// use from two threads at once.
std::mutex g_freetype;
FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return library;
}

// A font file read as it is, but for the tag of its character map table
// in the face's table directory, which reads as a tag nothing knows: cairo
// then finds no character for a glyph and takes the text the glyph is
// shown for (else it takes the character the map gives the glyph, and a
// ligature's letters would go into the document as one presentation form
// where a reader takes them in the order they stand on the line).
struct HiddenMap {
    FT_StreamRec stream{};
    int fd = -1;
    std::vector<unsigned long> tags;  // where the tag "cmap" stands in the file
};

unsigned long read_hidden(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    // A count of 0 asks for a seek: 0 when the offset is inside the file.
    if (count == 0) return offset <= stream->size ? 0 : 1;
    const auto* h = static_cast<const HiddenMap*>(stream->descriptor.pointer);
    const ssize_t n = ::pread(h->fd, buffer, count, static_cast<off_t>(offset));
    if (n <= 0) return 0;
    const auto end = offset + static_cast<unsigned long>(n);
    for (const unsigned long at : h->tags)
        for (unsigned long k = 0; k < 4; ++k)
            if (at + k >= offset && at + k < end) buffer[at + k - offset] = static_cast<unsigned char>("xmap"[k]);
    return static_cast<unsigned long>(n);
}

void close_hidden(FT_Stream stream) {
    auto* h = static_cast<HiddenMap*>(stream->descriptor.pointer);
    ::close(h->fd);
    delete h;
}

uint32_t big_endian(const unsigned char* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Face `index` of the font file with its character map hidden; nullptr
// when the file is no TrueType or OpenType font (or collection of them)
// with a character map, or cannot be read.
FT_Face open_without_map(const std::string& file, unsigned index) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto h = std::make_unique<HiddenMap>();
    h->fd = fd;
    struct stat st{};
    unsigned char b[16];
    const auto read_at = [&](uint64_t at, size_t n) { return ::pread(fd, b, n, static_cast<off_t>(at)) == ssize_t(n); };
    // The face's table directory: at the start, or where a collection's
    // header says.
    uint64_t directory = 0;
    bool sound = ::fstat(fd, &st) == 0 && read_at(0, 12);
    if (sound && std::memcmp(b, "ttcf", 4) == 0) {
        sound = index < big_endian(b + 8) && read_at(12 + 4 * uint64_t(index), 4);
        if (sound) directory = big_endian(b);
    }
    if (sound && read_at(directory, 12)) {
        const unsigned tables = (unsigned(b[4]) << 8) | b[5];
        for (unsigned i = 0; i < tables && read_at(directory + 12 + 16 * uint64_t(i), 4); ++i)
            if (std::memcmp(b, "cmap", 4) == 0) h->tags.push_back(static_cast<unsigned long>(directory + 12 + 16 * i));
    }
    if (h->tags.empty()) {
        ::close(fd);
        return nullptr;
    }
    h->stream.size = static_cast<unsigned long>(st.st_size);
    h->stream.descriptor.pointer = h.get();
    h->stream.read = read_hidden;
    h->stream.close = close_hidden;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &h.release()->stream;
    FT_Face face = nullptr;
    // FreeType closes the stream when the face goes, or when it cannot be
    // opened.
    std::lock_guard<std::mutex> lock(g_freetype);
    const FT_Library library = freetype();
    if (!library) {
        close_hidden(args.stream);
        return nullptr;
    }
    if (FT_Open_Face(library, &args, static_cast<FT_Long>(index), &face) != 0) return nullptr;
    // Nor a map FreeType makes up from the glyphs' names.
    face->charmap = nullptr;
    return face;
}

const cairo_user_data_key_t kFreeTypeFace{};
void close_face(void* face) {
    std::lock_guard<std::mutex> lock(g_freetype);
    FT_Done_Face(static_cast<FT_Face>(face));
}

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
        for (auto& [face, drawing] : drawing_) cairo_font_face_destroy(drawing);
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

    // The face as cairo draws with it here: the face's file opened anew
    // with its character map hidden, so that cairo takes each glyph's text
    // from the text it is shown for; the face itself when that cannot be
    // done.
    cairo_font_face_t* drawing(const Face& face) {
        auto it = drawing_.find(face.get());
        if (it != drawing_.end()) return it->second;
        FT_Face ft = open_without_map(face->file(), index_of(*face));
        cairo_font_face_t* drawn = nullptr;
        if (ft) {
            drawn = cairo_ft_font_face_create_for_ft_face(ft, 0);
            if (cairo_font_face_set_user_data(drawn, &kFreeTypeFace, ft, close_face) != CAIRO_STATUS_SUCCESS) {
                cairo_font_face_destroy(drawn);
                close_face(ft);
                drawn = nullptr;
            }
        }
        if (!drawn) drawn = cairo_font_face_reference(face->cairo_face());
        drawing_.emplace(face.get(), drawn);
        keep_.push_back(face);
        return drawn;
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
    std::map<const gdi::FontFace*, cairo_font_face_t*> drawing_;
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
    // The run's text in the order of its glyphs, from the left: as written,
    // or, for a right-to-left run, turned around (see clusters_of).
    std::string text;
    bool rtl = false;
    std::vector<cairo_glyph_t> glyphs;  // from the left
    std::vector<cairo_text_cluster_t> clusters;
    double width = 0;
};

struct Line {
    std::vector<Run> runs;  // left to right, as a reader sees them
    double width = 0;
};

// The text of UTF-8 `s` from its last character to its first.
std::string backwards(std::string_view s) {
    std::string out;
    for (size_t end = s.size(); end > 0;) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        out.append(s.substr(start, end - start));
        end = start;
    }
    return out;
}

// The clusters of shaped glyphs for cairo, in the order the glyphs stand
// from the left, and the text they stand for in that order (the glyphs'
// text in the document). A reader takes a line's glyphs from the left and
// turns a right-to-left run around to read it, each glyph's characters
// with it; so a right-to-left run's text is written from its last
// character to its first, and a ligature's letters (lam-alef) come back in
// the order they are written, not as the presentation form the font maps
// to the glyph. One cluster for the whole run when HarfBuzz's clusters do
// not cover the text in order.
std::vector<cairo_text_cluster_t> clusters_of(const hb_glyph_info_t* info, unsigned count, std::string& text,
                                              bool rtl) {
    // Neighbouring glyphs of one cluster, from the left: where its text
    // starts and how many glyphs it has.
    std::vector<std::pair<uint32_t, int>> groups;
    for (unsigned k = 0; k < count;) {
        const uint32_t cluster = info[k].cluster;
        int glyphs = 0;
        for (; k < count && info[k].cluster == cluster; ++k) ++glyphs;
        groups.emplace_back(cluster, glyphs);
    }
    // In reading order the starts rise from 0 within the text.
    const auto reading = [&](size_t i) -> const std::pair<uint32_t, int>& {
        return groups[rtl ? groups.size() - 1 - i : i];
    };
    bool sound = !groups.empty() && reading(0).first == 0;
    for (size_t i = 1; sound && i < groups.size(); ++i)
        sound = reading(i).first > reading(i - 1).first && reading(i).first < text.size();
    if (!sound) {
        if (rtl) text = backwards(text);
        return {{static_cast<int>(text.size()), static_cast<int>(count)}};
    }
    if (!rtl) {
        std::vector<cairo_text_cluster_t> out;
        for (size_t i = 0; i < groups.size(); ++i) {
            const size_t end = i + 1 < groups.size() ? groups[i + 1].first : text.size();
            out.push_back({static_cast<int>(end - groups[i].first), groups[i].second});
        }
        return out;
    }
    // Right to left: the groups from the left are the clusters from the
    // last; the text turned around has each cluster's characters turned
    // around in the same place.
    std::vector<cairo_text_cluster_t> out;
    for (size_t g = 0; g < groups.size(); ++g) {
        const size_t end = g == 0 ? text.size() : groups[g - 1].first;
        out.push_back({static_cast<int>(end - groups[g].first), groups[g].second});
    }
    text = backwards(text);
    return out;
}

// Shapes the characters [from, to) of the line as one run.
Run shape(std::u32string_view line, size_t from, size_t to, bool rtl, const Face& face, double size, Faces& faces) {
    Run r;
    r.face = face;
    r.rtl = rtl;
    r.text = platform::core::to_utf8(line.substr(from, to - from));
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
        if (rtl) r.text = backwards(r.text);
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
    r.clusters = clusters_of(info, count, r.text, rtl);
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

TextForm unicode_text_form(QPDF& pdf, double width, double height, std::string_view text, bool fit) {
    // What is no text to show, bytes that are no UTF-8 and noncharacters
    // (cairo refuses a text holding one), is drawn as the replacement
    // character, the rest as it is.
    std::u32string chars = platform::core::code_points_or(text, U'\uFFFD');
    std::replace_if(chars.begin(), chars.end(), platform::core::noncharacter, U'\uFFFD');
    Faces faces;
    // The tallest of the faces that draw it.
    double ascent = faces.primary()->ascent / faces.primary()->units_per_em;
    double descent = faces.primary()->descent / faces.primary()->units_per_em;
    for (char32_t c : chars) {
        const Face& f = faces.of(c).face;
        ascent = std::max(ascent, f->ascent / f->units_per_em);
        descent = std::max(descent, f->descent / f->units_per_em);
    }
    const auto units = [&](char32_t c) { return faces.of(c).units; };
    const double pad = text_box_padding(width);
    const double text_width = width > 2 * pad ? width - 2 * pad : width;
    const std::vector<Paragraph> paragraphs = paragraphs_of(chars);
    // The lines of every paragraph at a size, each with its direction.
    std::vector<std::pair<std::u32string, bool>> lines;
    const auto wrap_at = [&](double size) {
        lines.clear();
        for (const Paragraph& p : paragraphs)
            for (auto& l : wrap_lines(p.text, size, text_width, units)) lines.emplace_back(std::move(l), p.rtl);
    };
    const auto fitting = fitting_size(fit, height, [&](double sz) {
        wrap_at(sz);
        return sz * (ascent + descent + kLeading * static_cast<double>(lines.empty() ? 0 : lines.size() - 1));
    });
    if (!fitting) throw std::runtime_error("the text does not fit the box");
    const double size = *fitting;
    wrap_at(size);
    // Type smaller than a point, or a box smaller than one, is drawn
    // magnified (its type at a point at least) and scaled down where the
    // form is placed.
    double magnified = 1;
    if (size < 1) magnified = 1 / size;
    if (std::min(width, height) * magnified < 1) magnified = 1 / std::min(width, height);

    // The box as a page of its own; cairo's PDF has y downwards from its top.
    std::string drawn;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        to_string, &drawn, magnified == 1 && width < 1 ? 1 : width * magnified,
        magnified == 1 && height < 1 ? 1 : height * magnified);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, magnified, magnified);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_options(cr, gdi::text_font_options());
    cairo_set_font_size(cr, size);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& [chars, rtl] = lines[i];
        const Line line = lay_out(chars, rtl, size, faces);
        double x = rtl ? pad + text_width - line.width : pad;
        const double y = size * ascent + static_cast<double>(i) * size * kLeading;
        for (const Run& run : line.runs) {
            std::vector<cairo_glyph_t> glyphs = run.glyphs;
            for (auto& g : glyphs) {
                g.x += x;
                g.y += y;
            }
            cairo_set_font_face(cr, faces.drawing(run.face));
            cairo_set_font_size(cr, size);
            cairo_show_text_glyphs(cr, run.text.data(), static_cast<int>(run.text.size()), glyphs.data(),
                                   static_cast<int>(glyphs.size()), run.clusters.data(),
                                   static_cast<int>(run.clusters.size()), cairo_text_cluster_flags_t(0));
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
    return {pdf.copyForeignObject(form), magnified};
}

}  // namespace platform::pdfproc::detail
