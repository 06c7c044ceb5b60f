// The metafile player's entry points. The player itself, a device-context
// model that draws each record with cairo, lives in play/ (play/play.h
// lists its files).
#include "platform/gdi/player.h"

#include "platform/gdi/play/play.h"

namespace platform::gdi {

// The player lives only for this call: it is built over the file, the context, the matrix and the
// options, and the counts from its run are returned.
PlayStats play_emf(const EmfFile& emf, cairo_t* cr, const cairo_matrix_t& device_to_user, const PlayOptions& options) {
    play::Player p(emf, cr, device_to_user, options);
    return p.run();
}

// A stop is reported before any left-out bitmaps, so a page that both stopped and left bitmaps out
// names only the stop. The default case covers the subdivided-work limit.
std::string shortfall(const PlayStats& st) {
    if (st.stopped) {
        std::string why;
        switch (st.stopped_by) {
            case PlayLimit::ClipWork: why = "the clip took too much work"; break;
            case PlayLimit::SavedStates:
                why = "more than " + std::to_string(st.limit) + " saved states";
                break;
            default: why = "dashes and curves took too much work"; break;
        }
        return "playing stopped after " + std::to_string(st.records) + " records: " + why;
    }
    // One bitmap gives "1 bitmap left out", three give "3 bitmaps left out".
    if (st.images_left_out)
        return std::to_string(st.images_left_out) + " bitmap" + (st.images_left_out == 1 ? "" : "s") +
               " left out: beyond the pixel budget";
    return "";
}

std::string malformed_note(const PlayStats& st) {
    if (!st.malformed) return "";
    std::string note = std::to_string(st.malformed) + " malformed record" + (st.malformed == 1 ? "" : "s") +
                       " left out:";
    const char* sep = " ";
    // The map keeps record types in ascending order. A space puts the first entry after the colon;
    // a comma puts each later one after the one before.
    for (const auto& [type, n] : st.malformed_by_type) {
        note += sep + record_name(type) + " (" + std::to_string(n) + ")";
        sep = ", ";
    }
    return note;
}

PlayStats play_emf_in_rect(const EmfFile& emf, cairo_t* cr, double x, double y, double w, double h,
                           const PlayOptions& options) {
    const EmfHeader::DRect f = emf.header().frame_in_device();
    double fw = f.right - f.left, fh = f.bottom - f.top;
    double fl = f.left, ft = f.top;
    // The negated tests also catch a NaN width. Bounds are inclusive, hence the added one: bounds
    // 0..99 give a width of 100.
    if (!(fw > 0) || !(fh > 0)) {
        // No usable frame: the bounds in device units.
        const RectL& b = emf.header().bounds;
        fl = b.left, ft = b.top;
        fw = double(b.right) - b.left + 1;
        fh = double(b.bottom) - b.top + 1;
    }
    if (!(fw > 0) || !(fh > 0)) return PlayStats{};
    cairo_matrix_t m;
    // Scales the frame onto w by h and moves its top-left corner onto (x, y). For example, with fl
    // 50, fw 200, x 10 and w 100, the scale is 0.5 and the offset -15, so device x 50 lands on 10
    // and 250 on 110.
    cairo_matrix_init(&m, w / fw, 0, 0, h / fh, x - fl * w / fw, y - ft * h / fh);
    return play_emf(emf, cr, m, options);
}

}  // namespace platform::gdi
