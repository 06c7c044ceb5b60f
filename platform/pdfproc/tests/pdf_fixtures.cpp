/*
 * Builds test documents and runs outside tools. cairo_pdf draws pages with cairo into memory
 * through the append callback; compressed_pdf builds pages with qpdf and writes them with object
 * streams and a fixed ID. run spawns a program such as qpdf or pdftotext and collects its standard
 * output, which show_encryption, qpdf_check and pdf_text wrap. The remaining helpers read and
 * write files, zlib-compress a string and convert between bytes and text.
 */
#include "pdf_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

// Passed to posix_spawnp so that the child gets the test's environment.
extern char** environ;

namespace pdftest {

namespace {

// Cairo's write callback: closure is the output vector, and each chunk is appended to it.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<uint8_t> cairo_pdf(int pages, bool landscape) {
    std::vector<uint8_t> out;
    // Landscape swaps the two sides of the A4 page in points.
    double w = landscape ? 842 : 595, h = landscape ? 595 : 842;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append, &out, w, h);
    cairo_t* cr = cairo_create(s);
    // Each page gets "Page i" at (72, 100) and a stroked rectangle; cairo_show_page ends the page.
    for (int i = 1; i <= pages; ++i) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 24);
        cairo_move_to(cr, 72, 100);
        cairo_show_text(cr, ("Page " + std::to_string(i)).c_str());
        cairo_rectangle(cr, 50, 150, 200, 100);
        cairo_stroke(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing makes cairo write out the rest of the file, so out is complete only after this
    // call.
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    return out;
}

std::vector<uint8_t> compressed_pdf(int pages, bool shared_resources) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    // One resource dictionary holding font F1 is set on every page, or, with shared_resources, set
    // once on /Pages for the pages to inherit.
    auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    for (int i = 1; i <= pages; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 612 792 ] >>");
        if (!shared_resources) page.replaceKey("/Resources", resources);
        std::string content = "BT /F1 20 Tf 72 700 Td (Sheet " + std::to_string(i) + ") Tj ET\n";
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        helper.addPage(pdf.makeIndirectObject(page), false);
    }
    if (shared_resources) pdf.getRoot().getKey("/Pages").replaceKey("/Resources", resources);
    QPDFWriter w(pdf);
    w.setOutputMemory();
    // Packs objects into object streams, which gives a file with a cross-reference stream.
    w.setObjectStreamMode(qpdf_o_generate);
    // A static ID makes the same input give the same bytes on every call.
    w.setStaticID(true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::vector<uint8_t>(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    // A missing file gives an empty vector, since the failed stream yields no characters.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The child's stdout goes to a pipe and its stderr to /dev/null. The parent closes its write end
// before reading, so that read sees the end of the data when the child exits, and then waits for
// it. status gets the exit code, or -1 if the spawn failed or the child did not exit normally.
std::string run(const std::vector<std::string>& argv, int* status) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // The child closes its copy of the read end.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = -1;
    if (rc == 0) waitpid(pid, &st, 0);
    if (status) *status = (rc == 0 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string show_encryption(const std::filesystem::path& p, const std::string& password) {
    // Only the output matters here; the exit status is ignored.
    return run({"qpdf", "--password=" + password, "--show-encryption", p.string()});
}

int qpdf_check(const std::filesystem::path& p, const std::string& password) {
    int status = -1;
    run({"qpdf", "--password=" + password, "--check", p.string()}, &status);
    return status;
}

std::string pdf_text(const std::filesystem::path& p) {
    return run({"pdftotext", "-layout", p.string(), "-"});
}

std::string zlib(const std::string& data, int level) {
    // compressBound gives the worst-case size; compress2 sets size to the actual length and resize
    // trims to it. The result is zlib format, with header and Adler-32.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> as_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace pdftest
