// Reading back what the drawing library wrote: page sizes, information
// entries, form objects (through qpdf), text (through pdftotext) and the
// pages as poppler's and cairo's rasterisers draw them.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace pdf_inspect {

// `ok` becomes true only once every field has been read. When qpdf throws, the fields filled so
// far stay as they are.
struct Pdf {
    bool ok = false;
    std::vector<std::pair<int, int>> sizes;          // MediaBox width, height per page
    std::map<std::string, std::string> info;         // Info dictionary texts
    int forms = 0;                                   // form XObjects in the file
    std::vector<std::set<std::string>> page_forms;   // per page: the form objects its resources name
};

inline Pdf read(const std::filesystem::path& file) {
    Pdf p;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(file.c_str());
        for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
            QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
            // Widths and heights are upper corner minus lower corner, cut to whole points: a box
            // [0 0 595.28 841.89] gives 595 by 841.
            p.sizes.push_back({static_cast<int>(box.getArrayItem(2).getNumericValue() - box.getArrayItem(0).getNumericValue()),
                               static_cast<int>(box.getArrayItem(3).getNumericValue() - box.getArrayItem(1).getNumericValue())});
            std::set<std::string> forms;
            QPDFObjectHandle xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
            if (xobjects.isDictionary())
                for (auto& key : xobjects.getKeys()) {
                    QPDFObjectHandle x = xobjects.getKey(key);
                    // Forms are recorded by object and generation number joined by a space. A form
                    // named twice on a page counts once, and pages can be compared for sharing one
                    // form object.
                    if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                        forms.insert(x.getObjGen().unparse(' '));
                }
            p.page_forms.push_back(forms);
        }
        QPDFObjectHandle info = q.getTrailer().getKey("/Info");
        // Only string entries are kept, read as UTF-8; entries of other types are skipped.
        if (info.isDictionary())
            for (auto& key : info.getKeys())
                if (info.getKey(key).isString()) p.info[key] = info.getKey(key).getUTF8Value();
        // This counts every form stream in the file, including forms no page names directly.
        for (auto& o : q.getAllObjects())
            if (o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Form")) ++p.forms;
        p.ok = true;
    } catch (const std::exception&) {
        p.ok = false;
    }
    return p;
}

// The command's whole standard output is returned; when popen fails it is "" and `status` is left
// untouched. The status is the exit code, or −1 when the command did not exit normally.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = pclose(f);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string text(const std::filesystem::path& file) {
    // Standard error is discarded, so a file that cannot be read gives "" rather than an error
    // message.
    return run("pdftotext -enc UTF-8 '" + file.string() + "' - 2>/dev/null");
}

// Page `page` (from 1) rendered by pdftoppm at `dpi` in grey levels, 0 black
// to 255 white; empty when it cannot be rendered.
struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
    // The grey levels are row-major, and `x` and `y` must lie within width and height.
    int at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};
inline Grey grey_page(const std::filesystem::path& file, int page, int dpi) {
    const std::string n = std::to_string(page);
    const std::string pgm = run("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + n + " -l " + n + " '" +
                                file.string() + "' 2>/dev/null");
    Grey g;
    int maxval = 0, used = 0;
    // The header is "P5 width height maxval" followed by one white space byte. %n records where
    // maxval ends, hence the +1 below. Only a maxval of 255 gives one byte per pixel.
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &g.width, &g.height, &maxval, &used) != 3 || maxval != 255)
        return {};
    const size_t start = static_cast<size_t>(used) + 1, size = static_cast<size_t>(g.width) * g.height;
    // Output shorter than the header plus width × height bytes gives an empty page.
    if (pgm.size() < start + size) return {};
    g.px.assign(pgm.begin() + static_cast<std::ptrdiff_t>(start), pgm.begin() + static_cast<std::ptrdiff_t>(start + size));
    return g;
}

// Page `page` (from 1) rendered by pdftoppm at `dpi` in colour: 0xRRGGBB
// pixels, row by row; empty when it cannot be rendered.
struct Colour {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};
inline Colour colour_page(const std::filesystem::path& file, int page, int dpi) {
    const std::string n = std::to_string(page);
    const std::string ppm =
        run("pdftoppm -r " + std::to_string(dpi) + " -f " + n + " -l " + n + " '" + file.string() + "' 2>/dev/null");
    Colour c;
    int maxval = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &c.width, &c.height, &maxval, &used) != 3 || maxval != 255)
        return {};
    const size_t start = static_cast<size_t>(used) + 1, size = static_cast<size_t>(c.width) * c.height;
    // A colour pixel takes three bytes, red first, so a 10 × 4 page needs 120 bytes after the
    // header.
    if (ppm.size() < start + 3 * size) return {};
    for (size_t i = 0; i < size; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(ppm.data() + start + 3 * i);
        c.px.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return c;
}

// Page `page` (from 1) rendered by cairo's rasteriser (pdftocairo) at `dpi`:
// 0xRRGGBB pixels, row by row (grey levels in each channel with `grey`);
// empty when it cannot be rendered.
inline Colour cairo_colour_page(const std::filesystem::path& file, int page, int dpi, bool grey = false) {
    const std::string n = std::to_string(page);
    // With -singlefile the page is written without a page-number suffix, and "-" sends the PNG to
    // standard output so it can be decoded in memory.
    const std::string png = run(std::string("pdftocairo -png -singlefile ") + (grey ? "-gray " : "") + "-r " +
                                std::to_string(dpi) + " -f " + n + " -l " + n + " '" + file.string() + "' - 2>/dev/null");
    // A read cursor over the PNG bytes. The callback copies exactly `length` bytes, or reports a
    // read error when fewer remain, which leaves the surface in an error status.
    struct Reading {
        const std::string& data;
        size_t at = 0;
    } reading{png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto& r = *static_cast<Reading*>(closure);
            if (r.data.size() - r.at < length) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r.data.data() + r.at, length, out);
            r.at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reading);
    Colour c;
    // Only a successfully decoded RGB24 image is read; any other format leaves the page empty.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24) {
        // Flushing before touching the data directly makes the pixels up to date.
        cairo_surface_flush(s);
        c.width = cairo_image_surface_get_width(s), c.height = cairo_image_surface_get_height(s);
        for (int y = 0; y < c.height; ++y) {
            // Rows lie `stride` bytes apart, which can exceed four bytes per pixel, so each row is
            // copied on its own.
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                                y * cairo_image_surface_get_stride(s));
            c.px.insert(c.px.end(), row, row + c.width);
        }
        // The top byte of an RGB24 pixel is unused, so it is cleared to leave plain 0xRRGGBB.
        for (uint32_t& px : c.px) px &= 0xFFFFFF;
    }
    cairo_surface_destroy(s);
    return c;
}
inline Grey cairo_grey_page(const std::filesystem::path& file, int page, int dpi) {
    const Colour c = cairo_colour_page(file, page, dpi, true);
    Grey g;
    g.width = c.width, g.height = c.height;
    // With -gray the three channels carry the same level, so the green byte stands for the grey.
    for (uint32_t px : c.px) g.px.push_back(static_cast<unsigned char>(px >> 8));
    return g;
}

// Width and height of each image on page `page` (from 1), as pdfimages
// lists them (soft masks left out).
inline std::vector<std::pair<int, int>> image_sizes(const std::filesystem::path& file, int page) {
    const std::string n = std::to_string(page);
    const std::string list = run("pdfimages -list -f " + n + " -l " + n + " '" + file.string() + "' 2>/dev/null");
    std::vector<std::pair<int, int>> sizes;
    // Rows of pdfimages -list begin after the line of dashes under its headings; a list without
    // that line gives no sizes.
    size_t at = list.find("\n--");
    if (at == std::string::npos) return sizes;
    at = list.find('\n', at + 1);
    // A row is read only when a newline follows it. The type must be "image", which leaves out
    // soft masks listed as "smask".
    for (size_t end; at != std::string::npos && (end = list.find('\n', at + 1)) != std::string::npos; at = end) {
        int pg = 0, num = 0, w = 0, h = 0;
        char type[16] = {};
        if (std::sscanf(list.c_str() + at + 1, "%d %d %15s %d %d", &pg, &num, type, &w, &h) == 5 &&
            std::string(type) == "image")
            sizes.push_back({w, h});
    }
    return sizes;
}

// The content of page `page` (from 1), decoded; "" when it cannot be read.
inline std::string page_content(const std::filesystem::path& file, int page) {
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(file.c_str());
        // A page past the end, or page 0 (whose index wraps round), makes at() throw, and the
        // catch below returns "".
        QPDFObjectHandle p = q.getAllPages().at(static_cast<size_t>(page) - 1);
        std::string content;
        for (auto& stream : QPDFPageObjectHelper(p).getPageContents()) {
            // qpdf_dl_generalized decodes general filters such as Flate, so the operators read as
            // text. A newline after each stream keeps tokens of neighbouring streams apart.
            auto data = stream.getStreamData(qpdf_dl_generalized);
            content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            content += "\n";
        }
        return content;
    } catch (const std::exception&) {
        return {};
    }
}

// The tokens of a text, between white space.
inline std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> t;
    // Each token is a run of characters other than space, tab, CR and LF; a text of white space
    // alone gives no tokens.
    for (size_t at = text.find_first_not_of(" \t\r\n"); at != std::string::npos;) {
        const size_t end = text.find_first_of(" \t\r\n", at);
        t.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(" \t\r\n", end);
    }
    return t;
}

// The paths a content paints: each path's numbers and path operators with
// its painting operator, one text each (clip paths and the state between
// paths left out).
inline std::vector<std::string> painted_paths(const std::string& content) {
    std::vector<std::string> paths, numbers;
    std::string path;
    for (const std::string& t : tokens(content)) {
        // A token made only of digits, minus signs and points is held as an operand until the
        // operator after it.
        if (t.find_first_not_of("-.0123456789") == std::string::npos) {
            numbers.push_back(t);
            continue;
        }
        // Only m, l and h keep their operands in the path text. Any other operator, curves and
        // rectangles among them, drops its operands, and n drops the path built so far, as a
        // clip's path ends with it.
        if (t == "m" || t == "l" || t == "h") {
            for (const std::string& v : numbers) path += v + " ";
            path += t + " ";
        } else if (t == "f" || t == "f*" || t == "S" || t == "B" || t == "B*") {
            paths.push_back(path + t);
            path.clear();
        } else if (t == "n") {
            path.clear();
        }
        numbers.clear();
    }
    return paths;
}

// Where two lists of painted paths first differ ("" when they do not):
// their operators must match, their numbers be within `tolerance`.
inline std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                    double tolerance) {
    // Differing path counts are reported before any path is compared.
    if (a.size() != b.size()) return std::to_string(a.size()) + " paths against " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const std::vector<std::string> ta = tokens(a[i]), tb = tokens(b[i]);
        bool same = ta.size() == tb.size();
        for (size_t k = 0; same && k < ta.size(); ++k) {
            const bool number = ta[k].find_first_not_of("-.0123456789") == std::string::npos;
            // Numbers match by absolute difference: 1.0005 and 1.0015 differ by 0.001, within a
            // tolerance of 0.0011.
            same = number ? std::fabs(std::stod(ta[k]) - std::stod(tb[k])) <= tolerance : ta[k] == tb[k];
            if (!same) return "path " + std::to_string(i) + ", token " + std::to_string(k) + ": " + ta[k] + " against " + tb[k];
        }
        // Reached only when the token counts differ, since the loop above then never runs.
        if (!same) return "path " + std::to_string(i) + ": " + std::to_string(ta.size()) + " tokens against " + std::to_string(tb.size());
    }
    return "";
}

inline bool qpdf_check(const std::filesystem::path& file) {
    int status = -1;
    // Only an exit status of 0 counts as passing; a command that does not exit normally gives −1.
    run("qpdf --check '" + file.string() + "' >/dev/null 2>&1", &status);
    return status == 0;
}

}  // namespace pdf_inspect
