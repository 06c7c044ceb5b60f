// The document object: opening and writing one PDF, its signatures, its
// security and its custom values (its pages and text boxes are in
// page_drawing.cpp, its printing in printing.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/core/clock.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/files/plain_file.h"
#include "platform/pdfproc/document_state.h"
#include "platform/pdfproc/object_walk.h"

namespace platform::pdfproc {

using detail::Encryption;

// Builds a permissions value whose granted flags are set bits. A flag granted sets its bit, one
// refused leaves it clear, and bits 1 and 2 are never set. With every flag zero the result is
// 0xFFFFF0C0, read as an int32 that is -3904; with all eight granted, bits 3-6 add 0x3C and bits
// 9-12 add 0xF00, giving 0xFFFFFFFC, that is -4.
int32_t permission_value(int can_print, int can_copy, int can_change, int can_add_notes,
                         int can_fill_fields, int can_copy_access, int can_assemble,
                         int can_print_full) {
    // Bits 3-6 and 9-12 (counted from 1) carry the flags; the others are set.
    uint32_t p = 0xFFFFF0C0u;
    // Any nonzero flag counts as granted, so 2 or -1 act as 1.
    auto set = [&](int flag, int bit) {
        if (flag != 0) p |= 1u << (bit - 1);
    };
    set(can_print, 3);
    set(can_change, 4);
    set(can_copy, 5);
    set(can_add_notes, 6);
    set(can_fill_fields, 9);
    set(can_copy_access, 10);
    set(can_assemble, 11);
    set(can_print_full, 12);
    // The upper bits are always set, so the value is always negative as an int32.
    return static_cast<int32_t>(p);
}

namespace detail {

// Gives a dictionary that `parent` holds directly under `key`, so changes to it reach no other
// object. A missing or non-dictionary value is replaced by a new empty dictionary, and the old
// value is dropped. An indirect one is replaced by a shallow copy, so objects that share the
// original do not see the edits.
QPDFObjectHandle own_dictionary(QPDFObjectHandle parent, const char* key) {
    auto d = parent.getKey(key);
    if (!d.isDictionary()) d = QPDFObjectHandle::newDictionary();
    else if (d.isIndirect()) d = d.shallowCopy();
    parent.replaceKey(key, d);
    return d;
}

}  // namespace detail

namespace {

// Formats the current UTC time as a PDF date: four digits of year, then two each of month, day,
// hour, minute and second, ending in Z. The 40-byte buffer leaves room for wider fields.
std::string pdf_date_now() {
    auto t = platform::core::to_utc(platform::core::now_unix_ms());
    char buf[40];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// Refuses an empty key and one holding a NUL byte. Callers make the key a name by putting a slash
// before it, as in "/" + key.
bool usable_key(std::string_view key) {
    return !key.empty() && key.find('\0') == std::string_view::npos;
}

}  // namespace

// Every document registers the counting decoders. The std::call_once inside use_counting_decoders
// makes this happen only once per process, so every later construction skips it.
Document::Document() : s_(std::make_unique<State>()) { detail::use_counting_decoders(); }
Document::~Document() = default;

// ------------------------------------------------------------ open, write

int Document::load_from_file(std::string_view path) {
    // Every failure returns 0, and the reason can then be read from load_problem().
    try {
        // Only a plain file, named itself, without waiting: a FIFO or a
        // device named as the file is refused at once.
        std::string why;
        const int fd = platform::files::open_plain_file(platform::core::to_host_path(path), why);
        if (fd < 0) {
            // The state is closed before the reason is set, so the message is not lost to the
            // close.
            s_->close();
            s_->load_problem = "the file " + why;
            return 0;
        }
        return s_->load_file(fd);
    } catch (...) {
        s_->close();
        s_->load_problem = "the file cannot be read";
        return 0;
    }
}

int Document::load_from_handle(int handle) {
    try {
        // The document works on its own duplicate, with close-on-exec set, and the caller keeps
        // its handle. A negative handle skips fcntl and is reported as not open.
        const int fd = handle < 0 ? -1 : ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            s_->close();
            s_->load_problem = "the file is not open";
            return 0;
        }
        return s_->load_file(fd);
    } catch (...) {
        s_->close();
        s_->load_problem = "the file cannot be read";
        return 0;
    }
}

int Document::load_bytes(const std::vector<uint8_t>& bytes) {
    try {
        return s_->load(bytes);
    } catch (...) {
        s_->close();
        s_->load_problem = "the document cannot be read";
        return 0;
    }
}

const std::string& Document::load_problem() const { return s_->load_problem; }

namespace {
// Collects what a full write needs from the state. The encryption pointer is null when there is
// none. The first ID comes from the encryption when there is one, and otherwise from the document.
// `reread` is only borrowed.
detail::WriteOptions write_options(Document::State& s, QPDF* reread) {
    detail::WriteOptions o;
    o.reread = reread;
    o.changed = &s.changed;
    o.page = s.page();
    o.encryption = s.encryption ? &*s.encryption : nullptr;
    o.id1 = s.encryption ? s.encryption->id1 : s.id1;
    o.id2 = s.id2;
    o.size_hint = s.input_size;
    return o;
}
}  // namespace

std::vector<uint8_t> Document::document_bytes() {
    State::Work work(*s_);
    if (!s_->pdf) return {};
    try {
        // The re-read copy is kept alive until write_document returns, since the options only
        // point to it.
        const auto reread = s_->reread();
        const std::string out = detail::write_document(*s_->pdf, write_options(*s_, reread.get()));
        // Once cut() reports true, the text already written is thrown away and nothing is
        // returned.
        if (s_->cut()) return {};
        return std::vector<uint8_t>(out.begin(), out.end());
    } catch (...) {
        return {};
    }
}

int Document::save_to_file(std::string_view path) {
    State::Work work(*s_);
    if (!s_->pdf) return 0;
    try {
        // Written to the file piece by piece as the writer makes it: the
        // whole text is never held in memory beside the document.
        // A document that cannot be written leaves the file as it was.
        const auto fill = [&](const platform::files::ChunkWriter& write) {
            try {
                const auto reread = s_->reread();
                detail::write_document(*s_->pdf, write_options(*s_, reread.get()), write);
                // Returning false here makes write_all_atomic_from fail, and save_to_file then
                // returns 0.
                return !s_->cut();
            } catch (...) {
                return false;
            }
        };
        return platform::files::write_all_atomic_from(path, fill) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int Document::prepare() {
    State::Work work(*s_);
    try {
        auto page = s_->page();
        if (!page.isDictionary()) return 0;
        // Marking the page as touched lets update_bytes write it again.
        if (page.isIndirect()) s_->touched.insert(page.getObjGen());
        // An annotation array kept elsewhere becomes the page's own.
        auto annots = page.getKey("/Annots");
        // A shared annotation array is copied, so annotations added to this page do not show up on
        // other pages that share it.
        if (annots.isIndirect() && annots.isArray()) page.replaceKey("/Annots", annots.shallowCopy());
        return 1;
    } catch (...) {
        return 0;
    }
}

namespace {

// Where the last "startxref" of a file points; nullopt when its end has none.
std::optional<long long> last_startxref(const std::string& file) {
    // rfind searches the whole file, but only a match within the last 2048 bytes is taken. For a
    // 10000-byte file, `from` is 7952, so a startxref at offset 7000 gives nullopt.
    const size_t from = file.size() > 2048 ? file.size() - 2048 : 0;
    const size_t at = file.rfind("startxref");
    if (at == std::string::npos || at < from) return std::nullopt;
    // Skips the nine letters of "startxref".
    size_t i = at + 9;
    while (i < file.size() && (file[i] == ' ' || file[i] == '\r' || file[i] == '\n' || file[i] == '\t')) ++i;
    long long v = 0;
    size_t digits = 0;
    // At most 15 digits are read, so v stays below 10^15 and cannot overflow.
    for (; i < file.size() && file[i] >= '0' && file[i] <= '9' && digits < 15; ++i, ++digits) v = v * 10 + (file[i] - '0');
    // No digits, a zero, or an offset at or past the end of the file gives nullopt. For example,
    // "startxref 0" fails.
    if (digits == 0 || v <= 0 || static_cast<size_t>(v) >= file.size()) return std::nullopt;
    return v;
}

// A signature value: a dictionary with a byte range and its contents.
bool signature_value(QPDFObjectHandle v) {
    return v.isDictionary() && v.getKey("/ByteRange").isArray() && v.hasKey("/Contents");
}

}  // namespace

std::vector<uint8_t> Document::update_bytes() {
    State::Work work(*s_);
    auto& s = *s_;
    if (!s.pdf || !s.input) return {};
    try {
        // An update keeps the file's security: the same handler and key.
        const bool same_security =
            s.original ? s.encryption && s.encryption->same_parameters(*s.original) && s.encryption->key == s.original->key
                       : !s.encryption;
        // A file that had to be repaired to be read has no sound last
        // section to add to.
        if (!same_security || s.repaired) return {};
        detail::UpdateOptions u;
        // The update is appended to the whole original file, so the file is read into memory in
        // full. A short read leaves `got` below the size, and that is refused below.
        u.original.assign(s.input_size, '\0');
        s.input->seek(0, SEEK_SET);
        size_t got = 0;
        while (got < u.original.size()) {
            const size_t n = s.input->read(u.original.data() + got, u.original.size() - got);
            if (n == 0) break;
            got += n;
        }
        const auto previous = last_startxref(u.original);
        u.page = s.page();
        // All three are needed: the full original, a last startxref to chain to, and a page that
        // is an indirect object.
        if (got != u.original.size() || !previous || !u.page.isIndirect()) return {};
        u.previous_xref = *previous;
        u.touched = s.touched;
        u.encryption = s.encryption ? &*s.encryption : nullptr;
        const std::string out = detail::write_update(*s.pdf, std::move(u));
        if (s.cut()) return {};
        return std::vector<uint8_t>(out.begin(), out.end());
    } catch (...) {
        return {};
    }
}

// Counts signature values across form fields and their kids, page annotations and /Perms. With
// `on_pages`, only the pages readers find are counted. Indirect values are put in a set, so a
// signature reached both as a field and as an annotation counts once. Direct values are counted
// each time they are met.
int Document::signature_count(bool on_pages) {
    State::Work work(*s_);
    if (!s_->pdf) return 0;
    try {
        std::set<QPDFObjGen> values;
        int direct = 0;
        auto count = [&](QPDFObjectHandle v) {
            if (!signature_value(v)) return;
            if (v.isIndirect()) values.insert(v.getObjGen());
            else ++direct;
        };
        auto root = s_->pdf->getRoot();
        // The form's fields and their kids.
        auto form = on_pages ? QPDFObjectHandle::newNull() : root.getKey("/AcroForm");
        auto fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
        detail::ObjectWalk walk(detail::kMaxTreeDepth);
        size_t visited = 0;
        const std::function<void(QPDFObjectHandle)> field = [&](QPDFObjectHandle f) {
            // The node limit holds for the whole field tree, not for each branch.
            if (!f.isDictionary() || ++visited > detail::kMaxTreeNodes) return;
            try {
                detail::ObjectWalk::Step step(walk, f);
                if (!step.first()) return;
                count(f.getKey("/V"));
                auto kids = f.getKey("/Kids");
                if (kids.isArray())
                    for (auto& k : kids.getArrayAsVector()) field(k);
            } catch (const detail::ObjectWalk::Refused&) {
                // Fields deeper than the walk goes, or under themselves,
                // are left out.
            }
        };
        if (fields.isArray())
            for (auto& f : fields.getArrayAsVector()) field(f);
        // Signature fields that only a page's annotations hold, on the pages
        // readers show.
        auto pages = QPDFPageDocumentHelper(*s_->pdf).getAllPages();
        const size_t shown = on_pages ? detail::pages_readers_find(*s_->pdf) : pages.size();
        for (size_t i = 0; i < shown; ++i) {
            auto annots = pages[i].getObjectHandle().getKey("/Annots");
            if (!annots.isArray()) continue;
            for (auto& a : annots.getArrayAsVector())
                if (a.isDictionary()) count(a.getKey("/V"));
        }
        // Signatures of the document's permissions.
        auto perms = on_pages ? QPDFObjectHandle::newNull() : root.getKey("/Perms");
        if (perms.isDictionary())
            for (auto& [key, v] : perms.getDictAsMap()) count(v);
        // After a cut, the count is given as 0.
        return s_->cut() ? 0 : static_cast<int>(values.size()) + direct;
    } catch (...) {
        return 0;
    }
}

// --------------------------------------------------------------- security

int Document::encryption_status() {
    // A locked document counts as encrypted even before any PDF is open.
    if (s_->locked) return 1;
    return s_->pdf && s_->encryption ? 1 : 0;
}

int Document::unlock(std::string_view password) {
    try {
        std::string pw(password);
        if (s_->locked) {
            // For a locked document, the password must open it. The whole level gained is then
            // returned.
            if (!s_->open(pw)) return 0;
            s_->passwords.push_back(pw);
            return s_->level;
        }
        if (!s_->pdf || !s_->encryption) return 0;
        auto m = detail::check_password(*s_->encryption, pw);
        if (!m) return 0;
        // Levels add up across calls: unlocking level 1 and then level 2 leaves 3, but this call
        // returns 2. The password is kept, so apply_security can try it later.
        s_->level |= m->level;
        s_->passwords.push_back(pw);
        return m->level;
    } catch (...) {
        return 0;
    }
}

int Document::remove_encryption() {
    if (!s_->pdf) return 0;
    if (!s_->may_change_security()) return 0;
    // Only the in-memory encryption is dropped. Later full writes carry none, while update_bytes
    // then refuses, because security must not change in an update.
    s_->encryption.reset();
    return 1;
}

std::string Document::security_text() {
    if (!s_->pdf || !s_->encryption) return "";
    try {
        return detail::encryption_to_text(*s_->encryption);
    } catch (...) {
        return "";
    }
}

int Document::apply_security(std::string_view text) {
    try {
        if (!s_->pdf) return 0;
        auto e = detail::encryption_from_text(text);
        if (!e) return 0;
        // Text with the same parameters may be applied again without permission; different
        // parameters need it.
        if (s_->encryption && !s_->encryption->same_parameters(*e) && !s_->may_change_security())
            return 0;
        // Parameters equal to the file's own reuse its key. Otherwise the passwords given are
        // tried newest first, and then the empty one.
        if (s_->original && s_->original->same_parameters(*e)) {
            e->key = s_->original->key;
        } else {
            std::vector<std::string> tries(s_->passwords.rbegin(), s_->passwords.rend());
            tries.push_back("");
            for (const auto& pw : tries) {
                if (auto m = detail::check_password(*e, pw)) {
                    e->key = m->key;
                    break;
                }
            }
            // If no password gives a key, 0 is returned and the current encryption is left as it
            // is.
            if (e->key.empty()) return 0;
        }
        s_->encryption = *e;
        return 1;
    } catch (...) {
        return 0;
    }
}

int Document::encrypt(std::string_view owner_password, std::string_view user_password, int strength,
                      int32_t permissions) {
    try {
        // Only strength 0 or 1 is taken, and 1 is passed on as true.
        if (!s_->pdf || (strength != 0 && strength != 1)) return 0;
        if (!s_->may_change_security()) return 0;
        auto e = detail::make_encryption(owner_password, user_password, strength == 1, permissions,
                                         s_->id1);
        if (!e) return 0;
        s_->encryption = *e;
        // The new owner password grants level 3 here. It is also kept, so apply_security can
        // rebuild the key later.
        s_->level = 3;
        s_->passwords.push_back(std::string(owner_password));
        return 1;
    } catch (...) {
        return 0;
    }
}

// ---------------------------------------------------------- custom values

int Document::set_info_value(std::string_view key, std::string_view value) {
    State::Work work(*s_);
    try {
        if (!s_->pdf || !usable_key(key)) return 0;
        auto trailer = s_->pdf->getTrailer();
        auto info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            // A missing or non-dictionary /Info is replaced by a new indirect dictionary. A key
            // such as "Title" is then stored as "/Title".
            info = s_->pdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        if (info.isIndirect()) {
            // Marked both as changed and as touched, so full writes and updates both carry it.
            s_->changed.insert(info.getObjGen());
            s_->touched.insert(info.getObjGen());
        }
        info.replaceKey("/" + std::string(key), QPDFObjectHandle::newUnicodeString(std::string(value)));
        return 1;
    } catch (...) {
        return 0;
    }
}

int Document::set_private_value(std::string_view key, std::string_view value) {
    State::Work work(*s_);
    try {
        if (!s_->pdf || !usable_key(key)) return 0;
        auto root = s_->pdf->getRoot();
        s_->changed.insert(root.getObjGen());
        s_->touched.insert(root.getObjGen());
        // Each level is made the root's own, so editing /Private changes no shared object.
        // /LastModified is renewed on every call.
        auto piece = detail::own_dictionary(root, "/PieceInfo");
        auto ours = detail::own_dictionary(piece, "/Nuvexa");
        auto priv = detail::own_dictionary(ours, "/Private");
        ours.replaceKey("/LastModified", QPDFObjectHandle::newString(pdf_date_now()));
        priv.replaceKey("/" + std::string(key), QPDFObjectHandle::newUnicodeString(std::string(value)));
        return 1;
    } catch (...) {
        return 0;
    }
}

std::string Document::custom_value(std::string_view key) {
    State::Work work(*s_);
    try {
        if (!s_->pdf || !usable_key(key)) return "";
        std::string name = "/" + std::string(key);
        auto info = s_->pdf->getTrailer().getKey("/Info");
        // The /Info value wins over a private value of the same key. A value that is not a string
        // is passed over.
        if (info.isDictionary()) {
            auto v = info.getKey(name);
            if (v.isString()) return s_->cut() ? "" : v.getUTF8Value();
        }
        auto priv = s_->pdf->getRoot().getKey("/PieceInfo").getKey("/Nuvexa").getKey("/Private");
        if (priv.isDictionary()) {
            auto v = priv.getKey(name);
            if (v.isString()) return s_->cut() ? "" : v.getUTF8Value();
        }
    } catch (...) {
    }
    // A missing key, a cut, and any exception all give an empty string.
    return "";
}

}  // namespace platform::pdfproc
