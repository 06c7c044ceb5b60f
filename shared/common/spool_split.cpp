// The spool-file splitter: leading spooler part, EMF body, one array per page.
#include "shared/common/fileapi.h"

#include <cstddef>
#include <cstdint>

namespace fileapi {

bool emf_header_at(const uint8_t* d, size_t q) {
    return d[q] == 1 && d[q + 1] == 0 && d[q + 2] == 0 && d[q + 3] == 0 && d[q + 6] == 0 && d[q + 41] == 'E' &&
           d[q + 42] == 'M' && d[q + 43] == 'F';
}

namespace {

uint32_t le32(const uint8_t* d) {
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) | (static_cast<uint32_t>(d[2]) << 16) |
           (static_cast<uint32_t>(d[3]) << 24);
}

// Where the search for the next page begins after a page whose header
// record starts at q: past the page's own metafile, whose byte count the
// header gives, so that nothing inside the page (a metafile embedded in a
// comment, header-like bytes in its data) is taken for a new page. A header
// whose count is unreadable or too small to hold itself gives the next
// byte; a count that runs past the data ends the search.
size_t after_page(const ByteArray& body, size_t n, size_t q) {
    if (q + 52 > n || !emf_header_at(body.data(), q)) return q + 1;
    const uint32_t bytes = le32(body.data() + q + 48);
    if (bytes < 88) return q + 1;
    return bytes > n - q ? n : q + bytes;
}

}  // namespace

SpoolSplit split_spool_bytes(ByteArray file) {
    SpoolSplit r;
    const size_t L = file.empty() ? 0 : file.size() - 1;

    if (!file.empty() && L >= 45 && emf_header_at(file.data(), 0)) {
        r.header = {0};
        r.body = std::move(file);
    } else {
        // The first "EMF" of the file marks the signature of the first EMF
        // header record, which begins 41 bytes earlier.
        size_t found = SIZE_MAX;
        for (size_t i = 0; i + 2 < file.size(); ++i) {
            if (file[i] == 'E' && file[i + 1] == 'M' && file[i + 2] == 'F') {
                found = i;
                break;
            }
        }
        if (found != SIZE_MAX && found > 41) {
            size_t p = found - 41;
            r.header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(p) + 1);
            r.body.assign(file.begin() + static_cast<std::ptrdiff_t>(p), file.end());  // ends in the trailing 0
        } else {
            r.header = {0};
            r.body = {0};
        }
    }

    // Page boundaries: EMF header records after the body's first byte, each
    // searched for from the end of the page before it.
    const size_t n = r.body.size() - 1;  // data length
    std::vector<size_t> bounds;
    for (size_t q = after_page(r.body, n, 0); q + 43 < n;) {
        if (emf_header_at(r.body.data(), q)) {
            bounds.push_back(q);
            q = after_page(r.body, n, q);
        } else {
            ++q;
        }
    }

    if (bounds.empty()) {
        r.count = 1;
        r.emfpages.push_back(r.body);
        return r;
    }
    r.count = static_cast<int32_t>(bounds.size() + 1);
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (i) r.offsets += ',';
        r.offsets += std::to_string(bounds[i]);
    }
    size_t start = 0;
    for (size_t k = 0; k <= bounds.size(); ++k) {
        size_t end = k < bounds.size() ? bounds[k] : n;
        ByteArray page;
        page.reserve(end - start + 1);  // the page and its trailing 0, without growing twice
        page.assign(r.body.begin() + static_cast<std::ptrdiff_t>(start),
                    r.body.begin() + static_cast<std::ptrdiff_t>(end));
        page.push_back(0);
        r.emfpages.push_back(std::move(page));
        start = end;
    }
    r.emfpages.emplace_back();  // the empty element after the last page
    return r;
}

SpoolSplit split_spool_file(std::string_view splpath, std::string_view headername, std::string_view emfname) {
    // The file's L bytes followed by one 0 (empty when unreadable).
    SpoolSplit r = split_spool_bytes(read_binary_file(splpath));
    r.splpath = std::string(splpath);
    r.headername = std::string(headername);
    r.emfname = std::string(emfname);
    if (!headername.empty() && r.header.size() >= 2) write_binary_file(headername, r.header, false);
    if (!emfname.empty() && r.body.size() >= 2) write_binary_file(emfname, r.body, false);
    return r;
}

}  // namespace fileapi
