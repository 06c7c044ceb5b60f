// The drawing document. Pages are kept as a list of drawing operations
// until the page is finished, because a page's size may be set after
// something was drawn on it (a template placed behind the content before
// the page takes its size); cairo's PDF surface needs the size first.
// Templates are recorded once into a cairo recording surface; every page
// that places one paints the same surface, which cairo writes as one form
// XObject referenced by each of those pages.
//
// A page is white paper: a drawing that combines its colour with what lies
// below it (a raster operation such as XOR or NOT) reads white where nothing
// was drawn. A PDF page's backdrop is transparent, so a page that holds such
// a drawing, in its own metafiles or in a template it places, is painted
// white beneath everything else first; other pages are left as they are.
// A form XObject is drawn as a group of its own, whose drawings read
// nothing of the page below: a template holding such a drawing is drawn
// into each page that places it, where it reads what lies below it there.
#include "platform/pdfdraw/pdfdraw.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "platform/core/core.h"
#include "platform/core/fd_io.h"
#include "platform/files/files.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/emf.h"
#include "platform/gdi/player.h"
#include "platform/pdfdraw/finishing.h"
#include "platform/pdfdraw/kept_paths.h"
#include "platform/pdfdraw/scratch_file.h"
#include "platform/pdfinput/file_input.h"
#include "platform/system/command.h"

namespace platform::pdfdraw {

namespace fs = std::filesystem;

std::optional<PointSize> paper_points(int32_t code) {
    static const PointSize sizes[] = {
        {0, 0},       // user defined
        {612, 792},   // Letter 8.5 x 11 in
        {595, 842},   // A4 210 x 297 mm
        {842, 1191},  // A3 297 x 420 mm
        {612, 1008},  // Legal 8.5 x 14 in
        {516, 729},   // B5 182 x 257 mm
        {459, 649},   // C5 envelope 162 x 229 mm
        {576, 792},   // 8 x 11 in
        {729, 1032},  // B4 257 x 364 mm
        {420, 595},   // A5 148 x 210 mm
        {612, 936},   // Folio 8.5 x 13 in
        {522, 756},   // Executive 7.25 x 10.5 in
        {709, 1001},  // B4 envelope 250 x 353 mm
        {499, 709},   // B5 envelope 176 x 250 mm
        {323, 459},   // C6 envelope 114 x 162 mm
        {312, 624},   // DL envelope 110 x 220 mm
        {279, 540},   // Monarch envelope 3.875 x 7.5 in
        {279, 639},   // #9 envelope 3.875 x 8.875 in
        {297, 684},   // #10 envelope 4.125 x 9.5 in
        {324, 747},   // #11 envelope 4.5 x 10.375 in
    };
    if (code <= psUserDefined || code > psEnv11) return std::nullopt;
    return sizes[code];
}

namespace {

constexpr int32_t kMaxPoints = 14400;  // 200 inches, the largest page a PDF reader takes

struct Setup {
    double width = 595, height = 842;
    int32_t orientation = 0;
    int32_t paper = psA4;
};

// One drawing operation of a page or template: a metafile played, or a
// template placed (template > 0).
struct Op {
    std::shared_ptr<const gdi::EmfFile> emf;
    double x = 0, y = 0, sx = 1, sy = 1;
    int32_t templ = 0;
};

struct Canvas {
    Setup setup;
    std::vector<Op> ops;
};

// What cairo writes goes to a nameless scratch file rather than into a
// growing buffer: a document of many pages would otherwise be held in
// memory as a whole, twice while the buffer grows. qpdf reads it back from
// that file when the document ends.
// cairo's output is collected in pieces of a quarter megabyte before each
// write: cairo hands over a few bytes at a time.
struct Scratch {
    static constexpr size_t kPiece = 256 << 10;
    int fd = -1;
    std::string pending;
    bool failed = false;

    bool flush() {
        if (!failed && !pending.empty()) failed = !core::write_fully(fd, pending.data(), pending.size());
        pending.clear();
        return !failed;
    }
    // A reader of the whole document as written, for qpdf, or nullptr.
    // qpdf reads the objects and stream data from the file as it needs
    // them, so the drawn document is never held in memory as a whole.
    std::shared_ptr<InputSource> reader() {
        if (!flush()) return nullptr;
        // Its room is not needed any more. (Assigning an empty string would
        // keep the room: the library copies a short text into it.)
        std::string().swap(pending);
        return pdfinput::open_file_input("drawing", ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    }
};

cairo_status_t write_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto& scratch = *static_cast<Scratch*>(closure);
    scratch.pending.append(reinterpret_cast<const char*>(data), length);
    if (scratch.pending.size() >= Scratch::kPiece && !scratch.flush()) return CAIRO_STATUS_WRITE_ERROR;
    return CAIRO_STATUS_SUCCESS;
}

std::string pdf_date(const core::SystemTime& t) {
    const int offset = core::utc_offset_minutes(core::from_local(t));
    char buf[64];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
    return buf;
}

}  // namespace

struct Document::State {
    Scratch scratch;  // the file cairo writes the document to
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Canvas page;
    std::optional<Canvas> templ;
    struct Template {
        gdi::SurfacePtr recording;
        std::vector<gdi::SurfacePtr> bitmaps;  // drawn on it, held as long as it is
        // A template whose drawings read what lies below them: its
        // operations and size, drawn into each page that places it.
        bool reads_below = false;
        std::vector<Op> ops;
        double width = 0, height = 0;
    };
    std::vector<Template> templates;
    int32_t pages_written = 0;
    // The first page or template that could not be drawn whole: its page
    // number (0 for a template), and the page or template and why.
    int32_t damaged_page = 0;
    std::string damage, damage_cause;
    std::vector<std::string> notes;  // what pages and templates left out as malformed
    // Long paths of the pages, written into their content when the document is finished.
    detail::KeptPaths kept;

    ~State() { close(); }
    void close() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        cr = nullptr;
        surface = nullptr;
        if (scratch.fd >= 0) ::close(scratch.fd);
        scratch.fd = -1;
        std::string().swap(scratch.pending);
    }
    Canvas& active() { return templ ? *templ : page; }
    const Canvas& active() const { return templ ? *templ : page; }

    // Draws the operations of the page or template `what`; "" when every
    // metafile was drawn whole, else why not. What a metafile left out as
    // malformed is noted. `keeper` takes the long paths, or none; `bitmaps`
    // the bitmaps drawn, to be held until what they were drawn on is
    // written.
    // `noting`: what the metafiles leave out is noted (a template drawn
    // into a page was noted when it was recorded).
    std::string draw(cairo_t* c, const std::vector<Op>& ops, const std::string& what, gdi::PathKeeper* keeper,
                     std::vector<gdi::SurfacePtr>& bitmaps, bool noting = true) {
        std::string why;
        gdi::PlayOptions options;
        options.path_keeper = keeper;
        options.drawn_bitmaps = &bitmaps;
        for (const Op& op : ops) {
            cairo_save(c);
            if (op.emf) {
                cairo_matrix_t m;
                cairo_matrix_init(&m, op.sx, 0, 0, op.sy, op.x, op.y);
                const gdi::PlayStats stats = gdi::play_emf(*op.emf, c, m, options);
                if (why.empty()) why = gdi::shortfall(stats);
                if (const std::string note = gdi::malformed_note(stats); noting && !note.empty())
                    notes.push_back(what + ": " + note);
            } else if (op.templ >= 1 && static_cast<size_t>(op.templ) <= templates.size()) {
                const Template& t = templates[op.templ - 1];
                if (t.reads_below) {
                    // Within the template's own rectangle, as its form shows it.
                    cairo_rectangle(c, 0, 0, t.width, t.height);
                    cairo_clip(c);
                    const std::string inner = draw(c, t.ops, what, keeper, bitmaps, false);
                    if (why.empty()) why = inner;
                } else {
                    cairo_set_source_surface(c, t.recording.get(), 0, 0);
                    cairo_paint(c);
                }
            }
            cairo_restore(c);
        }
        return why;
    }

    // Whether a drawing of `ops` reads what lies below it.
    bool reads_below(const std::vector<Op>& ops) const {
        return std::any_of(ops.begin(), ops.end(), [&](const Op& op) {
            if (op.emf) return gdi::reads_below(*op.emf);
            return op.templ >= 1 && static_cast<size_t>(op.templ) <= templates.size() &&
                   templates[op.templ - 1].reads_below;
        });
    }

    // Keeps the first shortfall of a page (`page` > 0) or template.
    void note(const std::string& why, int32_t page, const std::string& what) {
        if (why.empty() || !damage.empty()) return;
        damaged_page = page;
        damage = what + ": " + why;
        damage_cause = why;
    }

    // Records the template being drawn.
    void finish_template() {
        if (!templ) return;
        cairo_rectangle_t extents{0, 0, templ->setup.width, templ->setup.height};
        cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
        cairo_t* c = cairo_create(rec);
        const std::string what = "template " + std::to_string(templates.size() + 1);
        std::vector<gdi::SurfacePtr> bitmaps;
        note(draw(c, templ->ops, what, nullptr, bitmaps), 0, what);
        cairo_destroy(c);
        Template t;
        if (reads_below(templ->ops)) {
            // Recorded only to tell whether it was drawn whole.
            cairo_surface_destroy(rec);
            t.reads_below = true;
            t.ops = std::move(templ->ops);
            t.width = templ->setup.width, t.height = templ->setup.height;
        } else {
            t.recording = gdi::SurfacePtr(rec);
            t.bitmaps = std::move(bitmaps);
        }
        templates.push_back(std::move(t));
        templ.reset();
    }

    // Writes the current page to the PDF surface.
    void flush_page() {
        cairo_pdf_surface_set_size(surface, page.setup.width, page.setup.height);
        const std::string what = "page " + std::to_string(pages_written + 1);
        kept.set_page(pages_written + 1);
        std::vector<gdi::SurfacePtr> bitmaps;
        if (reads_below(page.ops)) {
            cairo_save(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        note(draw(cr, page.ops, what, &kept, bitmaps), pages_written + 1, what);
        cairo_show_page(cr);
        page.ops.clear();
        ++pages_written;
    }
};

Document::Document() = default;
Document::~Document() = default;

bool Document::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

void Document::first_switch(int32_t) {
    second_switch_ = 1;
    date_.reset();
    author_.clear(), machine_.clear(), document_.clear(), extra1_.clear(), printer_.clear(), extra2_.clear();
    output_.clear();
    output_host_.clear();
    show_ = false;
    font_embedding_ = 0;
    compression_ = 1;
}

void Document::set_document_date(const core::SystemTime& local) { date_ = local; }

void Document::set_output_file(std::string_view windows_path) {
    output_ = windows_path;
    output_host_ = windows_path.empty() ? fs::path() : core::to_host_path(windows_path);
}

void Document::set_output_host_file(const fs::path& host_path) {
    output_ = host_path.string();
    output_host_ = host_path;
}

bool Document::in_document() const { return s_ && s_->surface; }

bool Document::begin_document() {
    s_ = std::make_unique<State>();
    damaged_page_ = 0;
    page_damage_.clear();
    notes_.clear();
    s_->scratch.fd = detail::open_scratch_file();
    s_->scratch.pending.reserve(Scratch::kPiece + 4096);
    if (s_->scratch.fd < 0) {
        s_.reset();
        return fail("cannot create a temporary file for the PDF");
    }
    s_->surface = cairo_pdf_surface_create_for_stream(write_bytes, &s_->scratch, 595, 842);
    s_->cr = cairo_create(s_->surface);
    if (cairo_status(s_->cr) != CAIRO_STATUS_SUCCESS) {
        s_.reset();
        return fail("cannot create the PDF surface");
    }
    error_.clear();
    return true;
}

bool Document::set_paper_size(int32_t code) {
    if (!in_document()) return fail("no document");
    if (code < psUserDefined || code > psEnv11) return fail("unknown paper code " + std::to_string(code));
    Setup& st = s_->active().setup;
    st.paper = code;
    if (auto p = paper_points(code)) {
        const bool landscape = st.orientation == 1;
        st.width = landscape ? p->height : p->width;
        st.height = landscape ? p->width : p->height;
    }
    return true;
}

int32_t Document::paper_size() const { return in_document() ? s_->active().setup.paper : 0; }

bool Document::set_page_width(int32_t points) {
    if (!in_document()) return fail("no document");
    if (points < 1 || points > kMaxPoints) return fail("page width out of range: " + std::to_string(points));
    s_->active().setup.width = points;
    return true;
}

bool Document::set_page_height(int32_t points) {
    if (!in_document()) return fail("no document");
    if (points < 1 || points > kMaxPoints) return fail("page height out of range: " + std::to_string(points));
    s_->active().setup.height = points;
    return true;
}

int32_t Document::page_width() const {
    return in_document() ? static_cast<int32_t>(std::lround(s_->active().setup.width)) : 0;
}
int32_t Document::page_height() const {
    return in_document() ? static_cast<int32_t>(std::lround(s_->active().setup.height)) : 0;
}

bool Document::set_orientation(int32_t orientation) {
    if (!in_document()) return fail("no document");
    if (orientation != 0 && orientation != 1) return fail("orientation must be 0 or 1");
    Setup& st = s_->active().setup;
    st.orientation = orientation;
    const bool landscape_shape = st.width > st.height;
    if ((orientation == 1) != landscape_shape && st.width != st.height) std::swap(st.width, st.height);
    return true;
}

int32_t Document::orientation() const { return in_document() ? s_->active().setup.orientation : 0; }

int32_t Document::next_template_number() const {
    if (!in_document()) return 1;
    return static_cast<int32_t>(s_->templates.size()) + (s_->templ ? 2 : 1);
}

bool Document::set_template_drawing(bool on) {
    if (!in_document()) return fail("no document");
    s_->finish_template();
    if (on) {
        s_->templ = Canvas{};
        s_->templ->setup = s_->page.setup;
    }
    return true;
}

bool Document::template_drawing() const { return in_document() && s_->templ.has_value(); }

bool Document::place_template(int32_t number) {
    if (!in_document()) return fail("no document");
    if (number < 1 || static_cast<size_t>(number) > s_->templates.size())
        return fail("no template " + std::to_string(number));
    Op op;
    op.templ = number;
    s_->active().ops.push_back(op);
    return true;
}

bool Document::play_emf_file(std::string_view windows_path, double x, double y, double, double, double x_scale,
                             double y_scale) {
    if (!in_document()) return fail("no document");
    auto bytes = files::read_all(windows_path);
    if (!bytes) return fail("cannot read " + std::string(windows_path));
    auto emf = std::make_shared<gdi::EmfFile>(gdi::EmfFile::parse(std::move(*bytes)));
    if (!emf->valid()) return fail("not a metafile: " + std::string(windows_path));
    return play_emf(std::move(emf), x, y, x_scale, y_scale);
}

bool Document::play_emf(std::shared_ptr<const gdi::EmfFile> emf, double x, double y, double x_scale, double y_scale) {
    if (!in_document()) return fail("no document");
    auto scale_ok = [](double s) { return std::isfinite(s) && std::fabs(s) > 1e-9 && std::fabs(s) < 1e6; };
    if (!emf || !emf->valid()) return fail("not a metafile");
    if (!scale_ok(x_scale) || !scale_ok(y_scale) || !std::isfinite(x) || !std::isfinite(y))
        return fail("scale or position out of range");
    Op op;
    op.emf = std::move(emf);
    op.x = x, op.y = y, op.sx = x_scale, op.sy = y_scale;
    s_->active().ops.push_back(op);
    return true;
}

bool Document::new_page() {
    if (!in_document()) return fail("no document");
    s_->finish_template();
    const bool whole_so_far = s_->damage.empty();
    s_->flush_page();
    // The document goes on, but it will not be written.
    if (whole_so_far && !s_->damage.empty()) return fail(s_->damage + " (the document will not be written)");
    return true;
}

int32_t Document::page_count() const { return in_document() ? s_->pages_written + 1 : 0; }

bool Document::end_document() {
    if (!in_document()) return fail("no document");
    std::unique_ptr<State> st = std::move(s_);
    st->finish_template();
    st->flush_page();
    damaged_page_ = st->damaged_page;
    page_damage_ = st->damage_cause;
    notes_ = std::move(st->notes);
    // A page drawn short is not written as if it were whole.
    if (!st->damage.empty()) return fail(st->damage + ": not drawn whole");
    cairo_destroy(st->cr);
    st->cr = nullptr;
    cairo_surface_finish(st->surface);
    const cairo_status_t status = cairo_surface_status(st->surface);
    cairo_surface_destroy(st->surface);
    st->surface = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) return fail(std::string("drawing failed: ") + cairo_status_to_string(status));
    std::shared_ptr<InputSource> drawn = st->scratch.reader();
    st->close();
    if (!drawn) return fail("cannot read the drawn document back");
    if (output_host_.empty()) return fail("no output file");

    // Document information and compression, written into a file of this
    // run's own beside the target, then moved over it.
    const auto fill_info = [&](QPDFObjectHandle& info) {
        const std::pair<const char*, const std::string*> texts[] = {
            {"/Title", &document_}, {"/Author", &author_},   {"/Subject", &extra1_},
            {"/Creator", &extra2_}, {"/Machine", &machine_}, {"/Printer", &printer_},
        };
        for (const auto& [key, value] : texts) {
            if (value->empty())
                info.removeKey(key);
            else
                info.replaceKey(key, QPDFObjectHandle::newUnicodeString(*value));
        }
        const std::string date = pdf_date(date_ ? *date_ : core::local_time());
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
        info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
    };
    fs::path part;
    try {
        part = detail::write_finished(drawn, output_host_, fill_info, compression_ != 0, &st->kept);
    } catch (const std::exception& e) {
        return fail(std::string("cannot write the PDF: ") + e.what());
    }
    std::error_code ec;
    fs::rename(part, output_host_, ec);
    if (ec) {
        fs::remove(part, ec);
        return fail("cannot write " + output_);
    }
    error_.clear();
    if (show_) system::shell_execute("open", output_);
    return true;
}

}  // namespace platform::pdfdraw
