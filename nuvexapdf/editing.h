// Pieces of the byte editing shared by the signing of a whole file
// (layout.cpp) and of a file that gets an incremental update (update.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvexapdf/byteoperation.h"

namespace byteoperation::detail {

std::vector<std::string> split_lines(const std::string& s);
// A whole number from the start of the text (after blanks); nullopt when
// there are no digits or it does not fit.
std::optional<int32_t> leading_int(std::string_view s);
bool starts_at(const Bytes& b, size_t pos, std::string_view text);
// An object's header "n g obj" alone on its line at `pos`.
bool header_at(const Bytes& b, size_t pos, int32_t n, int32_t generation = 0);
void append(Bytes& b, std::string_view s);

// Logs why the file is not signed; nullopt for the caller to return.
std::nullopt_t give_up(const std::string& why);
// Begins an edit: forgets the texts of the last one, finds the cross-reference
// section that the last "startxref" of the file's end points at (a line
// "xref") and keeps the file from there as tail_text. Its offset; nullopt
// when startxref leads to none.
std::optional<size_t> start_editing(const Bytes& d);

// The two new objects with their numbers still open, the widget on the page
// `page_ref` ("n g R").
std::string signature_template(const std::string& page_ref);
// The template with the widget as object n and the signature dictionary as
// n + 1, and a placeholder of sig_hex_length letters (measured first with a
// test signature when no length is kept).
std::string number_signature_objects(std::string text, int32_t n);

// The page object at `page_at` of `d` (its header checked by the caller), up
// to its "endobj" line (it holds no stream), kept as page_text. Where it
// ends; nullopt, logged, when it does not end before the cross-reference
// section at `xref_at` or one of the objects at `offsets` lies inside it.
std::optional<size_t> take_page(const Bytes& d, size_t page_at, size_t xref_at, const std::vector<size_t>& offsets);

// The signed file up to its cross-reference section: `d` up to the page
// taken from [page_at, page_end), page_text in its place, `d` on up to the
// section at `xref_at`, then objects_text.
struct Spliced {
    Bytes bytes;
    size_t page_at = 0;
    long shift = 0;          // how far the objects after the page moved
    size_t objects_at = 0;   // where objects_text begins (the widget)
    size_t dict_at = 0;      // where the signature dictionary begins
    size_t xref_at = 0;      // where the new section goes
    // Where the object that `d` had at `o` is now.
    size_t moved(size_t o) const { return o > page_at ? static_cast<size_t>(static_cast<long>(o) + shift) : o; }
};
// Reserves `limit` bytes for the file. nullopt, logged, when objects_text
// has no signature dictionary numbered `dict_number`.
std::optional<Spliced> splice_page(const Bytes& d, size_t page_at, size_t page_end, size_t xref_at, size_t limit,
                                   int32_t dict_number);

// In the file `b` (complete up to its end), with the signature dictionary
// written at `dict_at`: fills in its byte range and puts the signature of
// the whole file but the placeholder into the placeholder. False, with its
// cause logged, when that cannot be done.
bool fill_and_sign(Bytes& b, size_t dict_at);
// Gives up for want of a signature: logs its cause unless sign_data did.
std::nullopt_t no_signature();

}  // namespace byteoperation::detail
