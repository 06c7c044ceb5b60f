// Printing through the spooler: printer names, the paper of a printer, the
// placement of pages on it, and the job (a PDF of the printed sheets, sent
// as RAW data).
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>

#include "platform/pdfproc/document_state.h"
#include "platform/pdfproc/internal.h"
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

// A form that draws the page as it is shown: its content, its resources,
// its visible box (the trim box, else the crop box, else the media box)
// and its turn and unit.
QPDFObjectHandle page_form(QPDF& source, QPDFObjectHandle page) {
    QPDFPageObjectHelper helper(page);
    auto form = source.newStream();
    auto dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/Resources", helper.getAttribute("/Resources", false).shallowCopy());
    dict.replaceKey("/Group", helper.getAttribute("/Group", false).shallowCopy());
    dict.replaceKey("/BBox", helper.getTrimBox(false).shallowCopy());
    form.replaceStreamData(std::make_shared<PageContent>(page), QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
    if (!helper.getAttribute("/Rotate", false).isNull() || !helper.getAttribute("/UserUnit", false).isNull())
        dict.replaceKey("/Matrix", QPDFObjectHandle::newFromMatrix(helper.getMatrixForTransformations()));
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

std::string build_print_job(QPDF& source, const std::vector<QPDFObjectHandle>& pages,
                            const std::vector<QPDFObjectHandle>& all_pages, double paper_width,
                            double paper_height, int scaling, bool auto_rotate_center, const std::string& title) {
    PrintSettings settings;
    settings.scaling = static_cast<Scaling>(std::clamp(scaling, 0, 2));
    settings.auto_rotate_center = auto_rotate_center;

    // The sheets, their page tree, catalog and information are new objects
    // of the document, and the job is written from it: the writer takes
    // what the sheets lead to one object after another, however deep the
    // document's objects lie within one another.
    auto tree = source.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    auto kids = QPDFObjectHandle::newArray();
    for (auto page : pages) {
        auto form = page_form(source, page);
        auto bbox = form.getDict().getKey("/BBox");
        if (!bbox.isRectangle()) throw std::runtime_error("page without a box");
        QPDFMatrix fm;
        auto fmatrix = form.getDict().getKey("/Matrix");
        if (fmatrix.isMatrix()) fm = QPDFMatrix(fmatrix.getArrayAsMatrix());
        auto r = fm.transformRectangle(bbox.getArrayAsRectangle());
        Matrix m = place_on_paper(r.llx, r.lly, r.urx - r.llx, r.ury - r.lly, paper_width, paper_height,
                                  settings);

        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Page", form);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        std::string content = "q " + QPDFMatrix(m.a, m.b, m.c, m.d, m.e, m.f).unparse() + " cm /Page Do Q\n";
        auto sheet = QPDFObjectHandle::newDictionary();
        sheet.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        sheet.replaceKey("/Parent", tree);
        sheet.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                          0, 0, paper_width, paper_height)));
        sheet.replaceKey("/Resources", resources);
        sheet.replaceKey("/Contents", QPDFObjectHandle::newStream(&source, content));
        kids.appendItem(source.makeIndirectObject(sheet));
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
    auto catalog = QPDFObjectHandle::newDictionary();
    catalog.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
    catalog.replaceKey("/Pages", tree);
    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));

    const std::set<QPDFObjGen> left_out = page_tree_of(all_pages);
    WriteOptions o;
    o.root = source.makeIndirectObject(catalog);
    o.info = source.makeIndirectObject(info);
    o.left_out = &left_out;
    o.id1 = o.id2 = random_bytes(16);
    if (kids.getArrayNItems() > 0) o.page = kids.getArrayItem(0);
    return write_document(source, o);
}

bool submit_raw_job(std::string_view printer, const std::string& document, const std::string& data,
                    int pages) {
    sp::PrinterHandle h = 0;
    if (!sp::OpenPrinter(printer, &h, nullptr)) return false;
    sp::DocInfo1 doc;
    doc.pDocName = document;
    doc.pDatatype = sp::kDatatypeRaw;
    bool ok = sp::StartDocPrinter(h, 1, doc) != 0;
    if (ok) {
        // The whole file goes with the first sheet; the others are counted.
        for (int page = 0; ok && page < std::max(pages, 1); ++page) {
            ok = sp::StartPagePrinter(h);
            for (size_t done = 0; ok && page == 0 && done < data.size();) {
                uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1u << 20));
                uint32_t written = 0;
                ok = sp::WritePrinter(h, data.data() + done, chunk, &written) && written == chunk;
                done += chunk;
            }
            ok = ok && sp::EndPagePrinter(h);
        }
        if (ok) ok = sp::EndDocPrinter(h);
        else sp::AbortPrinter(h);
    }
    sp::ClosePrinter(h);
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
    // left objects of the file unread: then the document is cut short.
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
        PrintSettings settings;
        if (options >= 1 && options <= static_cast<int>(s_->print_settings.size()))
            settings = s_->print_settings[options - 1];
        std::vector<QPDFObjectHandle> every, pages;
        for (auto& page : all) every.push_back(page.getObjectHandle());
        for (int i = first_page; i <= last_page; ++i) pages.push_back(every[i - 1]);
        // What the pages decode to is measured first, without keeping it:
        // a document beyond its budget or a page beyond its own is refused
        // before anything is built.
        problem = detail::measure_pages(pages, first_page, budget);
        if (!problem.empty()) return 0;
        // Making the pages into forms adds objects to the document.
        s_->changes_known = false;
        auto paper = printer_paper(printer);
        std::string job = detail::build_print_job(*s_->pdf, pages, every, paper.width, paper.height,
                                                  static_cast<int>(settings.scaling),
                                                  settings.auto_rotate_center, settings.title);
        // A decoding stopped on the way may have left the job short.
        if (budget.beyond()) {
            problem = budget.problem();
            return 0;
        }
        if (!detail::submit_raw_job(printer, settings.title, job, static_cast<int>(pages.size()))) {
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
