// Printing through the spooler: printer names, the paper of a printer, the
// placement of pages on it, and the job (a PDF of the printed sheets, sent
// as RAW data).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>

#include "platform/pdfproc/document_state.h"
#include "platform/pdfproc/internal.h"
#include "platform/pdfproc/object_walk.h"
#include "platform/pdfproc/pdfproc.h"
#include "platform/spooler/spooler.h"

namespace platform::pdfproc {

namespace sp = platform::spooler;

Matrix place_on_paper(double llx, double lly, double width, double height, double paper_width,
                      double paper_height, const PrintSettings& settings) {
    const bool usable = width > 0 && height > 0 && paper_width > 0 && paper_height > 0;
    const bool rotate = usable && settings.auto_rotate_center && width != height &&
                        paper_width != paper_height &&
                        ((width > height) != (paper_width > paper_height));
    const double w = rotate ? height : width;
    const double h = rotate ? width : height;
    double s = 1;
    if (usable && settings.scaling != Scaling::None) {
        s = std::min(paper_width / w, paper_height / h);
        if (settings.scaling == Scaling::Shrink) s = std::min(s, 1.0);
    }
    double tx = 0, ty = paper_height - h * s;  // top-left corner of the sheet
    if (settings.auto_rotate_center) {
        tx = (paper_width - w * s) / 2;
        ty = (paper_height - h * s) / 2;
    }
    Matrix m;
    if (rotate) {
        // A quarter turn to the left: the page's left edge goes to the bottom.
        m.a = 0;
        m.b = s;
        m.c = -s;
        m.d = 0;
        m.e = s * (height + lly) + tx;
        m.f = ty - s * llx;
    } else {
        m.a = s;
        m.d = s;
        m.e = tx - s * llx;
        m.f = ty - s * lly;
    }
    return m;
}

PaperSize printer_paper(std::string_view printer) {
    PaperSize p;
    auto info = sp::printer_info(printer);
    if (!info || !info->pDevMode) return p;
    const auto& dm = *info->pDevMode;
    if ((dm.dmFields & sp::DM_PAPERWIDTH) && (dm.dmFields & sp::DM_PAPERLENGTH) && dm.dmPaperWidth > 0 &&
        dm.dmPaperLength > 0) {
        // Tenths of a millimetre.
        p.width = std::round(dm.dmPaperWidth * 72.0 / 254.0);
        p.height = std::round(dm.dmPaperLength * 72.0 / 254.0);
    } else {
        struct Known {
            int code;
            double w, h;
        };
        static const Known known[] = {
            {1, 612, 792},   {3, 792, 1224}, {5, 612, 1008}, {8, 842, 1191},
            {9, 595, 842},   {11, 420, 595}, {13, 516, 729},
        };
        for (const auto& k : known)
            if (k.code == dm.dmPaperSize) p = {k.w, k.h};
    }
    if (dm.dmOrientation == 2) std::swap(p.width, p.height);
    return p;
}

std::string printer_names_text() {
    std::string out;
    for (const auto& name : sp::printer_names()) {
        if (!out.empty()) out += ",";
        out += name;
    }
    return out;
}

std::string default_printer_name() {
    std::string name;
    uint32_t size = 0;
    if (sp::GetDefaultPrinter(&name, &size)) return name;
    if (sp::GetLastError() != sp::ERROR_INSUFFICIENT_BUFFER) return "";
    if (!sp::GetDefaultPrinter(&name, &size)) return "";
    return name;
}

namespace detail {

namespace {

// The page's content streams, decoded one after the other and handed on
// as they come, never held whole (what a page's form draws).
class PageContent : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit PageContent(QPDFObjectHandle page) : page_(page) {}
    void provideStreamData(QPDFObjGen const&, Pipeline* out) override {
        // One piece of the whole: the end of one stream does not end it.
        class Piece : public Streamed {
        public:
            explicit Piece(Pipeline* next) : Streamed(next) {}
            void write(unsigned char const* data, size_t len) override {
                if (len > 0) last_ = data[len - 1];
                getNext()->write(data, len);
            }
            void finish() override {}
            unsigned char last() const { return last_; }

        private:
            unsigned char last_ = '\n';
        } piece(out);
        auto contents = page_.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) streams.push_back(contents);
        else if (contents.isArray())
            for (auto& part : contents.getArrayAsVector())
                if (part.isStream()) streams.push_back(part);
        for (auto stream : streams) {
            // Streams are joined at a line break, as a reader joins them.
            if (piece.last() != '\n') piece.write(reinterpret_cast<const unsigned char*>("\n"), 1);
            if (!stream.pipeStreamData(&piece, nullptr, 0, qpdf_dl_specialized, true, false))
                throw std::runtime_error("the page's content cannot be decoded");
        }
        out->finish();
    }

private:
    QPDFObjectHandle page_;
};

// The page's content as a form in `job`: its box and resources.
QPDFObjectHandle content_form(QPDF& job, QPDFObjectHandle page, QPDFObjectHandle box, QPDFObjectHandle resources) {
    auto form = job.newStream();
    auto dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", box);
    if (!resources.isNull()) dict.replaceKey("/Resources", resources);
    form.replaceStreamData(std::make_shared<PageContent>(page), QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
    return form;
}

// `base`, or `base` with the first number after it that `dict` does not
// hold yet.
std::string free_key(QPDFObjectHandle dict, const std::string& base) {
    std::string key = base;
    for (int i = 1; dict.hasKey(key); ++i) key = base + std::to_string(i);
    return key;
}

// The dictionary under `key` of `resources` (a copy of the page's), made its
// own (a copy of the document's, or a new one) so that names can be added
// to it.
QPDFObjectHandle own_entry(QPDF& document, QPDFObjectHandle resources, const char* key) {
    auto held = resources.getKey(key);
    if (held.isDictionary() && !held.isIndirect()) return held;  // a copy already
    auto own = held.isDictionary() ? fresh_copy(document, held) : QPDFObjectHandle::newDictionary();
    resources.replaceKey(key, own);
    return own;
}

// A form in `job` that draws the page as a reader prints it: its content
// and the appearances of the annotations it prints, within its crop box,
// turned by its /Rotate and scaled by its /UserUnit.
QPDFObjectHandle page_form(QPDF& document, QPDF& job, const PrintedPage& printed) {
    QPDFObjectHandle page = printed.page;
    QPDFPageObjectHelper helper(page);
    const auto shown = shown_page(page);
    if (!shown) throw std::runtime_error("a page is no dictionary");
    const auto& b = shown->box;
    const auto box = QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(b.llx, b.lly, b.urx, b.ury));
    auto resources = helper.getAttribute("/Resources", false);
    resources = resources.isDictionary() ? fresh_copy(document, resources) : QPDFObjectHandle::newDictionary();

    QPDFObjectHandle form;
    if (printed.annotations.empty()) {
        form = content_form(job, page, box, resources);
    } else {
        // The content in a form of its own, so that what it leaves set (a
        // state not restored, marked content not ended) does not reach the
        // appearances, each drawn in the page's user space as a reader
        // draws it, in its optional content where it has one. Content and
        // appearances share one resource dictionary, as a reader draws an
        // appearance without resources of its own with the page's.
        auto shared = job.makeIndirectObject(resources);
        auto xobjects = own_entry(document, shared, "/XObject");
        QPDFObjectHandle properties = QPDFObjectHandle::newNull();
        const std::string content = free_key(xobjects, "/NvxContent");
        xobjects.replaceKey(content, content_form(job, page, box, shared));
        std::string text = QPDFObjectHandle::newName(content).unparse() + " Do\n";
        std::map<QPDFObjGen, std::string> names;
        for (const auto& a : printed.annotations) {
            auto& name = names[a.appearance.getObjGen()];
            if (name.empty()) {
                name = free_key(xobjects, "/NvxAnnot" + std::to_string(names.size()));
                xobjects.replaceKey(name, a.appearance);
            }
            std::string draw =
                "q " + a.placement.unparse() + " cm " + QPDFObjectHandle::newName(name).unparse() + " Do Q";
            if (auto oc = a.optional_content; !oc.isNull()) {
                if (properties.isNull()) properties = own_entry(document, shared, "/Properties");
                const std::string tag = free_key(properties, "/NvxOC");
                properties.replaceKey(tag, oc);
                draw = "/OC " + QPDFObjectHandle::newName(tag).unparse() + " BDC " + draw + " EMC";
            }
            text += draw + "\n";
        }
        form = job.newStream(text);
        auto dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", box);
        dict.replaceKey("/Resources", shared);
    }
    auto dict = form.getDict();
    if (auto group = helper.getAttribute("/Group", false); group.isDictionary())
        dict.replaceKey("/Group", fresh_copy(document, group));
    // Turned clockwise as the page is shown, in units of /UserUnit points.
    auto unit = page.getKey("/UserUnit");
    const double s = unit.isNumber() && unit.getNumericValue() > 0 && std::isfinite(unit.getNumericValue())
                         ? unit.getNumericValue()
                         : 1.0;
    if (shown->rotate != 0 || s != 1) {
        const QPDFMatrix turn = shown->rotate == 90    ? QPDFMatrix(0, -s, s, 0, 0, 0)
                                : shown->rotate == 180 ? QPDFMatrix(-s, 0, 0, -s, 0, 0)
                                : shown->rotate == 270 ? QPDFMatrix(0, s, -s, 0, 0, 0)
                                                       : QPDFMatrix(s, 0, 0, s, 0, 0);
        dict.replaceKey("/Matrix", QPDFObjectHandle::newFromMatrix(turn));
    }
    return form;
}

// The document's own pages and the nodes of its page tree above them: a
// job refers to none of them (a form that names one names nothing there).
std::set<QPDFObjGen> page_tree_of(const std::vector<QPDFObjectHandle>& all) {
    std::set<QPDFObjGen> tree;
    for (auto page : all)
        for (auto node = page; node.isIndirect() && node.isDictionary() && tree.insert(node.getObjGen()).second;)
            node = node.getKey("/Parent");
    return tree;
}

}  // namespace

QPDFObjectHandle fresh_copy(QPDF& document, QPDFObjectHandle h) {
    ObjectWalk walk(kMaxObjectDepth);
    const std::function<QPDFObjectHandle(QPDFObjectHandle, bool)> copy = [&](QPDFObjectHandle v, bool top) {
        if (v.isIndirect() && !top) return document.getObject(v.getObjGen());
        if (!v.isArray() && !v.isDictionary()) return v.isStream() ? v : v.shallowCopy();
        std::optional<ObjectWalk::Step> step;
        try {
            step.emplace(walk, v);
        } catch (const ObjectWalk::Refused&) {
            throw std::runtime_error("its objects lie more than " + std::to_string(kMaxObjectDepth) +
                                     " deep within one another");
        }
        if (v.isArray()) {
            auto a = QPDFObjectHandle::newArray();
            for (const auto& item : v.getArrayAsVector()) a.appendItem(copy(item, false));
            return a;
        }
        // Made whole: replaceKey() would read each object named, to leave
        // out the null ones.
        std::map<std::string, QPDFObjectHandle> items;
        for (const auto& [key, item] : v.getDictAsMap()) items.emplace(key, copy(item, false));
        return QPDFObjectHandle::newDictionary(items);
    };
    return copy(h, true);
}

void write_print_job(QPDF& document, const PrintJob& j, const files::ChunkWriter& sink) {
    // The job's own objects (its sheets, their page tree, catalog and
    // information, the forms of the pages) are made in a document of their
    // own; the job is written from it, one object after another, however
    // deep the document's objects lie within one another.
    QPDF job;
    job.emptyPDF();
    auto tree = job.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    auto kids = QPDFObjectHandle::newArray();
    for (const auto& printed : j.pages) {
        auto form = page_form(document, job, printed);
        auto bbox = form.getDict().getKey("/BBox");
        QPDFMatrix fm;
        auto fmatrix = form.getDict().getKey("/Matrix");
        if (fmatrix.isMatrix()) fm = QPDFMatrix(fmatrix.getArrayAsMatrix());
        auto r = fm.transformRectangle(bbox.getArrayAsRectangle());
        Matrix m = place_on_paper(r.llx, r.lly, r.urx - r.llx, r.ury - r.lly, j.paper_width, j.paper_height,
                                  j.settings);

        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Page", form);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        std::string content = "q " + QPDFMatrix(m.a, m.b, m.c, m.d, m.e, m.f).unparse() + " cm /Page Do Q\n";
        auto sheet = QPDFObjectHandle::newDictionary();
        sheet.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        sheet.replaceKey("/Parent", tree);
        sheet.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                          0, 0, j.paper_width, j.paper_height)));
        sheet.replaceKey("/Resources", resources);
        sheet.replaceKey("/Contents", job.newStream(content));
        kids.appendItem(job.makeIndirectObject(sheet));
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
    auto catalog = QPDFObjectHandle::newDictionary();
    catalog.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
    catalog.replaceKey("/Pages", tree);
    if (auto oc = j.optional_content; !oc.isNull()) catalog.replaceKey("/OCProperties", oc);
    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(j.settings.title));

    const std::set<QPDFObjGen> left_out = page_tree_of(j.all_pages);
    WriteOptions o;
    o.document = &document;
    o.root = job.makeIndirectObject(catalog);
    o.info = job.makeIndirectObject(info);
    o.left_out = &left_out;
    o.reread = j.reread;
    o.changed = j.changed;
    o.id1 = o.id2 = random_bytes(16);
    if (kids.getArrayNItems() > 0) o.page = kids.getArrayItem(0);
    // What the write reads of the document's file again (and the pages'
    // content it decodes) counts against the budget, but a structure the
    // second reading cuts short leaves the document whole.
    std::optional<SecondReadingScope> scope;
    if (o.reread && current_budget()) scope.emplace(*current_budget());
    write_document(job, o, sink);
}

bool submit_raw_job(std::string_view printer, const std::string& document, int pages,
                    const std::function<bool(const files::ChunkWriter&)>& fill) {
    sp::PrinterHandle h = 0;
    if (!sp::OpenPrinter(printer, &h, nullptr)) return false;
    struct Closed {
        sp::PrinterHandle h;
        ~Closed() { sp::ClosePrinter(h); }
    } closed{h};
    sp::DocInfo1 doc;
    doc.pDocName = document;
    doc.pDatatype = sp::kDatatypeRaw;
    if (sp::StartDocPrinter(h, 1, doc) == 0) return false;
    // The whole file goes with the first sheet; the others are counted.
    bool ok = sp::StartPagePrinter(h);
    const files::ChunkWriter write = [&](std::string_view data) {
        for (size_t done = 0; ok && done < data.size();) {
            const auto chunk = static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1u << 20));
            uint32_t written = 0;
            ok = sp::WritePrinter(h, data.data() + done, chunk, &written) && written == chunk;
            done += chunk;
        }
        return ok;
    };
    try {
        ok = ok && fill(write) && ok;
    } catch (...) {
        sp::AbortPrinter(h);
        // The printer refusing a piece stops the writer: the printer's doing.
        if (!ok) return false;
        throw;
    }
    ok = ok && sp::EndPagePrinter(h);
    for (int page = 1; ok && page < pages; ++page) ok = sp::StartPagePrinter(h) && sp::EndPagePrinter(h);
    if (ok) ok = sp::EndDocPrinter(h);
    else sp::AbortPrinter(h);
    return ok;
}

}  // namespace detail

// --------------------------------------------------------------- printing

int Document::print_options(int scaling, int auto_rotate_center, std::string_view title) {
    PrintSettings p;
    p.scaling = static_cast<Scaling>(std::clamp(scaling, 0, 2));
    p.auto_rotate_center = auto_rotate_center > 0;
    p.title = std::string(title);
    s_->print_settings.push_back(std::move(p));
    return static_cast<int>(s_->print_settings.size());
}

int Document::print_document(std::string_view printer, int first_page, int last_page, int options) {
    std::string& problem = s_->print_problem;
    problem.clear();
    if (s_->locked) {
        problem = "the document is encrypted with a password to open it: it cannot be printed without that password";
        return 0;
    }
    if (!s_->pdf || !s_->budget) {
        problem = "no document is open";
        return 0;
    }
    // A print measures the pages and makes the job within what the open
    // left of the document's budget. What it decodes is its own, unless it
    // left objects of the document unread: then the document is cut short.
    // (A second reading of the file cutting its own short leaves the
    // document whole: see SecondReadingScope.)
    detail::DecodeBudget budget = *s_->budget;
    struct Print {
        detail::DecodeBudget& budget;
        detail::DecodeBudget& document;
        detail::BudgetScope scope{budget, true};
        ~Print() {
            if (budget.structure_cut()) document.cut_structure();
        }
    } print{budget, *s_->budget};
    try {
        if (s_->cut()) {
            problem = "objects of the document were left unread for its budget";
            return 0;
        }
        if (printer.empty()) {
            problem = "no printer was named";
            return 0;
        }
        // A document that forbids printing prints only for its owner.
        if (s_->encryption && !(s_->level & 2) && !(s_->encryption->P & 4)) {
            problem = "the document forbids printing";
            return 0;
        }
        auto all = QPDFPageDocumentHelper(*s_->pdf).getAllPages();
        const int count = static_cast<int>(all.size());
        last_page = std::min(last_page, count);
        if (first_page < 1 || first_page > last_page) {
            problem = "no pages to print (" + std::to_string(first_page) + " to " + std::to_string(last_page) +
                      " of " + std::to_string(count) + ")";
            return 0;
        }
        detail::PrintJob job;
        if (options >= 1 && options <= static_cast<int>(s_->print_settings.size()))
            job.settings = s_->print_settings[options - 1];
        for (auto& page : all) job.all_pages.push_back(page.getObjectHandle());
        // The annotations the pages print with and the layers the document
        // prints are looked at in a second reading of the file, each let go
        // once looked at: a document does not keep what it merely holds.
        // (Whether there is anything to look at is asked of the entries as
        // they stand: hasKey() would read what they name.)
        const auto holds = [](QPDFObjectHandle dict, const char* key) { return dict.getDictAsMap().count(key) > 0; };
        bool looked_at = holds(s_->pdf->getRoot(), "/OCProperties");
        for (int i = first_page; i <= last_page && !looked_at; ++i) looked_at = holds(job.all_pages[i - 1], "/Annots");
        {
            std::shared_ptr<QPDF> again;
            std::optional<detail::SecondReadingScope> scope;
            if (looked_at) {
                scope.emplace(budget);
                again = s_->read_again();
                if (!again) scope.reset();
            }
            detail::PassingRead read(*s_->pdf, again, s_->changed, budget);
            for (int i = first_page; i <= last_page; ++i) {
                const auto page = job.all_pages[i - 1];
                job.pages.push_back({page, looked_at ? detail::printed_annotations(*s_->pdf, page, read)
                                                     : std::vector<detail::PrintedAnnotation>()});
            }
            if (looked_at) job.optional_content = detail::printed_optional_content(*s_->pdf, read);
        }
        // What the pages decode to is measured first, without keeping it:
        // a document beyond its budget or a page beyond its own is refused
        // before anything is built.
        problem = detail::measure_pages(job.pages, first_page, budget);
        if (!problem.empty()) return 0;
        const auto paper = printer_paper(printer);
        job.paper_width = paper.width;
        job.paper_height = paper.height;
        // The job takes what the pages draw from a second reading of the
        // file, so the document does not keep what it wrote of it.
        std::shared_ptr<QPDF> reread;
        {
            detail::SecondReadingScope scope(budget);
            reread = s_->read_again();
        }
        job.reread = reread.get();
        job.changed = &s_->changed;
        // The job goes to the printer as it is written, never held whole;
        // a decoding stopped on the way would leave it short: it is taken
        // back then.
        const bool taken = detail::submit_raw_job(
            printer, job.settings.title, static_cast<int>(job.pages.size()),
            [&](const files::ChunkWriter& write) {
                detail::write_print_job(*s_->pdf, job, write);
                return !budget.beyond();
            });
        if (budget.beyond()) {
            problem = budget.problem();
            return 0;
        }
        if (!taken) {
            problem = "the printer " + std::string(printer) + " did not take the job";
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        problem = budget.beyond() ? budget.problem() : std::string("the document cannot be read: ") + e.what();
        return 0;
    } catch (...) {
        problem = "the document cannot be read";
        return 0;
    }
}

const std::string& Document::print_problem() const { return s_->print_problem; }

}  // namespace platform::pdfproc
