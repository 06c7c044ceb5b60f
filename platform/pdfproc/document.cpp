// The document object: opening, security, custom values, drawing, writing
// and printing of one PDF.
#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "platform/pdfinput/file_input.h"
#include "platform/pdfproc/budget.h"
#include "platform/pdfproc/internal.h"
#include "platform/pdfproc/pdfproc.h"

namespace platform::pdfproc {

using detail::Encryption;

int32_t permission_value(int can_print, int can_copy, int can_change, int can_add_notes,
                         int can_fill_fields, int can_copy_access, int can_assemble,
                         int can_print_full) {
    // Bits 3-6 and 9-12 (counted from 1) carry the flags; the others are set.
    uint32_t p = 0xFFFFF0C0u;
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
    return static_cast<int32_t>(p);
}

namespace {

// Largest depth and size of a page tree that is walked at all (a hostile
// file must not exhaust the stack of the page walker).
constexpr int kMaxTreeDepth = 256;
constexpr size_t kMaxTreeNodes = 1000000;

// `nodes` gets the objects of the tree (its nodes and pages).
bool page_tree_sane(QPDFObjectHandle root, std::set<QPDFObjGen>& nodes) {
    auto pages = root.getKey("/Pages");
    if (!pages.isDictionary()) return false;
    std::vector<std::pair<QPDFObjectHandle, int>> stack{{pages, 0}};
    size_t count = 0;
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxTreeDepth || ++count > kMaxTreeNodes) return false;
        if (node.isIndirect() && !nodes.insert(node.getObjGen()).second) continue;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        for (auto& kid : kids.getArrayAsVector())
            if (kid.isDictionary()) stack.push_back({kid, depth + 1});
    }
    return true;
}

std::string pdf_date_now() {
    auto t = platform::core::to_utc(platform::core::now_unix_ms());
    char buf[40];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

bool usable_key(std::string_view key) {
    return !key.empty() && key.find('\0') == std::string_view::npos;
}

QPDFObjectHandle own_dictionary(QPDFObjectHandle parent, const char* key) {
    auto d = parent.getKey(key);
    if (!d.isDictionary()) d = QPDFObjectHandle::newDictionary();
    else if (d.isIndirect()) d = d.shallowCopy();
    parent.replaceKey(key, d);
    return d;
}

}  // namespace

struct Document::State {
    // What qpdf reads from, kept while `pdf` lives: a document loaded from
    // memory keeps its bytes here; one loaded from a file is read from that
    // file as qpdf needs it, so it is not held in memory as a whole.
    std::vector<uint8_t> source;
    std::shared_ptr<InputSource> input;
    size_t input_size = 0;
    std::shared_ptr<QPDF> pdf;
    bool locked = false;                  // needs a password to open
    std::optional<Encryption> original;   // security as opened
    std::optional<Encryption> encryption;  // security it is written with
    int level = 0;                        // 1 opened by its password to open, 2 for changes
    std::string password;                 // what it was opened with
    // The objects of the file that the document changed (or qpdf repaired
    // when it read the pages). While `changes_known`, every other object is
    // as the file has it, and a write may read it from the file again.
    std::set<QPDFObjGen> changed;
    bool changes_known = true;
    bool repaired = false;  // reading the file needed repairs (qpdf warned)
    // The objects of the file that operations changed since it was read
    // (what an incremental update writes besides the new objects).
    std::set<QPDFObjGen> touched;
    std::vector<std::string> passwords;   // passwords that unlocked it (memory only)
    std::string id1, id2;
    size_t current_page = 0;
    std::vector<PrintSettings> print_settings;
    std::string print_problem;  // why the last print printed nothing
    std::string draw_problem;   // why the last text box drew nothing
    std::string load_problem;   // why the last load opened nothing
    // What the document may still cost to decode (see pdfproc.h); made
    // anew for every load.
    std::unique_ptr<detail::DecodeBudget> budget;

    // While it lives, what is decoded counts against the document's
    // budget; `timed` work (opening) counts against its time too.
    struct Work {
        std::optional<detail::BudgetScope> scope;
        explicit Work(State& s, bool timed = false) {
            if (s.budget) scope.emplace(*s.budget, timed);
        }
    };
    // Objects of the file were left unread for the budget: nothing more is
    // taken from the document, nor written of it.
    bool cut() const { return budget && budget->structure_cut(); }

    void close() {
        pdf.reset();
        input.reset();
        source = std::vector<uint8_t>();
        input_size = 0;
        locked = false;
        original.reset();
        encryption.reset();
        level = 0;
        password.clear();
        changed.clear();
        changes_known = true;
        repaired = false;
        touched.clear();
        passwords.clear();
        id1.clear();
        id2.clear();
        current_page = 0;
        budget.reset();
    }

    // Parses `input` with a password; false when it does not open
    // (`load_problem` says why, unless it needs another password).
    bool open(const std::string& password) {
        Work work(*this, true);
        try {
            auto q = std::make_shared<QPDF>();
            q->setSuppressWarnings(true);
            q->processInputSource(input, password.c_str());
            auto root = q->getRoot();
            std::set<QPDFObjGen> nodes;
            if (!root.isDictionary() || !page_tree_sane(root, nodes)) return refused();
            for (auto& page : QPDFPageDocumentHelper(*q).getAllPages()) nodes.insert(page.getObjectHandle().getObjGen());
            if (budget->beyond()) return refused();
            nodes.insert(root.getObjGen());
            std::optional<Encryption> enc;
            int lvl = 3;
            if (q->isEncrypted()) {
                enc = detail::encryption_of(*q);
                if (!enc) {
                    load_problem = "the file is encrypted with a security handler this library cannot write";
                    return false;
                }
                lvl = (q->userPasswordMatched() ? 1 : 0) | (q->ownerPasswordMatched() ? 2 : 0);
            }
            auto id = q->getTrailer().getKey("/ID");
            id1.clear();
            id2.clear();
            if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() &&
                id.getArrayItem(1).isString()) {
                id1 = id.getArrayItem(0).getStringValue();
                id2 = id.getArrayItem(1).getStringValue();
            }
            if (id1.empty()) id1 = detail::random_bytes(16);
            if (id2.empty()) id2 = id1;
            pdf = q;
            this->password = password;
            changed = std::move(nodes);
            changes_known = true;
            repaired = q->anyWarnings();
            touched.clear();
            original = enc;
            encryption = enc;
            level = lvl;
            locked = false;
            current_page = 0;
            load_problem.clear();
            return true;
        } catch (QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password && !budget->beyond()) {
                locked = true;
                return false;
            }
        } catch (...) {
        }
        return refused();
    }

    bool refused() {
        load_problem = budget && budget->beyond()
                           ? budget->problem()
                           : "the file is no PDF that can be read (damaged, cut short, or no PDF at all)";
        return false;
    }

    int load(std::vector<uint8_t> bytes) {
        close();
        source = std::move(bytes);
        input_size = source.size();
        // The buffer only points at `source`, which outlives it.
        input = std::make_shared<BufferInputSource>(
            "document", new Buffer(source.data(), source.size()), true);
        return open_input();
    }

    // Reads the document from an open file (taken over).
    int load_file(int fd) {
        close();
        auto file = pdfinput::open_file_input("document", fd);
        if (!file) {
            load_problem = "the file is no plain file";
            return 0;
        }
        input_size = static_cast<size_t>(file->size());
        input = std::move(file);
        return open_input();
    }

    int open_input() {
        budget = std::make_unique<detail::DecodeBudget>(
            kDocumentDecodedBytes, uint64_t{kDocumentDecodeSeconds} * 1000, kStructureStreamBytes);
        // qpdf makes an entry for every object the cross-reference
        // streams list before anything can be counted.
        load_problem = detail::cross_reference_problem(input, static_cast<qpdf_offset_t>(input_size));
        if (load_problem.empty()) {
            if (open("")) return 1;
            if (locked) return 1;  // held until unlock() gives its password
        }
        std::string why = std::move(load_problem);
        close();
        load_problem = std::move(why);
        return 0;
    }

    QPDFObjectHandle page() {
        if (!pdf) return QPDFObjectHandle::newNull();
        auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        if (current_page >= pages.size()) return QPDFObjectHandle::newNull();
        return pages[current_page].getObjectHandle();
    }

    bool may_change_security() const { return !encryption || (level & 2); }

    // The file read a second time, for a write that takes from it what the
    // document has not changed; nullptr where that cannot be done (an
    // encrypted file, changes not known).
    std::shared_ptr<QPDF> reread() {
        if (!pdf || original || !changes_known || !input) return nullptr;
        std::shared_ptr<InputSource> again;
        if (auto* file = dynamic_cast<pdfinput::FileInput*>(input.get()))
            again = file->reopen();
        else if (!source.empty())
            again = std::make_shared<BufferInputSource>("document", new Buffer(source.data(), source.size()), true);
        if (!again) return nullptr;
        Work work(*this);
        try {
            auto q = std::make_shared<QPDF>();
            q->setSuppressWarnings(true);
            q->processInputSource(again, password.c_str());
            return q;
        } catch (...) {
            return nullptr;
        }
    }
};

Document::Document() : s_(std::make_unique<State>()) { detail::use_counting_decoders(); }
Document::~Document() = default;

// ------------------------------------------------------------ open, write

int Document::load_from_file(std::string_view path) {
    try {
        // Only a plain file, named itself, without waiting: a FIFO or a
        // device named as the file is refused at once.
        std::string why;
        const int fd = platform::files::open_plain_file(platform::core::to_host_path(path), why);
        if (fd < 0) {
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
        const auto reread = s_->reread();
        const std::string out = detail::write_document(*s_->pdf, write_options(*s_, reread.get()));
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
        if (page.isIndirect()) s_->touched.insert(page.getObjGen());
        // An annotation array kept elsewhere becomes the page's own.
        auto annots = page.getKey("/Annots");
        if (annots.isIndirect() && annots.isArray()) page.replaceKey("/Annots", annots.shallowCopy());
        return 1;
    } catch (...) {
        return 0;
    }
}

namespace {

// Where the last "startxref" of a file points; nullopt when its end has none.
std::optional<long long> last_startxref(const std::string& file) {
    const size_t from = file.size() > 2048 ? file.size() - 2048 : 0;
    const size_t at = file.rfind("startxref");
    if (at == std::string::npos || at < from) return std::nullopt;
    size_t i = at + 9;
    while (i < file.size() && (file[i] == ' ' || file[i] == '\r' || file[i] == '\n' || file[i] == '\t')) ++i;
    long long v = 0;
    size_t digits = 0;
    for (; i < file.size() && file[i] >= '0' && file[i] <= '9' && digits < 15; ++i, ++digits) v = v * 10 + (file[i] - '0');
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
        std::vector<std::pair<QPDFObjectHandle, int>> stack;
        auto form = on_pages ? QPDFObjectHandle::newNull() : root.getKey("/AcroForm");
        auto fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
        if (fields.isArray())
            for (auto& f : fields.getArrayAsVector()) stack.push_back({f, 0});
        std::set<QPDFObjGen> seen;
        size_t visited = 0;
        while (!stack.empty()) {
            auto [field, depth] = stack.back();
            stack.pop_back();
            if (!field.isDictionary() || depth > kMaxTreeDepth || ++visited > kMaxTreeNodes) continue;
            if (field.isIndirect() && !seen.insert(field.getObjGen()).second) continue;
            count(field.getKey("/V"));
            auto kids = field.getKey("/Kids");
            if (kids.isArray())
                for (auto& k : kids.getArrayAsVector()) stack.push_back({k, depth + 1});
        }
        // Signature fields that only a page's annotations hold.
        for (auto& page : QPDFPageDocumentHelper(*s_->pdf).getAllPages()) {
            auto annots = page.getObjectHandle().getKey("/Annots");
            if (!annots.isArray()) continue;
            for (auto& a : annots.getArrayAsVector())
                if (a.isDictionary()) count(a.getKey("/V"));
        }
        // Signatures of the document's permissions.
        auto perms = on_pages ? QPDFObjectHandle::newNull() : root.getKey("/Perms");
        if (perms.isDictionary())
            for (auto& [key, v] : perms.getDictAsMap()) count(v);
        return s_->cut() ? 0 : static_cast<int>(values.size()) + direct;
    } catch (...) {
        return 0;
    }
}

// --------------------------------------------------------------- security

int Document::encryption_status() {
    if (s_->locked) return 1;
    return s_->pdf && s_->encryption ? 1 : 0;
}

int Document::unlock(std::string_view password) {
    try {
        std::string pw(password);
        if (s_->locked) {
            if (!s_->open(pw)) return 0;
            s_->passwords.push_back(pw);
            return s_->level;
        }
        if (!s_->pdf || !s_->encryption) return 0;
        auto m = detail::check_password(*s_->encryption, pw);
        if (!m) return 0;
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
        if (s_->encryption && !s_->encryption->same_parameters(*e) && !s_->may_change_security())
            return 0;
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
        if (!s_->pdf || (strength != 0 && strength != 1)) return 0;
        if (!s_->may_change_security()) return 0;
        auto e = detail::make_encryption(owner_password, user_password, strength == 1, permissions,
                                         s_->id1);
        if (!e) return 0;
        s_->encryption = *e;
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
            info = s_->pdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        if (info.isIndirect()) {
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
        auto piece = own_dictionary(root, "/PieceInfo");
        auto ours = own_dictionary(piece, "/Nuvexa");
        auto priv = own_dictionary(ours, "/Private");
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
    return "";
}

// ------------------------------------------------------- pages, drawing

int Document::setup(int mode) { return mode == 0 ? 1 : 0; }

int Document::page_count() {
    State::Work work(*s_);
    try {
        if (!s_->pdf) return 0;
        return static_cast<int>(QPDFPageDocumentHelper(*s_->pdf).getAllPages().size());
    } catch (...) {
        return 0;
    }
}

namespace {

std::optional<QPDFObjectHandle::Rectangle> rectangle(QPDFObjectHandle box) {
    if (!box.isRectangle()) return std::nullopt;
    auto r = box.getArrayAsRectangle();
    if (r.llx > r.urx) std::swap(r.llx, r.urx);
    if (r.lly > r.ury) std::swap(r.lly, r.ury);
    return r;
}

// The page as a reader sees it: its visible box (the crop box where it has
// one, within its media box) in user space, turned by its /Rotate.
struct Shown {
    QPDFObjectHandle::Rectangle box;
    int rotate = 0;  // 0, 90, 180 or 270, clockwise
    double width() const { return rotate % 180 ? box.ury - box.lly : box.urx - box.llx; }
    double height() const { return rotate % 180 ? box.urx - box.llx : box.ury - box.lly; }
    // Takes points from the shown page's lower-left corner (x to the
    // reader's right, y up) to the page's user space.
    Matrix to_user() const {
        const double l = box.llx, b = box.lly, w = box.urx - box.llx, h = box.ury - box.lly;
        switch (rotate) {
            case 90: return {0, 1, -1, 0, l + w, b};
            case 180: return {-1, 0, 0, -1, l + w, b + h};
            case 270: return {0, -1, 1, 0, l, b + h};
            default: return {1, 0, 0, 1, l, b};
        }
    }
};

// The page's media box as readers take it: its own where it is a
// rectangle (four zeros count as none), else the nearest one of the page
// tree above it, else US Letter (612 x 792 points), the size readers show
// a page without one at.
QPDFObjectHandle::Rectangle media_box(QPDFObjectHandle page) {
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle node = page; node.isDictionary(); node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        const auto r = rectangle(node.getKey("/MediaBox"));
        if (r && (r->llx != 0 || r->lly != 0 || r->urx != 0 || r->ury != 0)) return *r;
    }
    return QPDFObjectHandle::Rectangle(0, 0, 612, 792);
}

std::optional<Shown> shown_page(QPDFObjectHandle page) {
    if (!page.isDictionary()) return std::nullopt;
    QPDFPageObjectHelper helper(page);
    const QPDFObjectHandle::Rectangle media = media_box(page);
    Shown s;
    s.box = media;
    if (const auto crop = rectangle(helper.getCropBox())) {
        const QPDFObjectHandle::Rectangle in(std::max(crop->llx, media.llx), std::max(crop->lly, media.lly),
                                             std::min(crop->urx, media.urx), std::min(crop->ury, media.ury));
        // A crop box outside the media box shows nothing: readers show
        // the media box then.
        if (in.urx > in.llx && in.ury > in.lly) s.box = in;
    }
    auto rotate = helper.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
        const long long r = ((rotate.getIntValue() % 360) + 360) % 360;
        if (r % 90 == 0) s.rotate = static_cast<int>(r);
    }
    return s;
}

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string matrix_text(const Matrix& m) {
    return number(m.a) + " " + number(m.b) + " " + number(m.c) + " " + number(m.d) + " " + number(m.e) + " " +
           number(m.f);
}

// One measure of the current page as shown; 0 when there is no page.
template <typename State, typename Measure>
double of_shown_page(State& state, Measure measure) {
    try {
        auto s = shown_page(state.page());
        return s ? measure(*s) : 0;
    } catch (...) {
        return 0;
    }
}

// The page's own resource dictionary, ready to take an entry of ours (an
// inherited or shared one is copied onto the page first). The page counts
// as changed: which objects a change touches is not followed for a whole
// write, which takes every object from the document; an update writes the
// page and the new objects it leads to.
template <typename State>
QPDFObjectHandle own_page_resources(State& state, QPDFObjectHandle page) {
    state.changes_known = false;
    if (page.isIndirect()) state.touched.insert(page.getObjGen());
    auto resources = page.getKey("/Resources");
    if (!resources.isDictionary()) resources = QPDFPageObjectHelper(page).getAttribute("/Resources", true);
    if (!resources.isDictionary())
        resources = QPDFObjectHandle::newDictionary();
    else if (resources.isIndirect())
        resources = resources.shallowCopy();
    page.replaceKey("/Resources", resources);
    return resources;
}

// `base`, or `base` with the first number after it that `dict` does not
// hold yet.
std::string free_key(QPDFObjectHandle dict, const std::string& base) {
    std::string key = base;
    for (int i = 1; dict.hasKey(key); ++i) key = base + std::to_string(i);
    return key;
}

}  // namespace

double Document::page_width() {
    State::Work work(*s_);
    return of_shown_page(*s_, [](const Shown& p) { return p.width(); });
}

double Document::page_height() {
    State::Work work(*s_);
    return of_shown_page(*s_, [](const Shown& p) { return p.height(); });
}

Matrix Document::page_matrix() {
    State::Work work(*s_);
    try {
        const auto shown = shown_page(s_->page());
        return shown ? shown->to_user() : Matrix{};
    } catch (...) {
        return Matrix{};
    }
}

int Document::draw_text_box(double left, double top, double width, double height, std::string_view text,
                            int options) {
    std::string& problem = s_->draw_problem;
    problem.clear();
    State::Work work(*s_);
    try {
        auto page = s_->page();
        auto shown = shown_page(page);
        if (!shown) {
            problem = s_->pdf ? "the page cannot be read" : "no document is open";
            return 0;
        }
        if (!(shown->width() > 0) || !(shown->height() > 0)) {
            problem = "the page shows nothing (it measures " + number(shown->width()) + " x " +
                      number(shown->height()) + " points)";
            return 0;
        }
        if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height) ||
            width < 0 || height < 0) {
            problem = "the box (" + number(left) + ", " + number(top) + ", " + number(width) + ", " + number(height) +
                      ") is no box on the page";
            return 0;
        }
        if (!detail::win_ansi_holds(text)) return draw_unicode_text_box(left, top, width, height, text, options);
        constexpr double kPad = 1;
        constexpr double kAscent = 0.718, kDescent = 0.207, kLeading = 1.15;
        const std::string ansi = detail::to_win_ansi(text);
        const double text_width = width > 2 * kPad ? width - 2 * kPad : width;
        const bool fit = options == 100;
        double size = 10;
        std::vector<std::string> lines = detail::wrap_lines(ansi, size, text_width);
        auto needed = [&](double sz, size_t n) {
            return sz * (kAscent + kDescent + kLeading * static_cast<double>(n ? n - 1 : 0));
        };
        while (fit && size > 1 && needed(size, lines.size()) > height) {
            size -= 0.25;
            lines = detail::wrap_lines(ansi, size, text_width);
        }

        auto& pdf = *s_->pdf;
        // The font, under a resource name of its own on this page.
        QPDFPageObjectHelper helper(page);
        auto fonts = own_dictionary(own_page_resources(*s_, page), "/Font");
        const std::string font_name = free_key(fonts, "/NvxHelv");
        fonts.replaceKey(font_name, pdf.makeIndirectObject(QPDFObjectHandle::parse(
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                        "/Encoding /WinAnsiEncoding >>")));

        // On an upright page the box is placed in user space itself; on a
        // turned one the page's coordinates are turned with it first.
        const Matrix m = shown->to_user();
        const bool upright = shown->rotate == 0;
        const double x = upright ? m.e + left : left;
        const double y_top = upright ? m.f + top : top;
        std::string c = "q\n" + (upright ? "" : matrix_text(m) + " cm\n") + number(x) + " " +
                        number(y_top - height) + " " + number(width) + " " +
                        number(height) + " re W n\nBT\n" + font_name + " " + number(size) + " Tf\n" +
                        number(size * kLeading) + " TL\n0 g\n" + number(x + kPad) + " " +
                        number(y_top - size * kAscent) + " Td\n";
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) c += "T*\n";
            c += detail::pdf_literal(lines[i]) + " Tj\n";
        }
        c += "ET\nQ\n";

        // The page's own drawing is kept in a saved graphics state.
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "Q\n" + c), false);
        return 1;
    } catch (const std::exception& e) {
        problem = std::string("the page cannot take the text: ") + e.what();
        return 0;
    } catch (...) {
        problem = "the page cannot take the text";
        return 0;
    }
}

int Document::draw_unicode_text_box(double left, double top, double width, double height, std::string_view text,
                                    int options) {
    std::string& problem = s_->draw_problem;
    State::Work work(*s_);
    try {
        auto page = s_->page();
        auto shown = shown_page(page);
        if (!shown) {
            problem = "the page cannot be read";
            return 0;
        }
        // A box too small to hold a point of text shows nothing.
        if (width < 1 || height < 1) return 1;
        auto& pdf = *s_->pdf;
        QPDFObjectHandle form = detail::unicode_text_form(pdf, width, height, text, options == 100);
        QPDFPageObjectHelper helper(page);
        auto xobjects = own_dictionary(own_page_resources(*s_, page), "/XObject");
        const std::string name = free_key(xobjects, "/NvxText");
        xobjects.replaceKey(name, form);
        // The form's lower-left corner on the shown page, in user space.
        const Matrix m = shown->to_user();
        const std::string place =
            shown->rotate == 0 ? "1 0 0 1 " + number(m.e + left) + " " + number(m.f + top - height)
                               : matrix_text({m.a, m.b, m.c, m.d, m.e + m.a * left + m.c * (top - height),
                                              m.f + m.b * left + m.d * (top - height)});
        const std::string c = "q\n" + place + " cm\n" + name + " Do\nQ\n";
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "Q\n" + c), false);
        return 1;
    } catch (const std::exception& e) {
        problem = e.what();
        return 0;
    } catch (...) {
        problem = "the text cannot be drawn";
        return 0;
    }
}

const std::string& Document::draw_problem() const { return s_->draw_problem; }

// --------------------------------------------------------------- printing

int Document::print_options(int scaling, int auto_rotate_center, std::string_view title) {
    PrintSettings p;
    p.scaling = static_cast<Scaling>(std::clamp(scaling, 0, 2));
    p.auto_rotate_center = auto_rotate_center > 0;
    p.title = std::string(title);
    s_->print_settings.push_back(std::move(p));
    return static_cast<int>(s_->print_settings.size());
}

int Document::print_document(std::string_view printer, int first_page, int last_page, int options) {
    std::string& problem = s_->print_problem;
    problem.clear();
    if (!s_->pdf || !s_->budget) {
        problem = "no document is open";
        return 0;
    }
    // A print measures the pages and makes the job within what the open
    // left of the document's budget. What it decodes is its own, unless it
    // left objects of the file unread: then the document is cut short.
    detail::DecodeBudget budget = *s_->budget;
    struct Print {
        detail::DecodeBudget& budget;
        detail::DecodeBudget& document;
        detail::BudgetScope scope{budget, true};
        ~Print() {
            if (budget.structure_cut()) document.cut_structure();
        }
    } print{budget, *s_->budget};
    try {
        if (s_->cut()) {
            problem = "objects of the document were left unread for its budget";
            return 0;
        }
        if (printer.empty()) {
            problem = "no printer was named";
            return 0;
        }
        // A document that forbids printing prints only for its owner.
        if (s_->encryption && !(s_->level & 2) && !(s_->encryption->P & 4)) {
            problem = "the document forbids printing";
            return 0;
        }
        auto all = QPDFPageDocumentHelper(*s_->pdf).getAllPages();
        const int count = static_cast<int>(all.size());
        last_page = std::min(last_page, count);
        if (first_page < 1 || first_page > last_page) {
            problem = "no pages to print (" + std::to_string(first_page) + " to " + std::to_string(last_page) +
                      " of " + std::to_string(count) + ")";
            return 0;
        }
        PrintSettings settings;
        if (options >= 1 && options <= static_cast<int>(s_->print_settings.size()))
            settings = s_->print_settings[options - 1];
        std::vector<QPDFObjectHandle> pages;
        for (int i = first_page; i <= last_page; ++i) pages.push_back(all[i - 1].getObjectHandle());
        // What the pages decode to is measured first, without keeping it:
        // a document beyond its budget or a page beyond its own is refused
        // before anything is built.
        problem = detail::measure_pages(pages, first_page, budget);
        if (!problem.empty()) return 0;
        // Making the pages into forms adds objects to the document.
        s_->changes_known = false;
        auto paper = printer_paper(printer);
        std::string job = detail::build_print_job(*s_->pdf, pages, paper.width, paper.height,
                                                  static_cast<int>(settings.scaling),
                                                  settings.auto_rotate_center, settings.title);
        // A decoding stopped on the way may have left the job short.
        if (budget.beyond()) {
            problem = budget.problem();
            return 0;
        }
        if (!detail::submit_raw_job(printer, settings.title, job, static_cast<int>(pages.size()))) {
            problem = "the printer " + std::string(printer) + " did not take the job";
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        problem = budget.beyond() ? budget.problem() : std::string("the document cannot be read: ") + e.what();
        return 0;
    } catch (...) {
        problem = "the document cannot be read";
        return 0;
    }
}

const std::string& Document::print_problem() const { return s_->print_problem; }

}  // namespace platform::pdfproc
