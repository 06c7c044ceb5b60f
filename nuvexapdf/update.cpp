// Signing a file that already carries a signature: the new signature goes
// into an incremental update, so the bytes that earlier signatures cover
// stay exactly as they are.
//
// The processing library gives the file as it was followed by an update of
// its own (the page first, then what else changed, a cross-reference section
// and a trailer with /Prev). Only that update is edited: the page gets the
// widget's reference, the widget and the signature dictionary are appended
// as objects /Size and /Size + 1, and the section is written anew with the
// objects' offsets. As for a whole file, every offset comes from where the
// editor put things and is checked against the object's header.
#include <algorithm>
#include <cstdio>

#include "nuvexapdf/byteoperation.h"
#include "nuvexapdf/editing.h"

namespace byteoperation {

namespace {

using detail::append;
using detail::header_at;
using detail::leading_int;
using detail::split_lines;

struct Entry {
    int32_t number = 0, generation = 0;
    size_t offset = 0;
};

// A cross-reference section of the entries: one subsection for each run of
// consecutive numbers.
std::string xref_section(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    std::string out = "xref\n";
    for (size_t run = 0; run < entries.size();) {
        size_t end = run + 1;
        while (end < entries.size() && entries[end].number == entries[end - 1].number + 1) ++end;
        out += std::to_string(entries[run].number) + " " + std::to_string(end - run) + "\n";
        for (; run < end; ++run) {
            char line[40];
            std::snprintf(line, sizeof line, "%010zu %05d n \n", entries[run].offset, entries[run].generation);
            out += line;
        }
    }
    return out;
}

}  // namespace

std::optional<Bytes> sign_update(const Bytes& d, size_t limit) {
    const auto fail = detail::give_up;
    // The update's cross-reference section: where the last startxref points.
    const auto xref_at = detail::start_editing(d);
    if (!xref_at) return fail("startxref does not lead to a cross-reference section");
    const size_t X = *xref_at;
    const auto lines = split_lines(tail_text);
    std::vector<Entry> entries;
    size_t i = 1;
    while (i < lines.size() && lines[i] != "trailer") {
        const std::string& header = lines[i++];
        const size_t blank = header.find(' ');
        const auto first = leading_int(header);
        const auto count = blank == std::string::npos ? std::nullopt : leading_int(header.substr(blank + 1));
        if (!first || !count || *count < 1 || i + static_cast<size_t>(*count) > lines.size())
            return fail("the update's cross-reference section cannot be read");
        for (int32_t k = 0; k < *count; ++k, ++i) {
            const std::string& e = lines[i];
            const auto offset = leading_int(e);
            const auto generation = e.size() == 19 ? leading_int(e.substr(11, 5)) : std::nullopt;
            if (e.size() != 19 || e[10] != ' ' || e.substr(16) != " n " || !offset || !generation ||
                static_cast<size_t>(*offset) >= X)
                return fail("entry " + std::to_string(*first + k) + " of the update is not an object in use");
            entries.push_back({*first + k, *generation, static_cast<size_t>(*offset)});
        }
    }
    if (entries.empty() || i + 1 >= lines.size() || lines[i + 1] != "<<") return fail("the update has no trailer");

    // The trailer's entries, one a line; /Size is written anew.
    std::vector<std::string> trailer;
    int32_t size = 0;
    bool previous = false;
    for (i += 2; i < lines.size() && lines[i] != ">>"; ++i) {
        const std::string& l = lines[i];
        if (l.rfind("/Size ", 0) == 0) {
            const auto v = leading_int(l.substr(6));
            size = v && std::to_string(*v) == l.substr(6) ? *v : 0;
            continue;
        }
        if (l.rfind("/Prev ", 0) == 0) previous = true;
        trailer.push_back(l);
    }
    if (i >= lines.size() || !previous) return fail("the last section is no update of the file");
    if (size < 1 || size > INT32_MAX - 2) return fail("no /Size");
    for (const auto& e : entries)
        if (e.number >= size) return fail("/Size is smaller than the update's objects");
    xref_count = size;
    new_size = size + 2;

    // The page: the update's first object, up to its "endobj" line.
    const Entry page =
        *std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    const size_t P = page.offset;
    if (!header_at(d, P, page.number, page.generation)) return fail("the page is not where the section says");
    std::vector<size_t> offsets;
    for (const auto& e : entries) offsets.push_back(e.offset);
    const auto E = detail::take_page(d, P, X, offsets);
    if (!E) return std::nullopt;
    if (page_text.find("\n/Type /Page\n") == std::string::npos) return fail("the update does not begin with the page");

    if (signer_outdated()) sign_data("");
    if (rect_text.empty()) signature_rect();
    const std::string page_ref = std::to_string(page.number) + " " + std::to_string(page.generation) + " R";
    objects_text = detail::number_signature_objects(detail::signature_template(page_ref), size);
    if (sig_hex_length <= 0) return detail::no_signature();
    if (add_annot_ref().empty()) return std::nullopt;

    // The output: the file and the update up to the page, the page, the rest
    // of the update's objects, the new objects, the section.
    auto out = detail::splice_page(d, P, *E, X, limit, size + 1);
    if (!out) return std::nullopt;
    Bytes& b = out->bytes;
    const size_t W = out->xref_at;
    const size_t S = out->dict_at;
    for (auto& e : entries) e.offset = out->moved(e.offset);
    entries.push_back({size, 0, out->objects_at});
    entries.push_back({size + 1, 0, S});
    for (const auto& e : entries)
        if (!header_at(b, e.offset, e.number, e.generation))
            return fail("object " + std::to_string(e.number) + " is not where it was written");

    tail_text = xref_section(entries) + "trailer\n<<\n/Size " + std::to_string(new_size) + "\n";
    for (const auto& l : trailer) tail_text += l + "\n";
    tail_text += ">>\nstartxref\n" + std::to_string(W) + "\n%%EOF\n";
    append(b, tail_text);
    if (b.size() > limit) return fail("the signed file outgrows its buffer");

    if (!detail::fill_and_sign(b, S)) return std::nullopt;
    return std::move(b);
}

}  // namespace byteoperation
