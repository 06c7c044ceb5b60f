/*
 * Builds an outgoing mail message as CR LF text. compose writes the From and To headers from
 * address lists that parse_address_list splits and that are then rendered again with quoted or
 * encoded display names. It adds the subject through encode_header_value and the date through
 * rfc5322_date, then writes either one quoted-printable text part or a multipart/mixed body with
 * base64 attachments. The instant, zone, message id and boundary all come from ComposeOptions,
 * which compose_options_now fills from the platform clock and a per-thread random generator.
 * Control characters in header values become blanks, so no value can start a new header line.
 */
#include "platform/mail/mime.h"

#include <cstdio>
#include <random>

#include "platform/core/clock.h"
#include "platform/core/core.h"

namespace platform::mail {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// C0 controls and DEL count as control; bytes of 0x80 and above do not, so UTF-8 text passes
// through one_line unchanged.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Every control character (CR and LF above all) becomes a blank.
std::string one_line(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (is_control(static_cast<unsigned char>(c))) c = ' ';
    return r;
}

// Strips only spaces and tabs; an all-blank input returns early because find_first_not_of gives
// npos.
std::string trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return std::string(s.substr(a, b - a + 1));
}

// Accepts only printable ASCII and the space; a tab fails, and an empty string counts as plain.
bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80 || is_control(c)) return false;
    return true;
}

std::string base64(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(i + 1 < n ? kB64[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? kB64[v & 63] : '=');
    }
    return out;
}

// Encoded words of at most 39 bytes of text each (64 characters, so that a
// header's first line stays within 78), cut only between UTF-8 sequences,
// joined by folding white space.
std::string encoded_words(std::string_view text, std::string_view separator = "\r\n ") {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Worked size: 39 bytes give 52 base64 characters, and the 12 of "=?utf-8?B?" and "?="
        // bring the word to 64.
        size_t end = std::min(text.size(), i + 39);
        if (end < text.size()) {
            size_t cut = end;
            while (cut > i && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            if (cut > i) end = cut;
        }
        if (!out.empty()) out += separator;
        out += "=?utf-8?B?";
        out += base64(reinterpret_cast<const uint8_t*>(text.data() + i), end - i);
        out += "?=";
        i = end;
    }
    return out;
}

// A display name as a header shows it.
std::string display_name(std::string_view name) {
    // Text that already holds "=?" is encoded too, so a receiver cannot read the literal
    // characters as the start of an encoded word.
    if (!plain_ascii(name) || name.find("=?") != std::string_view::npos) return encoded_words(name);
    // A name with none of these specials goes out bare; otherwise it is quoted, with '"' and '\'
    // escaped by a backslash.
    if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
    std::string q = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') q.push_back('\\');
        q.push_back(c);
    }
    return q + "\"";
}

// An address without a name is written bare. A list that yields no address gives "", and compose
// then leaves the header out.
std::string address_header(std::string_view list) {
    std::string out;
    for (const auto& a : parse_address_list(list)) {
        if (!out.empty()) out += ", ";
        if (a.name.empty())
            out += a.address;
        else
            out += display_name(a.name) + " <" + a.address + ">";
    }
    return out;
}

// Only the text after the last dot decides, lower-cased: "Report.PDF" gives application/pdf. No
// dot or an unknown extension gives application/octet-stream.
std::string content_type_of(std::string_view file_name) {
    auto dot = file_name.find_last_of('.');
    std::string ext;
    if (dot != std::string_view::npos)
        for (char c : file_name.substr(dot + 1)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (ext == "pdf") return "application/pdf";
    if (ext == "txt" || ext == "ini" || ext == "log") return "text/plain";
    if (ext == "eml") return "message/rfc822";
    return "application/octet-stream";
}

std::string quoted_param(std::string_view v) {
    std::string q = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') q.push_back('\\');
        q.push_back(c);
    }
    return q + "\"";
}

// RFC 2231 value: utf-8''%XX...
std::string extended_param(std::string_view v) {
    std::string r = "utf-8''";
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            r.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            r += buf;
        }
    }
    return r;
}

std::string safe_file_name(std::string_view name) {
    std::string r;
    // Slashes, backslashes and control characters become '_', so the name carries no folder and
    // cannot break a header line.
    for (unsigned char c : name) r.push_back(is_control(c) || c == '/' || c == '\\' ? '_' : static_cast<char>(c));
    return r.empty() ? "attachment" : r;
}

std::string random_hex(int bytes) {
    // Seeded once per thread. Each byte of output takes the low 8 bits of one 64-bit draw, so the
    // result has 2 × bytes hex digits.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string r;
    for (int i = 0; i < bytes; ++i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(rng() & 0xFF));
        r += buf;
    }
    return r;
}

}  // namespace

std::vector<Address> parse_address_list(std::string_view text) {
    // Cut into items at separators outside quotes, brackets and comments.
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false;
    int angle = 0, paren = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            cur.push_back(c);
            if (c == '\\' && i + 1 < text.size()) {
                cur.push_back(text[++i]);
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        // Inside a comment, a quote starts no quoted string and angle brackets are not counted;
        // closers without an opener are ignored.
        if (c == '"' && paren == 0) quoted = true;
        if (c == '<' && paren == 0) ++angle;
        if (c == '>' && paren == 0 && angle > 0) --angle;
        if (c == '(') ++paren;
        if (c == ')' && paren > 0) --paren;
        // Example: "\"Doe, J\" <j@x>; k@y" splits only at the ';'. A trailing separator leaves an
        // empty last item, which is dropped below because it has no address.
        if ((c == ',' || c == ';') && angle == 0 && paren == 0) {
            items.push_back(cur);
            cur.clear();
            continue;
        }
        cur.push_back(c);
    }
    items.push_back(cur);

    std::vector<Address> out;
    for (const auto& raw : items) {
        // Comments go; a quoted name is unquoted.
        std::string item;
        int depth = 0;
        bool q = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            // Comments outside quotes are removed, nested ones counted by depth, before the
            // address is looked for.
            if (!q && c == '(') {
                ++depth;
                continue;
            }
            if (!q && c == ')' && depth > 0) {
                --depth;
                continue;
            }
            if (depth > 0) continue;
            if (c == '"') q = !q;
            item.push_back(c);
        }
        Address a;
        std::string addr;
        size_t lt = std::string::npos;
        q = false;
        for (size_t i = 0; i < item.size(); ++i) {
            if (item[i] == '"') q = !q;
            // The first '<' outside quotes starts the address, so a '<' inside a quoted display
            // name is kept as part of the name.
            if (!q && item[i] == '<') {
                lt = i;
                break;
            }
        }
        if (lt != std::string::npos) {
            size_t gt = item.find('>', lt);
            // Without a '>', the address runs to the end of the item.
            addr = item.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
            std::string name = trim(one_line(item.substr(0, lt)));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                std::string un;
                // Unquotes the name: a backslash is dropped and the next character kept, except a
                // backslash right before the closing quote, which stays.
                for (size_t i = 1; i + 1 < name.size(); ++i) {
                    if (name[i] == '\\' && i + 2 < name.size()) ++i;
                    un.push_back(name[i]);
                }
                name = un;
            }
            a.name = trim(name);
        } else {
            addr = item;
        }
        // Blanks, controls, angle brackets and quotes are dropped, so "a @x" becomes "a@x"; an
        // entry left with no address is not returned.
        for (unsigned char c : addr)
            if (!is_control(c) && c != ' ' && c != '<' && c != '>' && c != '"') a.address.push_back(static_cast<char>(c));
        if (!a.address.empty()) out.push_back(std::move(a));
    }
    return out;
}

std::string encode_header_value(std::string_view text) {
    std::string v = one_line(text);
    // Printable ASCII of up to 900 characters without "=?" goes out as is; anything else becomes
    // encoded words, which are folded.
    if (plain_ascii(v) && v.size() <= 900 && v.find("=?") == std::string::npos) return v;
    return encoded_words(v);
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    size_t i = 0;
    // The <= lets an empty text run once and give an empty result; the only exit is the break
    // after the last line.
    while (i <= text.size()) {
        // One line of the text, without its line break.
        size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(i, end - i);
        size_t col = 0;
        for (size_t k = 0; k < line.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(line[k]);
            bool last = k + 1 == line.size();
            std::string token;
            // Spaces and tabs stay literal except at a line's end, where they become =20 and =09;
            // '=' and every other byte become =XX.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                token.assign(1, static_cast<char>(c));
            } else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "=%02X", c);
                token = buf;
            }
            // A soft break ("=" CR LF) keeps each encoded line within 76 characters. Tokens are
            // never split, so an =XX never straddles two lines.
            if (col + token.size() > 75) {
                out += "=\r\n";
                col = 0;
            }
            out += token;
            col += token.size();
        }
        if (end == text.size()) break;
        out += kCrLf;
        // CR LF, a lone CR or a lone LF is one break.
        i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

std::string base64_lines(const std::vector<uint8_t>& data) {
    std::string all = base64(data.data(), data.size());
    std::string out;
    out.reserve(all.size() + all.size() / 76 * 2 + 2);
    // Lines of 76 characters, the last shorter, each ending in CR LF; empty data gives an empty
    // string.
    for (size_t i = 0; i < all.size(); i += 76) {
        out.append(all, i, 76);
        out += kCrLf;
    }
    return out;
}

std::string rfc5322_date(int64_t unix_ms, int utc_offset_minutes) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Shifting the instant by the offset and splitting it as UTC gives the local wall-clock
    // fields; an offset of -90 prints "-0130".
    core::SystemTime t = core::to_utc(unix_ms + int64_t{utc_offset_minutes} * 60000);
    int off = utc_offset_minutes < 0 ? -utc_offset_minutes : utc_offset_minutes;
    char buf[64];
    // (month + 11) % 12 maps month 1 to "Jan" and 12 to "Dec".
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[t.day_of_week % 7], t.day,
                  kMonths[(t.month + 11) % 12], t.year, t.hour, t.minute, t.second,
                  utc_offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    return buf;
}

ComposeOptions compose_options_now() {
    ComposeOptions o;
    o.unix_ms = core::now_unix_ms();
    o.utc_offset_minutes = core::utc_offset_minutes(o.unix_ms);
    std::string host;
    for (char c : core::computer_name())
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') host.push_back(c);
    if (host.empty()) host = "localhost";
    // The id joins 16 random hex digits, the millisecond instant and the filtered host name; the
    // boundary carries 24 random hex digits.
    o.message_id = random_hex(8) + "." + std::to_string(o.unix_ms) + "@" + host;
    o.boundary = "----=_Part_" + random_hex(12);
    return o;
}

std::string compose(const MailMessage& m, const ComposeOptions& o) {
    std::string out;
    auto header = [&](const char* name, const std::string& value) {
        out += name;
        out += ": ";
        out += value;
        out += kCrLf;
    };
    if (std::string from = address_header(m.from); !from.empty()) header("From", from);
    if (std::string to = address_header(m.to); !to.empty()) header("To", to);
    if (!m.subject.empty()) header("Subject", encode_header_value(m.subject));
    // Date, Message-ID and MIME-Version are always written; From, To and Subject only when
    // non-empty.
    header("Date", rfc5322_date(o.unix_ms, o.utc_offset_minutes));
    header("Message-ID", "<" + o.message_id + ">");
    header("MIME-Version", "1.0");

    const std::string text_headers =
        "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n";
    std::string body = quoted_printable(m.text_body);
    if (m.attachments.empty()) {
        out += text_headers;
        out += kCrLf;
        out += body;
        // Adds a final CR LF only when the body lacks one, since quoted_printable ends in CR LF
        // only for text that ended in a line break.
        if (body.size() < 2 || body.compare(body.size() - 2, 2, kCrLf) != 0) out += kCrLf;
        return out;
    }

    header("Content-Type", "multipart/mixed;\r\n\tboundary=\"" + o.boundary + "\"");
    out += kCrLf;
    out += "This is a multi-part message in MIME format.\r\n";
    // Each delimiter starts with its own CR LF, which belongs to the delimiter rather than to the
    // part before it, so the encoded body is sent unchanged.
    out += "\r\n--" + o.boundary + kCrLf;
    out += text_headers;
    out += kCrLf;
    out += body;
    for (const auto& a : m.attachments) {
        std::string name = safe_file_name(a.file_name);
        out += "\r\n--" + o.boundary + kCrLf;
        bool ascii = plain_ascii(name);
        std::string type = content_type_of(name);
        // A non-ASCII name goes into name= as encoded words joined by a blank inside one quoted
        // string, and into filename* in RFC 2231 form.
        out += "Content-Type: " + type + ";\r\n\tname=" + (ascii ? quoted_param(name) : quoted_param(encoded_words(name, " "))) +
               kCrLf;
        out += "Content-Transfer-Encoding: base64\r\n";
        out += std::string("Content-Disposition: attachment;\r\n\tfilename") +
               (ascii ? "=" + quoted_param(name) : "*=" + extended_param(name)) + kCrLf;
        out += kCrLf;
        out += base64_lines(a.data);
    }
    // The closing delimiter, marked by the trailing "--", ends the multipart body.
    out += "\r\n--" + o.boundary + "--\r\n";
    return out;
}

}  // namespace platform::mail
