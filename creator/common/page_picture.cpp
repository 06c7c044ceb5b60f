/*
 * Shows a page picture in a picture box, and when the picture cannot be drawn whole, logs the
 * cause and builds the message for the user. show renders at the box's size while collecting play
 * statistics and a reason; not_whole_text turns these into an English or German sentence.
 */
#include "creator/common/page_picture.h"

#include "shared/common/regi.h"

namespace gdi = platform::gdi;

namespace page_picture {

std::string not_whole_text(const std::string& why, const gdi::PlayStats& stats, bool english) {
    // The English text passes on the picture's own reason; the German text is built from the
    // statistics instead, because that reason is English.
    if (english) return "This page cannot be shown whole: " + why + ".";
    std::string cause;
    // The causes are checked in order, a stopped play first, then left-out images, else a damaged
    // file: a play stopped after 1200 records by the saved-state limit 64 reads "…nach 1200
    // Datensätzen ab: mehr als 64 gespeicherte Zustände".
    if (stats.stopped) {
        cause = "das Zeichnen brach nach " + std::to_string(stats.records) + " Datensätzen ab: ";
        switch (stats.stopped_by) {
            case gdi::PlayLimit::ClipWork: cause += "das Beschneiden kostete zu viel Arbeit"; break;
            case gdi::PlayLimit::SavedStates:
                cause += "mehr als " + std::to_string(stats.limit) + " gespeicherte Zustände";
                break;
            default: cause += "Striche und Kurven kosteten zu viel Arbeit"; break;
        }
    } else if (stats.images_left_out) {
        cause = std::to_string(stats.images_left_out) +
                (stats.images_left_out == 1 ? " Bild passt" : " Bilder passen") + " nicht mehr in das Pixelbudget";
    } else {
        cause = "die Datei der Seite ist beschädigt";
    }
    return "Diese Seite kann nicht vollständig angezeigt werden: " + cause + ".";
}

std::string show(platform::ui::PictureBox& box, const gdi::Picture& picture, bool transparent, bool english,
                 const std::string& what) {
    // An empty picture only clears the box and returns no text.
    if (picture.empty()) {
        box.Cls();
        return "";
    }
    gdi::PlayStats stats;
    std::string why;
    const auto img = picture.render(box.Width(), box.Height(), &stats, transparent, &why);
    if (img && box.SetPicturePixels(img->width, img->height, img->stride, img->pixels.data())) return "";
    box.Cls();
    // A failure without a reason clears the box, but nothing is logged and no text is returned.
    if (why.empty()) return "";
    regi::write_log(what + " cannot be shown whole: " + why);
    return not_whole_text(why, stats, english);
}

}  // namespace page_picture
