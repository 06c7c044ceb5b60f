// winhost pdf: looks at a PDF and prints it through the PDF processing
// library, as the suite's automatic printing does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/files/plain_file.h"
#include "platform/pdfproc/pdfproc.h"
#include "platform/winhost/winhost.h"

namespace {

namespace pdf = platform::pdfproc;

const char kUsage[] =
    "pdf info FILE | pdf print FILE PRINTER [--scaling 0|1|2] [--rotate 0|1] [--title TEXT]  "
    "show a PDF's pages and security, or print it";

// A host path, or a Windows path on the machine. Only a plain file is
// read, at once whatever else stands there; `why` tells what did.
bool open_pdf(pdf::Document& d, const std::string& path, std::string& why) {
    // The argument is used as a host path when `lstat` finds anything there, a link or a folder
    // included; only when nothing stands there is it converted as a Windows path of the machine.
    struct stat st{};
    const std::filesystem::path host =
        ::lstat(path.c_str(), &st) == 0 ? std::filesystem::path(path) : platform::core::to_host_path(path);
    // On failure `open_plain_file` leaves its reason in `why`; the "it " prefix makes the caller's
    // message read "cannot open FILE: it ...".
    const int fd = platform::files::open_plain_file(host, why);
    if (fd < 0) {
        why = "it " + why;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    // The file is read in 64 KiB pieces until `read` returns 0 at its end; a negative return fails
    // the whole open, so only a completely read file is handed on.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            ::close(fd);
            why = "it cannot be read";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    // `load_bytes` reports success as 1; any other result leaves the reason in `load_problem`.
    if (d.load_bytes(bytes) == 1) return true;
    why = d.load_problem();
    return false;
}

// Accepts only a whole base-10 number in lo..hi, e.g. "2" for 0..2; "2x", "3" or "" fail and leave
// `out` unchanged. The empty check is needed because `strtol` on "" also stops at the terminator.
bool number(const std::string& text, int lo, int hi, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// `args[0]` is the subcommand and `args[1]` the file; the file is opened before the subcommand is
// checked, so an unknown subcommand with an unreadable file reports the open failure, not usage.
int cmd_pdf(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: winhost %s\n", kUsage);
        return 2;
    }
    pdf::Document d;
    std::string why;
    if (!open_pdf(d, args[1], why)) {
        std::fprintf(stderr, "winhost pdf: cannot open %s: %s\n", args[1].c_str(), why.c_str());
        return 1;
    }
    if (args[0] == "info" && args.size() == 2) {
        std::printf("pages: %d\n", d.page_count());
        std::printf("first page: %g x %g points\n", d.page_width(), d.page_height());
        std::printf("encrypted: %s\n", d.encryption_status() ? "yes" : "no");
        return 0;
    }
    if (args[0] == "print" && args.size() >= 3) {
        int scaling = 1, rotate = 1;
        std::string title = "PDF document";
        // Options come in flag and value pairs after the printer name; a flag without a value, or
        // an unknown flag, is a usage error, and a repeated flag's last value wins.
        for (size_t i = 3; i < args.size(); i += 2) {
            bool ok = i + 1 < args.size();
            if (ok && args[i] == "--scaling") ok = number(args[i + 1], 0, 2, scaling);
            else if (ok && args[i] == "--rotate") ok = number(args[i + 1], 0, 1, rotate);
            else if (ok && args[i] == "--title") title = args[i + 1];
            else ok = false;
            if (!ok) {
                std::fprintf(stderr, "usage: winhost %s\n", kUsage);
                return 2;
            }
        }
        int options = d.print_options(scaling, rotate, title);
        // Every page, 1 through `page_count`, is printed; `print_document` signals success with 1.
        if (d.print_document(args[2], 1, d.page_count(), options) != 1) {
            std::fprintf(stderr, "winhost pdf: printing on %s failed: %s\n", args[2].c_str(),
                         d.print_problem().c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: winhost %s\n", kUsage);
    return 2;
}

}  // namespace

WINHOST_COMMAND("pdf", kUsage, cmd_pdf);
