// Text records: characters decoded, glyphs found (with per-character
// fallback fonts), placed by alignment and spacing arrays, drawn as text.
#include "platform/core/utf8.h"
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

namespace {

struct Run {
    std::shared_ptr<const FontFace> face;
    std::vector<cairo_glyph_t> glyphs;
    std::string utf8;
    std::vector<cairo_text_cluster_t> clusters;
};

// A character cairo accepts in its text (no surrogates or non-characters).
bool valid_char(uint32_t c) {
    return c < 0x110000 && (c & 0xFFFFF800) != 0xD800 && (c < 0xFDD0 || c > 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
}

}  // namespace

// The character set 8-bit text in the selected font is decoded in. A symbol
// font's bytes are its codes, whatever set its logical font names: no code
// page may turn them into other characters first.
uint8_t Player::text_charset() const {
    const FontObj* f = font();
    if (!f) return ANSI_CHARSET;
    if (f->face && (f->face->symbol || f->symbols != SymbolSet::None)) return SYMBOL_CHARSET;
    return f->lf.charset;
}

// EMRTEXT at `off`; `wide` for UTF-16 text.
Outcome Player::read_emrtext(const RecordView& r, uint64_t off, bool wide, TextItem& t) {
    t.x = r.i32(off);
    t.y = r.i32(off + 4);
    const uint32_t n = r.u32(off + 8), off_string = r.u32(off + 12);
    t.options = r.u32(off + 16);
    uint64_t off_dx_field = off + 36;
    if (!(t.options & ETO_NO_RECT)) {
        t.has_rect = true;
        t.rect = r.rect(off + 20);
    } else {
        off_dx_field = off + 20;
    }
    const uint32_t off_dx = r.u32(off_dx_field);
    if (!r.ok()) return Outcome::Malformed;
    const uint64_t unit_size = wide ? 2 : 1;
    if (n > r.size() || !r.has(off_string, uint64_t(n) * unit_size)) return Outcome::Malformed;
    const bool pdy = (t.options & ETO_PDY) != 0;
    std::vector<double> raw_dx, raw_dy;
    if (off_dx && n) {
        const uint64_t per = pdy ? 8 : 4;
        if (!r.has(off_dx, uint64_t(n) * per)) return Outcome::Malformed;
        for (uint32_t i = 0; i < n; ++i) {
            raw_dx.push_back(r.i32(off_dx + per * i));
            raw_dy.push_back(pdy ? r.i32(off_dx + per * i + 4) : 0);
        }
    }
    t.glyph_index = (t.options & ETO_GLYPH_INDEX) != 0;
    auto push = [&](uint32_t unit, uint32_t first, uint32_t count) {
        t.units.push_back(unit);
        if (!raw_dx.empty()) {
            double ax = 0, ay = 0;
            for (uint32_t k = first; k < first + count && k < n; ++k) ax += raw_dx[k], ay += raw_dy[k];
            t.dx.push_back(ax);
            t.dy.push_back(ay);
        }
    };
    if (wide) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t c = r.u16(off_string + 2 * uint64_t(i));
            if (!t.glyph_index && c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
                const uint32_t lo = r.u16(off_string + 2 * uint64_t(i) + 2);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    push(0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), i, 2);
                    ++i;
                    continue;
                }
            }
            if (!t.glyph_index && c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            push(c, i, 1);
        }
    } else {
        auto bytes = r.bytes(off_string, n);
        if (t.glyph_index) {
            for (uint32_t i = 0; i < n; ++i) push(bytes[i], i, 1);
        } else {
            uint32_t i = 0;
            for (const DecodedChar& d : decode_ansi(bytes, text_charset())) {
                push(d.code_point, i, d.bytes);
                i += d.bytes;
            }
        }
    }
    return Outcome::Played;
}

// Fills the parallelogram from `o` along the baseline (length `len`)
// between `lo` and `hi` along the up direction.
void Player::fill_band(double ox, double oy, double bx, double by, double ux, double uy, double len, double lo,
               double hi, const Rgb& c) {
    cairo_new_path(cr_);
    cairo_move_to(cr_, ox + lo * ux, oy + lo * uy);
    cairo_line_to(cr_, ox + lo * ux + len * bx, oy + lo * uy + len * by);
    cairo_line_to(cr_, ox + hi * ux + len * bx, oy + hi * uy + len * by);
    cairo_line_to(cr_, ox + hi * ux, oy + hi * uy);
    cairo_close_path(cr_);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
    drew();
}

Outcome Player::draw_text(const TextItem& t) {
    // The opaque rectangle is filled whatever the font and the text.
    const bool opaque_rect = (t.options & ETO_OPAQUE) && t.has_rect;
    if (opaque_rect && !in_path_ && use_logical()) {
        const Rgb bg = color(dc_.bk_color);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, t.rect.left, t.rect.top, double(t.rect.right) - t.rect.left,
                        double(t.rect.bottom) - t.rect.top);
        cairo_set_source_rgb(cr_, bg.r, bg.g, bg.b);
        cairo_fill(cr_);
        drew();
    }
    const FontObj* f = font();
    if (!f || !f->face) return Outcome::Played;
    const FontFace& face = *f->face;
    const LogFont& lf = f->lf;
    const cairo_matrix_t m = l2d();
    if (!usable(m)) return Outcome::Played;

    // Em size in logical units.
    double em;
    if (lf.height < 0) {
        em = -double(lf.height);
    } else if (lf.height > 0) {
        em = lf.height * face.units_per_em / (face.ascent + face.descent);
    } else {
        em = device_em_ / std::max(1e-9, scale_of(m));
    }
    if (!finite(em) || em <= 0) return Outcome::Played;
    // Size of the em on the target; image targets draw very large glyphs
    // as outlines. FreeType takes no size beyond 16 bits of pixels.
    const double target_em = em * scale_of(l2c());
    if (!(target_em > 1e-4 && target_em < 20000)) return Outcome::Played;
    double wscale = 1;
    if (lf.width != 0 && face.average_width > 0) {
        wscale = std::fabs(double(lf.width)) / (face.average_width / face.units_per_em * em);
        if (!finite(wscale) || wscale <= 0.01 || wscale > 100) wscale = 1;
    }
    const double flip = flipped() ? -1 : 1;
    const double theta = (lf.escapement % 3600) / 10.0 * kPi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    cairo_matrix_t g;
    cairo_matrix_init(&g, em * c * wscale, -flip * em * s * wscale, em * s, flip * em * c, 0, 0);
    // FreeType cannot render glyph images for strongly stretched or
    // sheared glyphs (an em many times wider than high on the target):
    // image targets draw those as outlines too.
    bool skewed = false;
    {
        const cairo_matrix_t on_target = multiply(g, l2c());
        const double gx = std::hypot(on_target.xx, on_target.yx), gy = std::hypot(on_target.xy, on_target.yy);
        if (!(std::max(gx, gy) < 20000 && std::min(gx, gy) > 1e-4)) return Outcome::Played;
        const double sum = gx * gx + gy * gy;
        const double det = std::fabs(on_target.xx * on_target.yy - on_target.xy * on_target.yx);
        const double big2 = (sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2;  // largest singular value, squared
        skewed = !(det * det * 256 > big2 * big2);  // the smallest below a sixteenth of the largest
    }
    const bool outlines = in_path_ || (image_target_ && (target_em > 2000 || skewed));
    const double bx = c, by = -flip * s;     // baseline direction
    const double ux = -s, uy = -flip * c;    // up direction
    const double k = em / face.units_per_em;  // font units to logical

    // Text for a symbol font that is not installed (Symbol, the dingbat
    // fonts): its standard characters, drawn and kept as text in whatever
    // font has them.
    std::vector<uint32_t> units = t.units;
    const SymbolSet set = t.glyph_index ? SymbolSet::None : f->symbols;
    if (set != SymbolSet::None)
        for (uint32_t& u : units) u = symbol_set_to_unicode(set, u);

    // Glyphs and advances.
    const size_t n = units.size();
    std::vector<uint32_t> gl;
    std::vector<std::shared_ptr<const FontFace>> faces(n, f->face);
    if (t.glyph_index) {
        gl = units;
        for (auto& g : gl)
            if (g >= face.num_glyphs) g = 0;
    } else if (set == SymbolSet::None && face.symbol) {
        face.symbol_glyphs(units, gl);  // the installed symbol font's own codes
    } else {
        // The signs of a symbol font that is not installed come only from a
        // font that really has them, never through the maps of a font of
        // signs of its own found in its place: from such a font only the
        // glyphs it names as the Symbol code page names them (a face made
        // to stand for Symbol, with its widths).
        if (set == SymbolSet::Symbol && face.own_signs) face.symbol_page_glyphs(t.units, gl);
        else if (set != SymbolSet::None) face.sign_glyphs(units, gl);
        else face.glyphs(units, gl);
        for (size_t i = 0; i < n; ++i) {
            if (gl[i] != 0 || units[i] < 0x20) continue;
            // A character the face lacks: from a font that has it; a symbol
            // font's sign that no installed font has shows as the empty box
            // (its text stays the sign).
            uint32_t drawn = units[i];
            auto fb = fallback_font(lf, drawn);
            if (!fb && set != SymbolSet::None) fb = fallback_font(lf, drawn = kEmptyBox);
            if (fb) {
                std::vector<uint32_t> one;
                fb->glyphs(std::span<const uint32_t>(&drawn, 1), one);
                gl[i] = one[0];
                faces[i] = fb;
            }
        }
    }
    std::vector<double> adv(n, 0);
    if (!t.dx.empty()) {
        for (size_t i = 0; i < n; ++i) adv[i] = t.dx[i];
    } else {
        for (size_t i = 0; i < n; ++i) {
            std::vector<double> a;
            faces[i]->advances(std::span<const uint32_t>(&gl[i], 1), a);
            adv[i] = a[0] * (em / faces[i]->units_per_em) * wscale;
        }
    }
    double total = 0;
    for (double a : adv) total += a;
    if (!finite(total)) return Outcome::Malformed;

    // Reference point and alignment.
    const bool update_cp = (dc_.text_align & TA_UPDATECP) != 0;
    double ox = update_cp ? dc_.cx : t.x, oy = update_cp ? dc_.cy : t.y;
    const double rx = ox, ry = oy;
    const uint32_t ha = dc_.text_align & 6, va = dc_.text_align & 24;
    double shift = 0;
    if (ha == TA_RIGHT) shift = -total;
    else if (ha == TA_CENTER) shift = -total / 2;
    ox += shift * bx, oy += shift * by;
    if (va == TA_TOP) ox -= face.ascent * k * ux, oy -= face.ascent * k * uy;
    else if (va == TA_BOTTOM) ox += face.descent * k * ux, oy += face.descent * k * uy;
    if (update_cp) {
        if (ha == TA_LEFT) dc_.cx = rx + total * bx, dc_.cy = ry + total * by;
        else if (ha == TA_RIGHT) dc_.cx = rx - total * bx, dc_.cy = ry - total * by;
    }

    if (in_path_) {
        if (!use_logical()) return Outcome::Played;
    } else {
        if (!use_logical()) return Outcome::Played;
        // Background of the character cells (the opaque rectangle is filled already).
        if (!opaque_rect && dc_.bk_mode == OPAQUE && n) {
            fill_band(ox, oy, bx, by, ux, uy, total, -face.descent * k, face.ascent * k, color(dc_.bk_color));
        }
        cairo_save(cr_);
        if ((t.options & ETO_CLIPPED) && t.has_rect) {
            cairo_new_path(cr_);
            cairo_rectangle(cr_, t.rect.left, t.rect.top, double(t.rect.right) - t.rect.left,
                            double(t.rect.bottom) - t.rect.top);
            cairo_clip(cr_);
        }
    }

    // Runs of glyphs that share a face.
    std::vector<Run> runs;
    double pen_pos = 0, pen_v = 0;
    for (size_t i = 0; i < n; ++i) {
        const double gx = ox + pen_pos * bx - pen_v * ux, gy = oy + pen_pos * by - pen_v * uy;
        pen_pos += adv[i];
        if (!t.dy.empty()) pen_v += t.dy[i];
        if (!t.glyph_index && units[i] < 0x20) continue;  // control characters draw nothing
        if (runs.empty() || runs.back().face != faces[i]) runs.push_back(Run{faces[i], {}, {}, {}});
        Run& run = runs.back();
        run.glyphs.push_back(cairo_glyph_t{gl[i], gx, gy});
        if (!t.glyph_index) {
            const size_t before = run.utf8.size();
            core::append_utf8(run.utf8, valid_char(units[i]) ? units[i] : 0xFFFD);
            run.clusters.push_back({static_cast<int>(run.utf8.size() - before), 1});
        }
    }
    const Rgb fg = color(dc_.text_color);
    cairo_set_source_rgb(cr_, fg.r, fg.g, fg.b);
    cairo_set_font_options(cr_, text_font_options());
    for (Run& run : runs) {
        cairo_set_font_face(cr_, run.face->cairo_face());
        const cairo_matrix_t shaped = multiply(run.face->synthetic, g);
        cairo_set_font_matrix(cr_, &shaped);
        if (outlines) {
            cairo_glyph_path(cr_, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
            if (!in_path_) {
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
                cairo_fill(cr_);
                drew();
            }
        } else if (t.glyph_index) {
            cairo_show_glyphs(cr_, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
        } else {
            cairo_show_text_glyphs(cr_, run.utf8.data(), static_cast<int>(run.utf8.size()), run.glyphs.data(),
                                   static_cast<int>(run.glyphs.size()), run.clusters.data(),
                                   static_cast<int>(run.clusters.size()), cairo_text_cluster_flags_t(0));
        }
        if (!outlines) drew();
    }
    if (!in_path_) {
        if (lf.underline && n) {
            const double mid = face.underline_position * k, th = std::max(face.underline_thickness * k, 0.0);
            fill_band(ox, oy, bx, by, ux, uy, total, mid - th / 2, mid + th / 2, fg);
        }
        if (lf.strike_out && n) {
            const double mid = face.strikeout_position * k, th = std::max(face.strikeout_size * k, 0.0);
            fill_band(ox, oy, bx, by, ux, uy, total, mid - th / 2, mid + th / 2, fg);
        }
        cairo_restore(cr_);
        cairo_new_path(cr_);
    }
    return Outcome::Played;
}

Outcome Player::ext_text_out(const RecordView& r, bool wide) {
    TextItem t;
    Outcome o = read_emrtext(r, 36, wide, t);
    if (o != Outcome::Played) return o;
    return draw_text(t);
}

Outcome Player::poly_text_out(const RecordView& r, bool wide) {
    const uint32_t n = r.u32(36);
    if (uint64_t(n) * 40 > r.size() || !r.has(40, uint64_t(n) * 40)) return Outcome::Malformed;
    for (uint32_t i = 0; i < n; ++i) {
        TextItem t;
        Outcome o = read_emrtext(r, 40 + 40 * uint64_t(i), wide, t);
        if (o != Outcome::Played) return o;
        draw_text(t);
    }
    return Outcome::Played;
}

Outcome Player::small_text_out(const RecordView& r) {
    TextItem t;
    t.x = r.i32(8);
    t.y = r.i32(12);
    const uint32_t n = r.u32(16);
    t.options = r.u32(20);
    uint64_t off = 36;
    if (!(t.options & ETO_NO_RECT)) {
        t.has_rect = true;
        t.rect = r.rect(36);
        off = 52;
    }
    const bool small = (t.options & ETO_SMALL_CHARS) != 0;
    if (n > r.size() || !r.has(off, uint64_t(n) * (small ? 1 : 2))) return Outcome::Malformed;
    t.glyph_index = (t.options & ETO_GLYPH_INDEX) != 0;
    if (small && !t.glyph_index) {
        for (const DecodedChar& d : decode_ansi(r.bytes(off, n), text_charset()))
            t.units.push_back(d.code_point);
    } else {
        for (uint32_t i = 0; i < n; ++i) t.units.push_back(small ? r.u8(off + i) : r.u16(off + 2 * uint64_t(i)));
    }
    return draw_text(t);
}

}  // namespace platform::gdi::play
