// The pages of a Document as a reader shows them (size, turn), and the
// text boxes drawn on them (the signature stamp's text).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/pdfproc/document_state.h"

namespace platform::pdfproc {

// ------------------------------------------------------- pages, drawing

int Document::setup(int mode) { return mode == 0 ? 1 : 0; }

int Document::page_count() {
    State::Work work(*s_);
    try {
        if (!s_->pdf) return 0;
        return static_cast<int>(QPDFPageDocumentHelper(*s_->pdf).getAllPages().size());
    } catch (...) {
        return 0;
    }
}

namespace {

std::optional<QPDFObjectHandle::Rectangle> rectangle(QPDFObjectHandle box) {
    if (!box.isRectangle()) return std::nullopt;
    auto r = box.getArrayAsRectangle();
    if (r.llx > r.urx) std::swap(r.llx, r.urx);
    if (r.lly > r.ury) std::swap(r.lly, r.ury);
    return r;
}

using detail::Shown;
using detail::shown_page;

// The page's media box as readers take it: its own where it is a
// rectangle (four zeros count as none), else the nearest one of the page
// tree above it, else US Letter (612 x 792 points), the size readers show
// a page without one at.
QPDFObjectHandle::Rectangle media_box(QPDFObjectHandle page) {
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle node = page; node.isDictionary(); node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        const auto r = rectangle(node.getKey("/MediaBox"));
        if (r && (r->llx != 0 || r->lly != 0 || r->urx != 0 || r->ury != 0)) return *r;
    }
    return QPDFObjectHandle::Rectangle(0, 0, 612, 792);
}

}  // namespace

Matrix detail::Shown::to_user() const {
    const double l = box.llx, b = box.lly, w = box.urx - box.llx, h = box.ury - box.lly;
    switch (rotate) {
        case 90: return {0, 1, -1, 0, l + w, b};
        case 180: return {-1, 0, 0, -1, l + w, b + h};
        case 270: return {0, -1, 1, 0, l, b + h};
        default: return {1, 0, 0, 1, l, b};
    }
}

std::optional<Shown> detail::shown_page(QPDFObjectHandle page) {
    if (!page.isDictionary()) return std::nullopt;
    QPDFPageObjectHelper helper(page);
    const QPDFObjectHandle::Rectangle media = media_box(page);
    Shown s;
    s.box = media;
    if (const auto crop = rectangle(helper.getCropBox())) {
        const QPDFObjectHandle::Rectangle in(std::max(crop->llx, media.llx), std::max(crop->lly, media.lly),
                                             std::min(crop->urx, media.urx), std::min(crop->ury, media.ury));
        // A crop box outside the media box shows nothing: readers show
        // the media box then.
        if (in.urx > in.llx && in.ury > in.lly) s.box = in;
    }
    auto rotate = helper.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
        const long long r = ((rotate.getIntValue() % 360) + 360) % 360;
        if (r % 90 == 0) s.rotate = static_cast<int>(r);
    }
    return s;
}

namespace {

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string matrix_text(const Matrix& m) {
    return number(m.a) + " " + number(m.b) + " " + number(m.c) + " " + number(m.d) + " " + number(m.e) + " " +
           number(m.f);
}

// A number as PDF writes it, with as many decimals as a very small one needs.
std::string fine_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12f", v);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// The "cm" that takes the points of a box (from its lower-left corner, x to
// the reader's right, y up), drawn `magnified` times larger, to the page's
// user space, the box at `left`, `top` of the shown page.
std::string box_placement(const Shown& shown, double left, double top, double height, double magnified) {
    const Matrix m = shown.to_user();
    const double x = left, y = top - height;
    if (magnified == 1)
        return shown.rotate == 0 ? "1 0 0 1 " + number(m.e + x) + " " + number(m.f + y) + " cm\n"
                                 : matrix_text({m.a, m.b, m.c, m.d, m.e + m.a * x + m.c * y, m.f + m.b * x + m.d * y}) +
                                       " cm\n";
    const double k = 1 / magnified;
    return fine_number(m.a * k) + " " + fine_number(m.b * k) + " " + fine_number(m.c * k) + " " +
           fine_number(m.d * k) + " " + fine_number(m.e + m.a * x + m.c * y) + " " +
           fine_number(m.f + m.b * x + m.d * y) + " cm\n";
}

// One measure of the current page as shown; 0 when there is no page.
template <typename State, typename Measure>
double of_shown_page(State& state, Measure measure) {
    try {
        auto s = shown_page(state.page());
        return s ? measure(*s) : 0;
    } catch (...) {
        return 0;
    }
}

// The page's own resource dictionary, ready to take an entry of ours (an
// inherited or shared one is copied onto the page first). The page counts
// as changed: which objects a change touches is not followed for a whole
// write, which takes every object from the document; an update writes the
// page and the new objects it leads to.
template <typename State>
QPDFObjectHandle own_page_resources(State& state, QPDFObjectHandle page) {
    state.changes_known = false;
    if (page.isIndirect()) state.touched.insert(page.getObjGen());
    auto resources = page.getKey("/Resources");
    if (!resources.isDictionary()) resources = QPDFPageObjectHelper(page).getAttribute("/Resources", true);
    if (!resources.isDictionary())
        resources = QPDFObjectHandle::newDictionary();
    else if (resources.isIndirect())
        resources = resources.shallowCopy();
    page.replaceKey("/Resources", resources);
    return resources;
}

// `base`, or `base` with the first number after it that `dict` does not
// hold yet.
std::string free_key(QPDFObjectHandle dict, const std::string& base) {
    std::string key = base;
    for (int i = 1; dict.hasKey(key); ++i) key = base + std::to_string(i);
    return key;
}

// The most pages readers take a page tree's count for: they hold it as a
// 32-bit number.
constexpr double kReadersMostPages = 2147483647;

// How many objects readers take the file to hold: as many as its
// cross-reference sections list, or its trailer's /Size when that says
// more.
size_t objects_readers_count(QPDF& pdf) {
    size_t objects = 0;
    const auto table = pdf.getXRefTable();
    if (!table.empty()) objects = static_cast<size_t>(table.rbegin()->first.getObj()) + 1;
    auto size = pdf.getTrailer().getKey("/Size");
    if (size.isInteger() && size.getIntValue() > 0)
        objects = std::max(objects, static_cast<size_t>(size.getIntValue()));
    return objects;
}

}  // namespace

size_t detail::pages_readers_find(QPDF& pdf, std::string* why) {
    const size_t held = QPDFPageDocumentHelper(pdf).getAllPages().size();
    auto count = pdf.getRoot().getKey("/Pages").getKey("/Count");
    const auto told = [&](std::string text) {
        if (why) *why = std::move(text);
        return size_t{0};
    };
    if (!count.isNumber()) return told("gives no count of its pages (/Count)");
    const double said = count.getNumericValue();
    const std::string counts = "counts " + count.unparse() + " pages (/Count)";
    if (!(said >= 1)) return told(counts + " where it holds " + std::to_string(held));
    // Readers refuse a count they cannot hold, and one larger than the
    // file's number of objects, which no page tree of the file can be.
    if (!(said <= kReadersMostPages))
        return told(counts + ", more than readers take a count for (at most 2147483647)");
    const size_t objects = objects_readers_count(pdf);
    if (said >= static_cast<double>(objects) + 1)
        return told(counts + ", more than the " + std::to_string(objects) + " objects the file holds");
    if (why) *why = counts + " where it holds " + std::to_string(held);
    return said < static_cast<double>(held) ? static_cast<size_t>(said) : held;
}

std::string Document::page_problem() {
    State::Work work(*s_);
    try {
        if (!s_->pdf) return "no document is open";
        std::string why;
        const size_t found = detail::pages_readers_find(*s_->pdf, &why);
        if (s_->current_page < found) return "";
        return "its page tree " + why + ": readers show " +
               (found == 0 ? std::string("none of them") : "only the first " + std::to_string(found)) +
               " and would find no signature on page " + std::to_string(s_->current_page + 1);
    } catch (...) {
        return "its pages cannot be read";
    }
}

double Document::page_width() {
    State::Work work(*s_);
    return of_shown_page(*s_, [](const Shown& p) { return p.width(); });
}

double Document::page_height() {
    State::Work work(*s_);
    return of_shown_page(*s_, [](const Shown& p) { return p.height(); });
}

Matrix Document::page_matrix() {
    State::Work work(*s_);
    try {
        const auto shown = shown_page(s_->page());
        return shown ? shown->to_user() : Matrix{};
    } catch (...) {
        return Matrix{};
    }
}

int Document::draw_text_box(double left, double top, double width, double height, std::string_view text,
                            int options) {
    std::string& problem = s_->draw_problem;
    problem.clear();
    State::Work work(*s_);
    try {
        auto page = s_->page();
        auto shown = shown_page(page);
        if (!shown) {
            problem = s_->pdf ? "the page cannot be read" : "no document is open";
            return 0;
        }
        if (!(shown->width() > 0) || !(shown->height() > 0)) {
            problem = "the page shows nothing (it measures " + number(shown->width()) + " x " +
                      number(shown->height()) + " points)";
            return 0;
        }
        if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height) ||
            width < 0 || height < 0) {
            problem = "the box (" + number(left) + ", " + number(top) + ", " + number(width) + ", " + number(height) +
                      ") is no box on the page";
            return 0;
        }
        if (width == 0 || height == 0) {
            problem = "the box (" + number(left) + ", " + number(top) + ", " + number(width) + ", " + number(height) +
                      ") has no " + (width == 0 ? "width" : "height") + ": nothing would show in it";
            return 0;
        }
        if (!detail::win_ansi_holds(text)) return draw_unicode_text_box(left, top, width, height, text, options);
        constexpr double kAscent = 0.718, kDescent = 0.207, kLeading = 1.15;
        const std::string ansi = detail::to_win_ansi(text);
        const double pad = detail::text_box_padding(width);
        const double text_width = width > 2 * pad ? width - 2 * pad : width;
        const bool fit = options == 100;
        auto needed = [&](double sz, size_t n) {
            return sz * (kAscent + kDescent + kLeading * static_cast<double>(n ? n - 1 : 0));
        };
        const auto size = detail::fitting_size(fit, height, [&](double sz) {
            return needed(sz, detail::wrap_lines(ansi, sz, text_width).size());
        });
        if (!size) {
            problem = "the text does not fit the box (" + number(width) + " x " + number(height) + " points)";
            return 0;
        }
        const std::vector<std::string> lines = detail::wrap_lines(ansi, *size, text_width);

        auto& pdf = *s_->pdf;
        // The font, under a resource name of its own on this page.
        QPDFPageObjectHelper helper(page);
        auto fonts = detail::own_dictionary(own_page_resources(*s_, page), "/Font");
        const std::string font_name = free_key(fonts, "/NvxHelv");
        fonts.replaceKey(font_name, pdf.makeIndirectObject(QPDFObjectHandle::parse(
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                        "/Encoding /WinAnsiEncoding >>")));

        std::string c;
        if (*size >= 1) {
            // On an upright page the box is placed in user space itself; on a
            // turned one the page's coordinates are turned with it first.
            const Matrix m = shown->to_user();
            const bool upright = shown->rotate == 0;
            const double x = upright ? m.e + left : left;
            const double y_top = upright ? m.f + top : top;
            c = "q\n" + (upright ? "" : matrix_text(m) + " cm\n") + number(x) + " " + number(y_top - height) + " " +
                number(width) + " " + number(height) + " re W n\nBT\n" + font_name + " " + number(*size) + " Tf\n" +
                number(*size * kLeading) + " TL\n0 g\n" + number(x + pad) + " " + number(y_top - *size * kAscent) +
                " Td\n";
        } else {
            // Type smaller than a point (a box on a tiny page): the box drawn
            // with its text at 1 point, scaled down to the box.
            const double k = 1 / *size;
            c = "q\n" + box_placement(*shown, left, top, height, k) + "0 0 " + fine_number(width * k) + " " +
                fine_number(height * k) + " re W n\nBT\n" + font_name + " 1 Tf\n" + number(kLeading) +
                " TL\n0 g\n" + fine_number(pad * k) + " " + fine_number(height * k - kAscent) + " Td\n";
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) c += "T*\n";
            c += detail::pdf_literal(lines[i]) + " Tj\n";
        }
        c += "ET\nQ\n";

        // The page's own drawing is kept in a saved graphics state.
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "Q\n" + c), false);
        return 1;
    } catch (const std::exception& e) {
        problem = std::string("the page cannot take the text: ") + e.what();
        return 0;
    } catch (...) {
        problem = "the page cannot take the text";
        return 0;
    }
}

int Document::draw_unicode_text_box(double left, double top, double width, double height, std::string_view text,
                                    int options) {
    std::string& problem = s_->draw_problem;
    State::Work work(*s_);
    try {
        auto page = s_->page();
        auto shown = shown_page(page);
        if (!shown) {
            problem = "the page cannot be read";
            return 0;
        }
        auto& pdf = *s_->pdf;
        const detail::TextForm form = detail::unicode_text_form(pdf, width, height, text, options == 100);
        QPDFPageObjectHelper helper(page);
        auto xobjects = detail::own_dictionary(own_page_resources(*s_, page), "/XObject");
        const std::string name = free_key(xobjects, "/NvxText");
        xobjects.replaceKey(name, form.form);
        // The form's lower-left corner on the shown page, in user space.
        const std::string c = "q\n" + box_placement(*shown, left, top, height, form.magnified) + name + " Do\nQ\n";
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "Q\n" + c), false);
        return 1;
    } catch (const std::exception& e) {
        problem = e.what();
        return 0;
    } catch (...) {
        problem = "the text cannot be drawn";
        return 0;
    }
}

const std::string& Document::draw_problem() const { return s_->draw_problem; }

}  // namespace platform::pdfproc
