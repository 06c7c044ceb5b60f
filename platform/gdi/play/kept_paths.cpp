// Long polygons and lines handed to a path keeper (PlayOptions::path_keeper).
#include "platform/gdi/play/play.h"

namespace platform::gdi::play {

// Hands the figures of a polygon or line record to the path keeper, in
// cairo's device space, with the pieces their outline is stroked in where
// it is, and fills (`do_fill`) and outlines the keeper's stand-ins in
// their place as draw_figures fills and outlines the figures; false when
// the keeper does not take them. A pen with dashes is left to cairo: its
// dashes are counted along the path it strokes.
bool Player::keep_path(const PointArray& pts, const Figures& f, uint64_t total, bool do_fill) {
    PathKeeper* keeper = opt_.path_keeper;
    if (!keeper || in_path_ || !keeper->keeps(total)) return false;
    if (const PenObj* p = pen()) {
        const uint32_t style = p->style & PS_STYLE_MASK;
        if (style != PS_SOLID && style != PS_NULL && style != PS_INSIDEFRAME) return false;
    }
    // Where the path lies: its stand-in reaches far beyond it.
    Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    auto to_keeper = [&](Cut c, PointL p) {
        double x = p.x, y = p.y;
        switch (c) {
            case Cut::Piece: keeper->piece(); break;
            case Cut::Move:
                cairo_user_to_device(cr_, &x, &y);
                keeper->move_to(x, y);
                box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
                break;
            case Cut::Line:
                cairo_user_to_device(cr_, &x, &y);
                keeper->line_to(x, y);
                box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
                break;
            case Cut::Close: keeper->close_path(); break;
        }
        return true;
    };
    keeper->begin();
    uint64_t first = 0;
    for (uint32_t k = 0; k < f.n; ++k) {
        const uint64_t count = f.count(k);
        for (uint64_t i = 0; i < count; ++i) to_keeper(i ? Cut::Line : Cut::Move, pts[first + i]);
        if (count && f.closed) keeper->close_path();
        first += count;
    }
    const bool pieces = total > opt_.max_stroke_points && strokes_in_pieces();
    if (pieces) cut_in_pieces(pts, f, to_keeper);
    if (!keeper->end()) return false;
    // The fill and the outline are set up for where the path reaches, once.
    const Reach reach{box, pen_reach()};
    keeper->stand_in(cr_, false);
    if (do_fill) fill(poly_rule(), &reach);
    if (pieces) {  // outlined in pieces
        cairo_new_path(cr_);
        keeper->stand_in(cr_, true);
    }
    stroke(&reach);
    cairo_new_path(cr_);
    return true;
}

}  // namespace platform::gdi::play
