// The spool-file splitter: leading spooler part, EMF body, one array per page.
#include "shared/common/fileapi.h"

#include "platform/gdi/emf_extent.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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
// record starts at q: past the page's own metafile (metafile_extent, the
// rule the spooler and the engine use too), so that nothing inside the page
// (a metafile embedded in a comment, header-like bytes in its data) is
// taken for a new page. A header whose count is unreadable or too small to
// hold itself gives the next byte; a count that runs past the data ends
// the search.
size_t after_page(const ByteArray& body, size_t n, size_t q) {
    if (q + 52 > n || !emf_header_at(body.data(), q)) return q + 1;
    const uint64_t bytes = platform::gdi::metafile_extent(std::span<const uint8_t>(body.data() + q, n - q));
    if (bytes == 0) return q + 1;
    return bytes > n - q ? n : q + static_cast<size_t>(bytes);
}

}  // namespace

// ------------------------------------------------------------ spooler records

namespace {

// The spooler's record that carries a page: its data is the page's metafile.
constexpr uint32_t kPageRecord = 12;
// The spool file's own header record, the first of its leading part.
constexpr uint32_t kSpoolVersion = 0x00010000;

// Walks the spooler's records (a type, the size of the data after the two
// and the data, each record starting on a four-byte boundary) in
// d[p, end). A page record can only be the last record there, with its data
// (the next page's metafile) beyond `end`, and only when a page follows;
// anywhere else its metafile was not found as a page: that page is lost.
// `own` and `next` say where byte offsets count from, for faults of the
// records' own and of the next page.
SpoolFault walk_records(std::span<const uint8_t> d, size_t p, bool page_follows, const std::string& own,
                        const std::string& next) {
    const size_t end = d.size();
    auto at = [](size_t offset, const std::string& from) { return " at byte " + std::to_string(offset) + " " + from; };
    while (p < end) {
        if (end - p < 8) return {"the data ends inside a spooler record" + at(p, own)};
        const uint32_t type = le32(d.data() + p), size = le32(d.data() + p + 4);
        if (type == 0) return {"zero bytes where a spooler record belongs" + at(p, own)};
        if (type == kPageRecord) {
            if (p + 8 != end) return {"its metafile, announced" + at(p, next) + ", is not whole", true};
            if (!page_follows) return {"the data ends where its metafile, announced" + at(p, next) + ", begins", true};
            return {};
        }
        const uint64_t next_record = p + 8 + ((uint64_t(size) + 3) & ~uint64_t(3));
        if (next_record > end) return {"a spooler record" + at(p, own) + " runs past the data"};
        p = static_cast<size_t>(next_record);
    }
    return {};
}

}  // namespace

SpoolFault spool_lead_fault(const ByteArray& header) {
    // The header array ends with the first byte of the first metafile.
    if (header.size() < 2) return {};
    const std::span<const uint8_t> lead(header.data(), header.size() - 1);
    // A leading part in another layout is not judged.
    if (lead.size() < 16 || le32(lead.data()) != kSpoolVersion) return {};
    const uint32_t size = le32(lead.data() + 4);
    if (size < 16 || size > lead.size()) return {};
    SpoolFault f =
        walk_records(lead, (size_t(size) + 3) & ~size_t(3), true, "of the spool file", "of the spool file");
    f.next_page = true;  // whatever is wrong before the first page is the first page's
    return f;
}

SpoolFault spool_tail_fault(std::span<const uint8_t> after_page, bool last_page) {
    return walk_records(after_page, 0, !last_page, "after its metafile", "after the previous page's metafile");
}

std::string spool_fault_without_pages(std::span<const uint8_t> file) {
    if (file.size() < 16 || le32(file.data()) != kSpoolVersion)
        return "its data does not begin with the spool file's header record";
    const uint32_t size = le32(file.data() + 4);
    if (size < 16 || size > file.size()) return "the spool file's header record at byte 0 is not whole";
    return walk_records(file, (size_t(size) + 3) & ~size_t(3), false, "of the spool file", "of the spool file").what;
}

// ------------------------------------------------------------ the splitter

std::optional<size_t> emf_data_start(const ByteArray& file) {
    const size_t L = file.empty() ? 0 : file.size() - 1;
    if (!file.empty() && L >= 45 && emf_header_at(file.data(), 0)) return 0;
    // The first "EMF" of the file marks the signature of the first EMF
    // header record, which begins 41 bytes earlier.
    for (size_t i = 0; i + 2 < file.size(); ++i) {
        if (file[i] == 'E' && file[i + 1] == 'M' && file[i + 2] == 'F') {
            if (i > 41) return i - 41;
            break;
        }
    }
    return std::nullopt;
}

SpoolSplit split_spool_bytes(ByteArray file) {
    SpoolSplit r;
    const std::optional<size_t> emf = emf_data_start(file);
    if (emf == size_t{0}) {
        r.header = {0};
        r.body = std::move(file);
    } else if (emf) {
        const size_t p = *emf;
        r.header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(p) + 1);
        // The body is the file's own array with the leading part taken
        // off (it ends in the trailing 0): a copy would hold the spool
        // file twice while the pages are cut from it.
        r.body = std::move(file);
        r.body.erase(r.body.begin(), r.body.begin() + static_cast<std::ptrdiff_t>(p));
    } else {
        r.header = {0};
        r.body = {0};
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
