// Printing through the spooler: printer names, the paper of a printer, the
// placement of pages on it, and the job (a PDF of the printed sheets, sent
// as RAW data).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>

#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>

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

using Clock = std::chrono::steady_clock;

std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// What the decoding of a page's streams came to, counted as they decode:
// the decoding stops (the write throws, which the stream's reader takes as
// a failed decoding) once the page's budget is spent or the time is up.
class DecodeBudget : public Pipeline {
public:
    DecodeBudget(uint64_t room, Clock::time_point deadline)
        : Pipeline("print budget", nullptr), room_(room), deadline_(deadline) {}
    void write(unsigned char const*, size_t len) override {
        used_ += len;
        if (used_ > room_) {
            beyond_bytes_ = true;
            throw std::length_error("beyond the page's budget");
        }
        if (Clock::now() > deadline_) {
            beyond_time_ = true;
            throw std::runtime_error("out of time");
        }
    }
    void finish() override {}

    // Counts what does not need decoding to be known (an image's pixels).
    bool add(uint64_t bytes) {
        used_ += bytes;
        beyond_bytes_ = beyond_bytes_ || used_ > room_;
        return !beyond_bytes_;
    }
    bool beyond_bytes() const { return beyond_bytes_; }
    bool beyond_time() const { return beyond_time_; }
    bool beyond() const { return beyond_bytes_ || beyond_time_; }

private:
    uint64_t room_;
    Clock::time_point deadline_;
    uint64_t used_ = 0;
    bool beyond_bytes_ = false;
    bool beyond_time_ = false;
};

// The components of a colour space a decoded image holds per pixel.
uint64_t components(QPDFObjectHandle space) {
    if (space.isArray() && space.getArrayNItems() > 0) {
        auto family = space.getArrayItem(0);
        if (family.isName() && family.getName() == "/ICCBased" && space.getArrayNItems() > 1) {
            auto n = space.getArrayItem(1).isStream() ? space.getArrayItem(1).getDict().getKey("/N")
                                                            : QPDFObjectHandle::newNull();
            if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32) return static_cast<uint64_t>(n.getIntValue());
            return 3;
        }
        if (family.isName() && (family.getName() == "/Indexed" || family.getName() == "/Separation")) return 1;
        if (family.isName() && family.getName() == "/DeviceN" && space.getArrayNItems() > 1 &&
            space.getArrayItem(1).isArray())
            return std::max<uint64_t>(1, static_cast<uint64_t>(space.getArrayItem(1).getArrayNItems()));
        return components(family);
    }
    if (space.isName()) {
        const std::string name = space.getName();
        if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") return 1;
        if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
    }
    return 3;
}

// An image's bytes once decoded, from what its dictionary declares (the
// printer decodes it to that size; printing copies its data as it is).
uint64_t image_bytes(QPDFObjectHandle dict) {
    const auto number = [&](const char* key, int64_t fallback) {
        auto v = dict.getKey(key);
        return v.isInteger() ? std::max<int64_t>(0, v.getIntValue()) : fallback;
    };
    const auto width = static_cast<uint64_t>(std::min<int64_t>(number("/Width", 0), int64_t{1} << 31));
    const auto height = static_cast<uint64_t>(std::min<int64_t>(number("/Height", 0), int64_t{1} << 31));
    const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    const uint64_t bits = mask ? 1 : static_cast<uint64_t>(std::clamp<int64_t>(number("/BitsPerComponent", 8), 1, 16));
    const uint64_t per_pixel = bits * (mask ? 1 : components(dict.getKey("/ColorSpace")));
    return (width * per_pixel + 7) / 8 * height;
}

// Counts what a page decodes when it is printed: its content streams (each
// as often as the page names it), the forms it draws (a paper laid on the
// page is one) with what they draw in turn, and its images. False when the
// budget is spent, the time is up, or a stream cannot be decoded
// (`damaged` names it then).
class PageDecoding {
public:
    explicit PageDecoding(DecodeBudget& budget) : budget_(budget) {}

    bool content(QPDFObjectHandle contents) {
        if (contents.isStream()) return decode(contents, "its content");
        if (contents.isArray())
            for (int i = 0; i < contents.getArrayNItems(); ++i)
                if (auto part = contents.getArrayItem(i); part.isStream() && !decode(part, "its content")) return false;
        return true;
    }

    bool resources(QPDFObjectHandle res) {
        if (!res.isDictionary()) return true;
        auto xobjects = res.getKey("/XObject");
        if (!xobjects.isDictionary()) return true;
        for (const auto& key : xobjects.getKeys()) {
            auto x = xobjects.getKey(key);
            if (!x.isStream() || (x.isIndirect() && !seen_.insert(x.getObjGen()).second)) continue;
            auto dict = x.getDict();
            auto subtype = dict.getKey("/Subtype");
            if (!subtype.isName()) continue;
            if (subtype.getName() == "/Form") {
                if (!decode(x, "its form " + key) || !resources(dict.getKey("/Resources"))) return false;
            } else if (subtype.getName() == "/Image") {
                if (!budget_.add(image_bytes(dict))) return false;
                if (auto smask = dict.getKey("/SMask"); smask.isStream() && !budget_.add(image_bytes(smask.getDict())))
                    return false;
            }
        }
        return true;
    }

    const std::string& damaged() const { return damaged_; }

private:
    bool decode(QPDFObjectHandle stream, const std::string& what) {
        const bool decoded = stream.pipeStreamData(&budget_, nullptr, 0, qpdf_dl_generalized, true, false);
        if (budget_.beyond()) return false;
        if (!decoded) damaged_ = what + " cannot be decoded";
        return decoded;
    }

    DecodeBudget& budget_;
    std::set<QPDFObjGen> seen_;
    std::string damaged_;
};

}  // namespace

std::string print_budget_problem(const std::vector<QPDFObjectHandle>& pages, int first_number) {
    const auto deadline = Clock::now() + std::chrono::seconds(kPrintDecodeSeconds);
    int number = first_number;
    for (auto page : pages) {
        const std::string which = "page " + std::to_string(number++);
        DecodeBudget budget(kPrintDecodedBytesPerPage, deadline);
        PageDecoding decoding(budget);
        QPDFPageObjectHelper helper(page);
        const bool whole = decoding.content(page.getKey("/Contents")) &&
                           decoding.resources(helper.getAttribute("/Resources", false));
        if (budget.beyond_bytes())
            return which + " decodes to more than " + megabytes(kPrintDecodedBytesPerPage) +
                   " (its content, the forms it draws and its images): a page may take at most " +
                   megabytes(kPrintDecodedBytesPerPage) + " to be printed";
        if (budget.beyond_time())
            return "decoding the pages took longer than " + std::to_string(kPrintDecodeSeconds) + " seconds (up to " +
                   which + "): a document may take at most " + std::to_string(kPrintDecodeSeconds) +
                   " seconds to be printed";
        if (!whole) return which + " is damaged: " + decoding.damaged();
    }
    return "";
}

std::string build_print_job(QPDF& source, const std::vector<QPDFObjectHandle>& pages,
                            double paper_width, double paper_height, int scaling,
                            bool auto_rotate_center, const std::string& title) {
    PrintSettings settings;
    settings.scaling = static_cast<Scaling>(std::clamp(scaling, 0, 2));
    settings.auto_rotate_center = auto_rotate_center;

    QPDF job;
    job.emptyPDF();
    job.setSuppressWarnings(true);
    QPDFPageDocumentHelper sheets(job);
    for (auto page : pages) {
        QPDFPageObjectHelper helper(page);
        auto form = helper.getFormXObjectForPage(true);
        auto bbox = form.getDict().getKey("/BBox");
        if (!bbox.isRectangle()) throw std::runtime_error("page without a box");
        QPDFMatrix fm;
        auto fmatrix = form.getDict().getKey("/Matrix");
        if (fmatrix.isMatrix()) fm = QPDFMatrix(fmatrix.getArrayAsMatrix());
        auto r = fm.transformRectangle(bbox.getArrayAsRectangle());
        Matrix m = place_on_paper(r.llx, r.lly, r.urx - r.llx, r.ury - r.lly, paper_width, paper_height,
                                  settings);

        auto copied = job.copyForeignObject(form);
        auto resources = QPDFObjectHandle::newDictionary();
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Page", copied);
        resources.replaceKey("/XObject", xobjects);
        std::string content = "q " + QPDFMatrix(m.a, m.b, m.c, m.d, m.e, m.f).unparse() + " cm /Page Do Q\n";
        auto sheet = QPDFObjectHandle::newDictionary();
        sheet.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        sheet.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                          0, 0, paper_width, paper_height)));
        sheet.replaceKey("/Resources", resources);
        sheet.replaceKey("/Contents", QPDFObjectHandle::newStream(&job, content));
        sheets.addPage(job.makeIndirectObject(sheet), false);
    }
    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    job.getTrailer().replaceKey("/Info", job.makeIndirectObject(info));

    WriteOptions o;
    o.id1 = o.id2 = random_bytes(16);
    auto all = sheets.getAllPages();
    if (!all.empty()) o.page = all.front().getObjectHandle();
    return write_document(job, o);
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

}  // namespace platform::pdfproc
