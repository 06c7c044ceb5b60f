// The signed file's layout: the saved PDF bytes are edited directly (the
// page object gets the signature field, the widget annotation and the
// signature dictionary are appended, the cross-reference table renumbered,
// the byte range filled in and the placeholder replaced by the signature).
// The result has one revision and one cross-reference table.
//
// Every offset comes from where the editor put things: an input object's
// offset from the input's cross-reference table (shifted past the page), the
// new objects and the placeholder from where they were written. Each is
// checked against the object's header; nothing is found by scanning, since
// a scan could match "7 0 obj" inside an image stream.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nuvexapdf/byteoperation.h"
#include "nuvexapdf/editing.h"
#include "platform/core/utf8.h"
#include "shared/common/regi.h"
#include "shared/common/text.h"

namespace byteoperation {

// State shared by the editing steps; each step reads what an earlier one left here, e.g.
// trailer_size sets old_size and new_size, which extend_xref and renumber_xref then use.
std::string run_user, sign_reason;
bool doc_encrypted = false;
int32_t page_width = 0, page_height = 0;
// The identity matrix makes field_rect return rect_text unchanged.
std::array<double, 6> page_matrix = {1, 0, 0, 1, 0, 0};
std::string rect_text;
std::string page_text, tail_text, objects_text;
int32_t old_size = 0, new_size = 0, xref_count = 0;
std::vector<int32_t> object_offsets;
std::string kept_container;
// The bytes sign_data is to sign; Bytes{0} is the value set whenever nothing is pending.
Bytes pending_bytes{0};
std::string signer_name, signer_email, signer_location, signer_container;
// The hex signature's length, which also sizes the placeholder; zero until a signature has been
// measured.
int32_t sig_hex_length = 0;
// Not empty when sign_data has already logged why it failed, so callers do not log a second cause.
std::string sign_failure;

// Puts every shared value above back to its start value, so each test begins as a fresh process
// would.
void reset_state_for_tests() {
    run_user.clear();
    sign_reason.clear();
    doc_encrypted = false;
    page_width = page_height = 0;
    page_matrix = {1, 0, 0, 1, 0, 0};
    rect_text.clear();
    page_text.clear();
    tail_text.clear();
    objects_text.clear();
    old_size = new_size = xref_count = 0;
    object_offsets.clear();
    kept_container.clear();
    pending_bytes = Bytes{0};
    signer_name.clear();
    signer_email.clear();
    signer_location.clear();
    signer_container.clear();
    sig_hex_length = 0;
    sign_failure.clear();
}

namespace detail {

// Splits on '\n' only and keeps a last empty piece: "a\nb\n" gives {"a", "b", ""}; a '\r' stays in
// its line.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t lf = s.find('\n', start);
        if (lf == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, lf - start));
        start = lf + 1;
    }
}

// Only blanks are skipped, not tabs.
std::optional<int32_t> leading_int(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    int64_t v = 0;
    size_t digits = 0;
    // At most ten digits are read, so v cannot overflow; "2147483648" is refused by the check
    // below, while "12345678901" stops after ten digits and gives 1234567890.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 10) {
        v = v * 10 + (s[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The bounds are checked before memcmp, so a position at or past the end never reads outside the
// bytes.
bool starts_at(const Bytes& b, size_t pos, std::string_view text) {
    return pos <= b.size() && b.size() - pos >= text.size() &&
           std::memcmp(b.data() + pos, text.data(), text.size()) == 0;
}

// A newline is required before the number and after "obj", so a lookup of "2 0 obj" at the "2"
// inside "12 0 obj" fails because the byte before it is '1'.
bool header_at(const Bytes& b, size_t pos, int32_t n, int32_t generation) {
    return pos > 0 && pos < b.size() && b[pos - 1] == '\n' &&
           starts_at(b, pos, std::to_string(n) + " " + std::to_string(generation) + " obj\n");
}

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace detail

namespace {

using common_text::lower;
using common_text::trim;
using detail::append;
using detail::give_up;
using detail::header_at;
using detail::leading_int;
using detail::split_lines;
using detail::starts_at;

// The reverse of split_lines: pieces joined with '\n' and no newline added at the end.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

// ------------------------------------------------------- byte conversions

int32_t find_bytes(const Bytes& bytes, std::string_view pattern, int32_t start) {
    // -1 for an empty pattern, a negative start or a start past the end; offsets are int32.
    if (pattern.empty() || start < 0 || static_cast<size_t>(start) >= bytes.size()) return -1;
    auto it = std::search(bytes.begin() + start, bytes.end(), pattern.begin(), pattern.end(),
                          [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return it == bytes.end() ? -1 : static_cast<int32_t>(it - bytes.begin());
}

Bytes string_to_bytes(std::string_view text) {
    // Empty text gives the same Bytes{0} that marks "nothing pending".
    if (text.empty()) return Bytes{0};
    return Bytes(text.begin(), text.end());
}

namespace {
std::string bytes_to_text(const Bytes& bytes) {
    std::string s(bytes.begin(), bytes.end());
    // Everything from the first zero byte on is dropped, so page or tail bytes holding a zero byte
    // are cut short there.
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}
}  // namespace

// Both keep the text in the shared state as well as returning it.
std::string bytes_to_page(const Bytes& bytes) { return page_text = bytes_to_text(bytes); }
std::string bytes_to_tail(const Bytes& bytes) { return tail_text = bytes_to_text(bytes); }

// ASCII text goes into a literal string as it is; other text becomes UTF-16BE with a byte-order
// mark, so UTF-8 "é" becomes bytes FE FF 00 E9, written as (\376\377\000\351).
std::string pdf_string(std::string_view text) {
    std::string raw(text);
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        // UTF-16 (big-endian) with its byte-order mark; text that is no UTF-8
        // is taken as Latin-1.
        std::u16string units;
        if (const auto chars = platform::core::code_points(text)) units = platform::core::to_utf16(*chars);
        else
            for (char c : text) units.push_back(static_cast<unsigned char>(c));
        raw = "\xFE\xFF";
        for (uint16_t u : units) {
            raw += static_cast<char>(u >> 8);
            raw += static_cast<char>(u & 0xFF);
        }
    }
    std::string out = "(";
    for (char ch : raw) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '(': out += "\\("; break;
            case ')': out += "\\)"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                // Other control bytes and every byte from 0x7F on are written as three-digit octal
                // escapes.
                if (c < 0x20 || c >= 0x7F) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\%03o", c);
                    out += b;
                } else {
                    out += ch;
                }
        }
    }
    return out + ")";
}

// ---------------------------------------------------------- byte editing

int32_t trailer_size() {
    // Cached: once old_size is set, /Size is not read again until start_editing clears it.
    if (old_size >= 1) return old_size;
    if (tail_text.empty()) return old_size = 0;
    const size_t at = lower(tail_text).find("/size");
    if (at == std::string::npos) return old_size = 0;
    // The text after the key, less the one character that follows it.
    std::string rest = tail_text.substr(std::min(tail_text.size(), at + 6));
    rest = trim(rest);
    rest = trim(rest.substr(0, rest.find('\n')));
    const auto v = leading_int(rest);
    // The value must fill the rest of its line: "/Size 12" gives 12, but "/Size 12 /Root 1 0 R"
    // gives 0. new_size leaves room for the widget and the signature dictionary.
    old_size = v && std::to_string(*v) == rest ? *v : 0;
    new_size = old_size + 2;
    return old_size;
}

// Puts two entry lines before "trailer" and raises the header's count by two; out[1] is taken as
// the subsection header "0 n" that follows the "xref" line.
std::string extend_xref() {
    if (tail_text.empty()) return tail_text;
    std::vector<std::string> out;
    for (const auto& line : split_lines(tail_text)) {
        if (lower(line) == "trailer") {
            // The places of the two new entries (renumber_xref fills them).
            out.push_back("999999999999999999");
            out.push_back("999999999999999999");
        }
        out.push_back(line);
    }
    if (out.size() < 2) return tail_text;
    const std::string& header = out[1];
    const size_t blank = header.find(' ');
    const auto count = blank == std::string::npos ? std::nullopt : leading_int(header.substr(blank + 1));
    xref_count = count ? *count : 0;
    // A table with fewer entries than /Size lowers new_size: /Size 10 with header "0 8" gives 10,
    // not 12.
    if (xref_count >= 1 && xref_count + 2 < new_size) new_size = xref_count + 2;
    out[1] = header.substr(0, blank) + " " + std::to_string(xref_count + 2);
    std::string text = join_lines(out);
    // /Size followed by the old value (and no further digit) takes the new one.
    const std::string from = "/Size " + std::to_string(old_size);
    const std::string to = "/Size " + std::to_string(new_size);
    // An occurrence followed by a digit is passed over, so when the old value is 12, "/Size 120"
    // is left alone.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        const size_t end = at + from.size();
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            at = end;
            continue;
        }
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return tail_text = text;
}

// From the fourth line on (after "xref", the header and entry 0), each line becomes the entry for
// object k = 1 to new_size - 1 from object_offsets; offset 123 is written "0000000123 00000 n ",
// which with its newline makes the 20-byte entry. Empty lines are dropped, and the line after
// "startxref" takes the given offset.
std::string renumber_xref(int32_t startxref) {
    const auto lines = split_lines(tail_text);
    std::vector<std::string> kept;
    int32_t k = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i >= 3 && k < new_size) {
            char entry[32];
            // An object with no known offset gets offset 0.
            const int32_t off = static_cast<size_t>(k) < object_offsets.size() ? object_offsets[k] : 0;
            std::snprintf(entry, sizeof entry, "%010d 00000 n ", off);
            line = entry;
            ++k;
        }
        if (!line.empty()) kept.push_back(line);
    }
    std::string out;
    bool after_startxref = false;
    for (auto& line : kept) {
        if (after_startxref) {
            line = std::to_string(startxref);
            after_startxref = false;
        }
        if (lower(trim(line)) == "startxref") after_startxref = true;
        out += line + "\n";
    }
    return tail_text = out;
}

namespace {

// A small reader of PDF syntax over the page object's text, enough to find
// its dictionary's keys and where each value ends (strings, names, arrays
// and dictionaries nested in it are passed over as a whole).
class PdfSyntax {
public:
    // Keeps a reference, so the text must outlive the reader.
    explicit PdfSyntax(const std::string& s) : s_(s) {}

    // NUL and form feed count as white space, as PDF white space does.
    static bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
    static bool delimiter(char c) {
        return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
               c == '/' || c == '%';
    }
    // Past white space and comments.
    size_t skip(size_t i) const {
        while (i < s_.size()) {
            if (white(s_[i])) ++i;
            else if (s_[i] == '%') i = std::min(s_.find('\n', i), s_.size());
            else break;
        }
        return i;
    }
    // Where the value that begins at i ends; npos when it does not end
    // within the text.
    size_t value_end(size_t i, int depth = 0) const {
        if (i >= s_.size() || depth > 100) return std::string::npos;
        const char c = s_[i];
        if (c == '(') {
            int open = 0;
            for (size_t k = i; k < s_.size(); ++k) {
                if (s_[k] == '\\') ++k;
                else if (s_[k] == '(') ++open;
                else if (s_[k] == ')' && --open == 0) return k + 1;
            }
            return std::string::npos;
        }
        if (c == '<' && i + 1 < s_.size() && s_[i + 1] == '<') return items_end(i + 2, ">>", depth);
        if (c == '<') {
            const size_t close = s_.find('>', i);
            return close == std::string::npos ? close : close + 1;
        }
        if (c == '[') return items_end(i + 1, "]", depth);
        if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') return std::string::npos;
        size_t k = i + 1;  // a name or a plain token (a number, R, true, null)
        while (k < s_.size() && !white(s_[k]) && !delimiter(s_[k])) ++k;
        return k;
    }
    // A token "n g R" beginning at i: where it ends, or npos.
    size_t reference_end(size_t i) const {
        size_t k = i;
        for (int part = 0; part < 2; ++part) {
            const size_t end = value_end(k);
            if (end == std::string::npos || !digits(k, end)) return std::string::npos;
            k = skip(end);
        }
        const size_t end = value_end(k);
        return end != std::string::npos && s_.compare(k, end - k, "R") == 0 ? end : std::string::npos;
    }

private:
    size_t items_end(size_t i, std::string_view close, int depth) const {
        while (true) {
            i = skip(i);
            if (i >= s_.size()) return std::string::npos;
            if (s_.compare(i, close.size(), close) == 0) return i + close.size();
            const size_t end = value_end(i, depth + 1);
            // A value that ends where it began would make no progress, so it ends the reading as
            // unreadable.
            if (end == std::string::npos || end == i) return std::string::npos;
            i = end;
        }
    }
    bool digits(size_t from, size_t to) const {
        if (from >= to) return false;
        for (size_t k = from; k < to; ++k)
            if (s_[k] < '0' || s_[k] > '9') return false;
        return true;
    }
    const std::string& s_;
};

}  // namespace

// The page's dictionary gets the widget's reference, xref_count being the widget's number. Each
// key's value is first tried as a reference, since value_end alone would stop after its first
// number. With xref_count 9, "/Annots [ 5 0 R ]" becomes "[ 5 0 R 9 0 R ]", and a page without
// /Annots gets "/Annots [ 9 0 R ]" right after "<<".
std::string add_annot_ref() {
    if (page_text.empty()) return page_text;
    std::string text;
    for (const auto& l : split_lines(page_text))
        if (!l.empty()) text += l + "\n";
    const std::string ref = std::to_string(xref_count) + " 0 R";
    const PdfSyntax pdf(text);

    // The page's dictionary: after the object's header "n g obj".
    const size_t obj = text.find(" obj");
    size_t at = obj == std::string::npos ? obj : pdf.skip(obj + 4);
    if (at == std::string::npos || text.compare(at, 2, "<<") != 0) {
        give_up("the page object holds no dictionary");
        return "";
    }
    const size_t dict = at + 2;
    // Its /Annots entry, as a key of the dictionary itself.
    size_t annots = std::string::npos, annots_end = std::string::npos;
    at = dict;
    while (true) {
        at = pdf.skip(at);
        if (at >= text.size() || text[at] != '/') {
            // A ">>" where a key would begin ends the dictionary; anything else there cannot be
            // read.
            if (text.compare(at, 2, ">>") == 0) break;
            give_up("the page's dictionary cannot be read");
            return "";
        }
        const size_t key_end = pdf.value_end(at);
        const std::string key = text.substr(at, key_end - at);
        const size_t value = pdf.skip(key_end);
        size_t end = pdf.reference_end(value);
        if (end == std::string::npos) end = pdf.value_end(value);
        if (end == std::string::npos || end == value) {
            give_up("the page's dictionary cannot be read");
            return "";
        }
        if (key == "/Annots") {
            if (annots != std::string::npos) {
                give_up("the page has two /Annots entries");
                return "";
            }
            annots = value;
            annots_end = end;
        }
        at = end;
    }

    if (annots == std::string::npos) {
        // A new entry right after "<<" (on a line of its own when "<<" ends its line).
        text.insert(dict, (text[dict] == '\n' ? "\n" : " ") + std::string("/Annots [ ") + ref + " ]");
    } else if (text[annots] == '[') {
        // The reference goes before the array's own closing bracket.
        const size_t close = annots_end - 1;
        text.insert(close, (text[close - 1] == ' ' ? "" : " ") + ref + " ");
    } else {
        // An /Annots given as a reference to another object cannot be edited here, so the file is
        // not signed.
        give_up("the page's /Annots is no array of its own");
        return "";
    }
    return page_text = text;
}

// Reads four blank-separated numbers (a missing or unreadable one is 0) and maps each of the two
// corners by x' = a x + c y + e, y' = b x + d y + f, printed with three decimals. Matrix {0, 1,
// -1, 0, 600, 0} with "10 20 110 60" gives "580.000 10.000 540.000 110.000".
std::string field_rect() {
    const auto& m = page_matrix;
    if (m == std::array<double, 6>{1, 0, 0, 1, 0, 0}) return rect_text;
    // The two corners of the rectangle (upper left, lower right) taken to
    // user space; a turned page turns which of them is which.
    double v[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4 && at <= rect_text.size(); ++i) {
        const size_t blank = std::min(rect_text.find(' ', at), rect_text.size());
        v[i] = common_text::to_number(rect_text.substr(at, blank - at)).value_or(0);
        at = blank + 1;
    }
    std::string out;
    for (int corner = 0; corner < 2; ++corner) {
        const double x = v[2 * corner], y = v[2 * corner + 1];
        for (const double c : {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]}) {
            char b[48];
            std::snprintf(b, sizeof b, "%.3f", c);
            out += (out.empty() ? "" : " ") + std::string(b);
        }
    }
    return out;
}

// True when no signer name is known yet or the two containers differ.
bool signer_outdated() { return signer_name.empty() || signer_container != kept_container; }

namespace detail {

// @@newxrefnumber-2@@ marks the widget and @@newxrefnumber-1@@ the signature dictionary;
// number_signature_objects fills them. The 32 blanks after "[0" are later overwritten in place by
// fill_and_sign.
std::string signature_template(const std::string& page_ref) {
    std::vector<std::string> t = {
        "@@newxrefnumber-2@@ 0 obj", "<<", "/P " + page_ref, "/V @@newxrefnumber-1@@ 0 R", "/F 4"};
    // The field name is a text string: written plain into an encrypted file,
    // readers would decipher it into noise.
    if (!signer_name.empty() && !doc_encrypted) t.push_back("/T " + pdf_string(signer_name));
    t.insert(t.end(), {"/Rect [" + field_rect() + " ]", "/FT /Sig", "/Subtype /Widget", "/Type /Annot", ">>", "endobj",
                       "@@newxrefnumber-1@@ 0 obj", "<<", "/Contents <@@dummysig@@> ",
                       "/ByteRange [0" + std::string(32, ' ') + "]"});
    // In an encrypted file the text strings (/M, /Location, /Name, /ContactInfo, /Reason) are left
    // out, for the same reason as /T.
    if (!doc_encrypted) {
        if (auto date = regi::pdf_date()) t.push_back("/M " + pdf_string(*date));
        // The default location is kept in the shared state, so it stays for later signings.
        if (signer_location.empty()) signer_location = "Nuvexa_PDF_Suite";
        t.push_back("/Location " + pdf_string(signer_location));
        if (!signer_name.empty()) t.push_back("/Name " + pdf_string(signer_name));
        if (!signer_email.empty()) t.push_back("/ContactInfo " + pdf_string(signer_email));
        if (!sign_reason.empty()) t.push_back("/Reason " + pdf_string(sign_reason));
    }
    t.insert(t.end(), {"/SubFilter /adbe.pkcs7.detached", "/Filter /Adobe.PPKMS", "/FT /Sig", "/Type /Sig", ">>",
                       "endobj"});
    std::string text;
    for (const auto& l : t) text += l + "\n";
    return text;
}

// With n = 9 the widget becomes "9 0 obj" and the dictionary "10 0 obj", the widget's /V pointing
// at "10 0 R".
std::string number_signature_objects(std::string text, int32_t n) {
    text = common_text::replace_all(text, "@@newxrefnumber-2@@", std::to_string(n));
    text = common_text::replace_all(text, "@@newxrefnumber-1@@", std::to_string(n + 1));
    if (sig_hex_length == 0) {
        // A test signature sizes the placeholder.
        pending_bytes = Bytes{0};
        sign_data("asfdasfd");
    }
    // The placeholder is sig_hex_length letters 'e'; it stays empty when no length could be
    // measured, which sign_document refuses.
    return common_text::replace_all(text, "@@dummysig@@", std::string(static_cast<size_t>(sig_hex_length), 'e'));
}

// Returns nullopt so that callers returning an optional can end with "return give_up(...)".
std::nullopt_t give_up(const std::string& why) {
    regi::write_log("signing: " + why);
    return std::nullopt;
}

// Clears what the last edit left, so trailer_size rereads /Size and build_signature_objects builds
// objects_text anew; xref_count and sig_hex_length are kept.
std::optional<size_t> start_editing(const Bytes& d) {
    old_size = 0;
    new_size = 0;
    objects_text.clear();
    page_text.clear();
    tail_text.clear();
    object_offsets.clear();
    // Only the last 1100 bytes are searched, and the last "\nstartxref\n" among them counts.
    const size_t tail_from = d.size() > 1100 ? d.size() - 1100 : 0;
    int32_t sx = -1;
    for (int32_t p = find_bytes(d, "\nstartxref\n", static_cast<int32_t>(tail_from)); p >= 0;
         p = find_bytes(d, "\nstartxref\n", p + 1))
        sx = p;
    if (sx < 0) return std::nullopt;
    // Up to 21 bytes after the keyword hold its offset: "...\nstartxref\n5123\n%%EOF\n" gives
    // 5123.
    const std::string sx_line(d.begin() + sx + 11, d.begin() + std::min(d.size(), size_t(sx) + 32));
    const auto xref_at = leading_int(sx_line);
    // The offset must be nonzero, inside the file, just after a newline and at a line "xref".
    if (!xref_at || static_cast<size_t>(*xref_at) >= d.size() || *xref_at == 0 || d[*xref_at - 1] != '\n' ||
        !starts_at(d, static_cast<size_t>(*xref_at), "xref\n"))
        return std::nullopt;
    bytes_to_tail(Bytes(d.begin() + *xref_at, d.end()));
    return static_cast<size_t>(*xref_at);
}

std::optional<size_t> take_page(const Bytes& d, size_t page_at, size_t xref_at, const std::vector<size_t>& offsets) {
    const int32_t end = find_bytes(d, "\nendobj\n", static_cast<int32_t>(page_at));
    // page_end is just past "endobj" and its newline, and must not run into the cross-reference
    // section.
    if (end < 0 || static_cast<size_t>(end) + 8 > xref_at) return give_up("the page object does not end");
    const size_t page_end = static_cast<size_t>(end) + 8;
    // An input object beginning inside that range would be swallowed by the page text (as with a
    // stream holding "endobj"), so the file is refused.
    for (const size_t o : offsets)
        if (o > page_at && o < page_end) return give_up("an object lies inside the page object");
    bytes_to_page(Bytes(d.begin() + static_cast<long>(page_at), d.begin() + static_cast<long>(page_end)));
    return page_end;
}

// The page's new text keeps its place, so every object after it moves by the difference in length:
// a page of 300 bytes grown to 318 gives shift 18, taking an object at 5000 to 5018, while objects
// before the page stay.
std::optional<Spliced> splice_page(const Bytes& d, size_t page_at, size_t page_end, size_t xref_at, size_t limit,
                                   int32_t dict_number) {
    Spliced s;
    Bytes& b = s.bytes;
    b.reserve(limit);
    b.insert(b.end(), d.begin(), d.begin() + static_cast<long>(page_at));
    append(b, page_text);
    b.insert(b.end(), d.begin() + static_cast<long>(page_end), d.begin() + static_cast<long>(xref_at));
    s.objects_at = b.size();
    append(b, objects_text);
    s.xref_at = b.size();

    // The dictionary's header is found by its number on a line of its own; dict_at is one past
    // that newline.
    const size_t second = objects_text.find("\n" + std::to_string(dict_number) + " 0 obj\n");
    if (second == std::string::npos) return give_up("the signature dictionary is missing");
    s.dict_at = s.objects_at + second + 1;
    s.page_at = page_at;
    s.shift = static_cast<long>(page_text.size()) - static_cast<long>(page_end - page_at);
    return s;
}

std::nullopt_t no_signature() {
    // sign_data told why already.
    if (!sign_failure.empty()) return std::nullopt;
    return give_up("the certificate library made no signature");
}

// The signature covers every byte of the file but the hex placeholder, so b must already have its
// final length.
bool fill_and_sign(Bytes& b, size_t dict_at) {
    const auto stop = [](const std::string& why) {
        give_up(why);
        return false;
    };
    // The placeholder and the byte range, as the template wrote them.
    const int32_t contents = find_bytes(b, "\n/Contents <", static_cast<int32_t>(dict_at));
    const int32_t range = find_bytes(b, "\n/ByteRange [0", static_cast<int32_t>(dict_at));
    if (contents < 0 || range < 0) return stop("no placeholder");
    const size_t L = static_cast<size_t>(sig_hex_length);
    // "\n/Contents " is eleven bytes, so C is the placeholder's '<' and G is just past its '>'.
    const size_t C = static_cast<size_t>(contents) + 11;
    const size_t G = C + L + 2;
    const size_t R = static_cast<size_t>(range) + 1;
    const size_t F = b.size();
    if (L == 0 || G > F || b[C] != '<' || b[G - 1] != '>') return stop("the placeholder is not where it was written");
    // With C = 1000, L = 8192 and F = 12000: G = 9194, and the range reads "[0 1000 9194 2806".
    const std::string numbers = std::to_string(C) + " " + std::to_string(G) + " " + std::to_string(F - G);
    // 31 because the template's 32 blanks include the one after "0".
    if (numbers.size() > 31) return stop("the byte range does not fit its placeholder");
    const std::string filled = "/ByteRange [0 " + numbers;
    std::copy(filled.begin(), filled.end(), b.begin() + static_cast<long>(R));

    // Sign the whole file but the placeholder.
    pending_bytes.assign(b.begin(), b.begin() + static_cast<long>(C));
    pending_bytes.insert(pending_bytes.end(), b.begin() + static_cast<long>(G), b.end());
    const std::string h = sign_data("pdf");
    // Cleared so that no later sign_data call signs these bytes again.
    pending_bytes = Bytes{0};
    if (!sign_failure.empty()) return false;  // sign_data told why
    // Only lowercase hex of exactly the placeholder's length is written, so no offset in the file
    // changes.
    if (h.size() != L || h.find_first_not_of("0123456789abcdef") != std::string::npos)
        return stop("the signature does not fill its placeholder");
    std::copy(h.begin(), h.end(), b.begin() + static_cast<long>(C) + 1);
    return true;
}

}  // namespace detail

// The page is taken to be object 2, which sign_document checks before calling this. The new
// objects take xref_count, the old entry count, and the number after it. objects_text is set only
// when empty, so within one edit it is built once.
std::string build_signature_objects() {
    if (signer_outdated()) sign_data("");
    if (rect_text.empty()) signature_rect();
    std::string text = detail::signature_template("2 0 R");
    if (old_size == 0) trailer_size();
    if (old_size >= 1) {
        xref_count = 0;
        extend_xref();
    }
    if (xref_count >= 1) text = detail::number_signature_objects(text, xref_count);
    if (objects_text.empty()) objects_text = text;
    return text;
}

// Steps, in an order each needs: find the table, read the offsets, take page 2, build the new
// objects, edit the page, splice, renumber the table, cut after %%EOF, sign last.
std::optional<Bytes> sign_document(const Bytes& d, size_t limit) {
    const auto fail = detail::give_up;
    // The cross-reference table: where the trailer's startxref points.
    const auto xref_at = detail::start_editing(d);
    if (!xref_at) return fail("startxref does not lead to a cross-reference table");
    const size_t X = *xref_at;

    // The input's object offsets from its entries.
    const auto lines = split_lines(tail_text);
    // lines[0] is "xref", lines[1] the header "0 n", lines[2] entry 0, and entry n is lines[n +
    // 2].
    if (lines.size() < 3) return fail("no cross-reference entries");
    const size_t blank = lines[1].find(' ');
    const int32_t first = leading_int(lines[1]).value_or(-1);
    const int32_t n_objects = blank == std::string::npos ? -1 : leading_int(lines[1].substr(blank + 1)).value_or(-1);
    // The header must be "0 n" with n at least 3, since object 2 is the page; "0 7" means objects
    // 1 to 6, the widget 7, the dictionary 8, new_size 9.
    if (first != 0 || n_objects < 3 || lines.size() < static_cast<size_t>(n_objects) + 2)
        return fail("the cross-reference table is not one subsection from object 0");
    std::vector<size_t> in_off(static_cast<size_t>(n_objects), 0);
    for (int32_t n = 1; n < n_objects; ++n) {
        const std::string& e = lines[static_cast<size_t>(n) + 2];
        const auto off = leading_int(e);
        // Each entry must read as a 10-digit offset, " 00000 " and 'n', and point before the
        // table.
        if (e.size() < 18 || e.substr(10, 7) != " 00000 " || e[17] != 'n' || !off ||
            static_cast<size_t>(*off) >= X)
            return fail("object " + std::to_string(n) + " is not an object in use of generation 0");
        in_off[static_cast<size_t>(n)] = static_cast<size_t>(*off);
    }

    // The page object 2, up to its "endobj" line.
    const size_t P = in_off[2];
    if (!header_at(d, P, 2)) return fail("object 2 is not where the table says");
    const auto E = detail::take_page(d, P, X, in_off);
    if (!E) return std::nullopt;

    build_signature_objects();
    // extend_xref read xref_count from the same header, so it must equal n_objects.
    if (old_size < 1 || xref_count < 1) return fail("no /Size or no entry count");
    if (xref_count != n_objects || old_size < xref_count) return fail("/Size is smaller than the entry count");
    // No signature length means the placeholder has no size.
    if (sig_hex_length <= 0) return detail::no_signature();
    // Comes after build_signature_objects, which sets the xref_count the reference uses.
    if (add_annot_ref().empty()) return std::nullopt;

    // The output: head, page, middle, new objects, table.
    auto out = detail::splice_page(d, P, *E, X, limit, n_objects + 1);
    if (!out) return std::nullopt;
    Bytes& b = out->bytes;
    const size_t W = out->xref_at;
    const size_t S = out->dict_at;
    // Index 0 stays unused, since renumber_xref starts at object 1.
    object_offsets.assign(static_cast<size_t>(new_size) + 3, 0);
    for (int32_t n = 1; n < n_objects; ++n)
        object_offsets[static_cast<size_t>(n)] = static_cast<int32_t>(out->moved(in_off[static_cast<size_t>(n)]));
    object_offsets[static_cast<size_t>(n_objects)] = static_cast<int32_t>(out->objects_at);
    object_offsets[static_cast<size_t>(n_objects) + 1] = static_cast<int32_t>(S);
    // Every object, old or new, must have its header at its new offset before the table is
    // written.
    for (int32_t n = 1; n < new_size; ++n)
        if (!header_at(b, static_cast<size_t>(object_offsets[static_cast<size_t>(n)]), n))
            return fail("object " + std::to_string(n) + " is not where it was written");

    renumber_xref(static_cast<int32_t>(W));
    append(b, tail_text);
    // The file is cut right after the first "\n%%EOF\n" after the new table, and must stay within
    // limit.
    const int32_t eof = find_bytes(b, "\n%%EOF\n", static_cast<int32_t>(W));
    if (eof < 0) return fail("no %%EOF");
    const size_t F = static_cast<size_t>(eof) + 7;
    if (F > limit) return fail("the signed file outgrows its buffer");
    b.resize(F);

    // Signing comes last, because the byte range covers the file's final length.
    if (!detail::fill_and_sign(b, S)) return std::nullopt;
    return std::move(b);
}

}  // namespace byteoperation
