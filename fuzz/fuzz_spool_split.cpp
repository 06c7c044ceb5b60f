// Fuzz target: the spool-file splitter. Any spool file's bytes must split
// without crashing or reading out of bounds, into pages that cover the body
// exactly, each starting at an EMF header record, in the documented layout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shared/common/fileapi.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file's bytes and one 0, as the splitter reads a file.
    fileapi::ByteArray file(data, data + size);
    file.push_back(0);
    const fileapi::SpoolSplit s = fileapi::split_spool_bytes(std::move(file));

    check(!s.header.empty() && !s.body.empty() && s.body.back() == 0);
    const size_t n = s.body.size() - 1;
    check(s.count >= 1);
    const size_t count = static_cast<size_t>(s.count);
    if (count == 1) {
        check(s.emfpages.size() == 1 && s.emfpages[0] == s.body && s.offsets.empty());
        return 0;
    }
    check(s.emfpages.size() == count + 1 && s.emfpages[count].empty());
    // The pages, without their trailing 0, put together give the body.
    fileapi::ByteArray joined;
    for (size_t k = 0; k < count; ++k) {
        const auto& page = s.emfpages[k];
        check(!page.empty() && page.back() == 0);
        joined.insert(joined.end(), page.begin(), page.end() - 1);
    }
    check(joined.size() == n && std::equal(joined.begin(), joined.end(), s.body.begin()));
    // Pages 2 and up start where the offsets say, at EMF header records, in
    // ascending order.
    size_t at = 0, pos = 0, listed = 0;
    while (pos <= s.offsets.size()) {
        size_t comma = s.offsets.find(',', pos);
        if (comma == std::string::npos) comma = s.offsets.size();
        const size_t q = std::stoul(s.offsets.substr(pos, comma - pos));
        at += s.emfpages[listed].size() - 1;
        check(q == at && q + 43 < n && fileapi::emf_header_at(s.body.data(), q));
        ++listed;
        pos = comma + 1;
    }
    check(listed == count - 1);
    return 0;
}
