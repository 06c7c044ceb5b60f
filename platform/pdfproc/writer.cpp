// The library's own PDF writer: one revision, one classic cross-reference
// table, the catalog as object 1 and the current page as object 2, one
// dictionary entry per line at the top of every object, LF line ends; or,
// in the same form, an incremental update appended to the file as read.
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <qpdf/Pl_Function.hh>
#include <qpdf/Pl_String.hh>

#include "platform/flate/flate.h"
#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

constexpr int kMaxDepth = 1000;

}  // namespace

std::string pdf_literal(std::string_view s) {
    std::string out = "(";
    for (unsigned char c : s) {
        switch (c) {
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 32 || c >= 127) {
                char oct[8];
                std::snprintf(oct, sizeof oct, "\\%03o", c);
                out += oct;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += ")";
    return out;
}

namespace {

std::string name_text(const std::string& name) { return QPDFObjectHandle::newName(name).unparse(); }

// "1.7" style version numbers, compared as major.minor.
int version_number(const std::string& v) {
    int major = 0, minor = 0;
    if (std::sscanf(v.c_str(), "%d.%d", &major, &minor) != 2 || major < 1 || major > 9 || minor < 0 ||
        minor > 9)
        return 0;
    return major * 10 + minor;
}

class Writer {
public:
    // With a sink, the text goes to it in pieces of about kPiece bytes as
    // it is made; without one it is kept whole and returned by run().
    Writer(QPDF& pdf, const WriteOptions& o, const files::ChunkWriter* sink = nullptr,
           const UpdateOptions* update = nullptr)
        : pdf_(pdf), o_(o), update_(update), sink_(sink) {}

    std::string run() {
        auto trailer = pdf_.getTrailer();
        const bool own_root = o_.root.isInitialized();
        auto root = own_root ? o_.root : trailer.getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary()) throw std::runtime_error("no catalog");
        auto info = own_root ? o_.info : trailer.getKey("/Info");
        if (info.isDictionary() && !info.isIndirect() && !own_root) {
            info = pdf_.makeIndirectObject(info);
            trailer.replaceKey("/Info", info);
        }

        if (o_.reread) {
            // The objects the second reading has are the document's.
            for (const auto& [og, entry] : o_.reread->getXRefTable()) {
                if (entry.getType() == 0 || og.getObj() < 1 || o_.changed->count(og)) continue;
                if (static_cast<size_t>(og.getObj()) >= reread_gen_.size()) reread_gen_.resize(og.getObj() + 1, -1);
                reread_gen_[static_cast<size_t>(og.getObj())] = og.getGen();
            }
        }
        number(root);
        QPDFObjectHandle page = o_.page;
        if (page.isIndirect() && page.isDictionary() && !page.isStream() &&
            page.getObjGen() != root.getObjGen())
            number(page);
        if (info.isIndirect() && info.isDictionary()) number(info);

        std::string version = document().getPDFVersion();
        int min = 14;
        if (o_.encryption) {
            if (o_.encryption->V >= 5) min = 17;
            else if (o_.encryption->V == 4) min = 16;
        }
        if (version_number(version) < min) version = std::to_string(min / 10) + "." + std::to_string(min % 10);

        out_ = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
        // Room for about the document read, so the text is not copied as
        // it grows; a piece at a time when it goes to a sink.
        out_.reserve(sink_ ? kPiece + 4096 : o_.size_hint + 4096);
        // Each object is numbered (with those it refers to) and written in
        // one go, in the order of the numbers.
        std::vector<size_t> offsets(1, 0);
        for (size_t i = 0; i < objects_.size(); ++i) {
            const Key key = objects_[i];
            QPDFObjectHandle h = object(key);
            offsets.push_back(write_object(h, QPDFObjGen(static_cast<int>(i) + 1, 0)));
            if (sink_ && out_.size() >= kPiece) hand_over();
            // Read again for this write only: let go (qpdf keeps a null in
            // its place). Arrays are kept: one may be a stream's filter list,
            // still to be read.
            if (reread(key) && (h.isStream() || h.isDictionary()))
                o_.reread->replaceObject(key.og, QPDFObjectHandle::newNull());
        }

        const int count = static_cast<int>(objects_.size());
        const int encrypt_num = o_.encryption ? count + 1 : 0;
        const int size = count + 1 + (o_.encryption ? 1 : 0);
        offsets.resize(static_cast<size_t>(size), 0);
        if (o_.encryption) {
            offsets[encrypt_num] = offset();
            out_ += std::to_string(encrypt_num) + " 0 obj\n<<\n";
            for (const auto& line : encryption_entries(*o_.encryption)) out_ += line + "\n";
            out_ += ">>\nendobj\n";
        }

        size_t xref = offset();
        out_ += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        for (int n = 1; n < size; ++n) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
            out_ += entry;
        }
        out_ += "trailer\n<<\n/Size " + std::to_string(size) + "\n/Root 1 0 R\n";
        if (info.isIndirect() && numbers_.count(key_of(info)))
            out_ += "/Info " + std::to_string(numbers_[key_of(info)]) + " 0 R\n";
        if (o_.encryption) out_ += "/Encrypt " + std::to_string(encrypt_num) + " 0 R\n";
        out_ += "/ID [ <" + hex(o_.id1) + "> <" + hex(o_.id2) + "> ]\n";
        out_ += ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        if (sink_) hand_over();
        return std::move(out_);
    }

    // The file as read (`file`, taken over), then an update section: the
    // objects the update names (the page first) and the new objects they
    // lead to, each under its own number and generation, enciphered with the
    // file's key; a cross-reference section of those objects and a trailer
    // that points back at the file's last section.
    std::string run_update(std::string file) {
        auto trailer = pdf_.getTrailer();
        auto root = trailer.getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary()) throw std::runtime_error("no catalog");
        auto info = trailer.getKey("/Info");
        auto encrypt = trailer.getKey("/Encrypt");
        if (o_.encryption && (!encrypt.isIndirect() || (info.isDictionary() && !info.isIndirect())))
            throw std::runtime_error("security or information kept in the trailer itself");
        for (const auto& [og, entry] : pdf_.getXRefTable())
            if (entry.getType() != 0) in_file_.insert(og);

        QPDFObjectHandle page = update_->page;
        if (page.isIndirect() && page.isDictionary()) number(page);
        for (const auto& og : update_->touched) number(pdf_.getObject(og));
        if (info.isIndirect() && info.isDictionary() && !in_file_.count(info.getObjGen())) number(info);

        out_ = std::move(file);
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
        std::map<int, std::pair<int, size_t>> entries;  // number: generation, offset
        for (size_t i = 0; i < objects_.size(); ++i) {
            const QPDFObjGen og = objects_[i].og;
            entries[og.getObj()] = {og.getGen(), write_object(pdf_.getObject(og), og)};
        }

        int size = trailer.getKey("/Size").isInteger() ? static_cast<int>(trailer.getKey("/Size").getIntValue()) : 0;
        if (!entries.empty()) size = std::max(size, entries.rbegin()->first + 1);
        const size_t xref = offset();
        out_ += "xref\n";
        for (auto run = entries.begin(); run != entries.end();) {
            auto end = run;
            int count = 0;
            while (end != entries.end() && end->first == run->first + count) ++end, ++count;
            out_ += std::to_string(run->first) + " " + std::to_string(count) + "\n";
            for (; run != end; ++run) {
                char entry[40];
                std::snprintf(entry, sizeof entry, "%010zu %05d n \n", run->second.second, run->second.first);
                out_ += entry;
            }
        }
        out_ += "trailer\n<<\n/Size " + std::to_string(size) + "\n/Root " + ref_text(root) + "\n";
        if (info.isIndirect()) {
            out_ += "/Info " + ref_text(info) + "\n";
        } else if (info.isDictionary()) {
            out_ += "/Info ";
            put_value(out_, info, QPDFObjGen(), 0);
            out_ += "\n";
        }
        if (o_.encryption) out_ += "/Encrypt " + ref_text(encrypt) + "\n";
        auto id = trailer.getKey("/ID");
        if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() && id.getArrayItem(1).isString())
            out_ += "/ID [ <" + hex(id.getArrayItem(0).getStringValue()) + "> <" +
                    hex(id.getArrayItem(1).getStringValue()) + "> ]\n";
        out_ += "/Prev " + std::to_string(update_->previous_xref) + "\n>>\nstartxref\n" + std::to_string(xref) +
                "\n%%EOF\n";
        return std::move(out_);
    }

private:
    static constexpr size_t kPiece = 256 << 10;

    // Where the next byte goes in the whole text.
    size_t offset() const { return handed_over_ + out_.size(); }

    void hand_over() {
        if (!(*sink_)(out_)) throw std::runtime_error("the document cannot be written");
        handed_over_ += out_.size();
        out_.clear();
    }

    // An object written: one of the document's, or of a print job's own
    // (see WriteOptions::document), by its number and generation there.
    struct Key {
        bool own = false;
        QPDFObjGen og;
        bool operator<(const Key& o) const { return own != o.own ? own < o.own : og < o.og; }
    };
    Key key_of(QPDFObjectHandle ref) const {
        // The second reading's objects are the document's as well.
        return {o_.document != nullptr && ref.getOwningQPDF() == &pdf_, ref.getObjGen()};
    }
    QPDF& document() const { return o_.document ? *o_.document : pdf_; }

    int number(QPDFObjectHandle h) {
        const Key key = key_of(h);
        auto it = numbers_.find(key);
        if (it != numbers_.end()) return it->second;
        // An update writes an object of the file only when it is named;
        // references to the others stay as they are.
        const QPDFObjGen og = key.og;
        if (update_ && in_file_.count(og) && og != update_->page.getObjGen() && !update_->touched.count(og))
            return og.getObj();
        objects_.push_back(key);
        int n = static_cast<int>(objects_.size());
        numbers_[key] = n;
        return n;
    }

    // Whether the object is taken from the second reading of the file.
    bool reread(const Key& key) const {
        const auto n = static_cast<size_t>(key.og.getObj());
        return !key.own && n < reread_gen_.size() && reread_gen_[n] == key.og.getGen();
    }

    bool left_out(const Key& key) const { return !key.own && o_.left_out && o_.left_out->count(key.og); }

    QPDFObjectHandle object(const Key& key) {
        if (key.own) return pdf_.getObject(key.og);
        return reread(key) ? o_.reread->getObject(key.og) : document().getObject(key.og);
    }

    // What a reference leads to counts as null. A reference is judged by
    // its number only, so an object is not read before its turn.
    bool null_object(QPDFObjectHandle ref) {
        const Key key = key_of(ref);
        return left_out(key) || (!reread(key) && object(key).isNull());
    }
    bool missing(QPDFObjectHandle ref) {
        const Key key = key_of(ref);
        if (left_out(key)) return true;
        if (reread(key)) return false;
        auto h = object(key);
        return h.isNull() || h.isReserved();
    }

    // `f(key, value)` for a dictionary's entries in key order, without those
    // that are null (an entry that is null is the same as none).
    template <typename F>
    void each_entry(QPDFObjectHandle dict, F&& f) {
        for (auto& [key, item] : dict.getDictAsMap()) {
            if (item.isIndirect() ? null_object(item) : item.isNull()) continue;
            f(key, item);
        }
    }

    // A name's text, kept: the same few keys come back in every object.
    const std::string& name(const std::string& key) {
        auto it = names_.find(key);
        if (it == names_.end()) it = names_.emplace(key, name_text(key)).first;
        return it->second;
    }

    // Gives every object that a direct value refers to its number.
    void scan(QPDFObjectHandle h, int depth) {
        if (depth > kMaxDepth) throw std::runtime_error("nested too deeply");
        if (h.isArray()) {
            for (auto& item : h.getArrayAsVector()) visit(item, depth);
        } else if (h.isDictionary()) {
            each_entry(h, [&](const std::string&, QPDFObjectHandle& item) { visit(item, depth); });
        }
    }
    void visit(QPDFObjectHandle item, int depth) {
        if (item.isIndirect()) {
            if (!missing(item)) number(item);
        } else {
            scan(item, depth + 1);
        }
    }

    // How a reference to the object is written: by its new number, or in
    // an update by its own number and generation.
    std::string ref_text(QPDFObjectHandle ref) {
        const QPDFObjGen og = ref.getObjGen();
        if (update_) return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
        return std::to_string(numbers_.at(key_of(ref))) + " 0 R";
    }

    // A string of the object `at` (the number and generation it is written as).
    std::string string_text(const std::string& s, QPDFObjGen at) {
        if (o_.encryption && o_.encryption->string_cipher != Cipher::None)
            return "<" + hex(encipher(*o_.encryption, o_.encryption->string_cipher, at.getObj(), s, at.getGen())) +
                   ">";
        return pdf_literal(s);
    }

    // A direct value on one line, added to `s`.
    void put_value(std::string& s, QPDFObjectHandle h, QPDFObjGen at, int depth) {
        if (depth > kMaxDepth) throw std::runtime_error("nested too deeply");
        if (h.isIndirect() && depth > 0) {
            if (missing(h)) {
                s += "null";
            } else {
                s += ref_text(h);
            }
        } else if (h.isBool()) {
            s += h.getBoolValue() ? "true" : "false";
        } else if (h.isInteger()) {
            s += std::to_string(h.getIntValue());
        } else if (h.isReal()) {
            s += h.getRealValue();
        } else if (h.isName()) {
            s += name(h.getName());
        } else if (h.isString()) {
            s += string_text(h.getStringValue(), at);
        } else if (h.isArray()) {
            s += "[";
            for (auto& item : h.getArrayAsVector()) {
                s += " ";
                put_value(s, item, at, depth + 1);
            }
            s += " ]";
        } else if (h.isDictionary()) {
            s += "<<";
            each_entry(h, [&](const std::string& key, QPDFObjectHandle& item) {
                s += " ";
                s += name(key);
                s += " ";
                put_value(s, item, at, depth + 1);
            });
            s += " >>";
        } else {
            s += "null";
        }
    }

    void write_entries(QPDFObjectHandle dict, QPDFObjGen at, const std::vector<std::string>& skip) {
        out_ += "<<\n";
        each_entry(dict, [&](const std::string& key, QPDFObjectHandle& item) {
            for (const auto& s : skip)
                if (key == s) return;
            out_ += name(key);
            out_ += " ";
            put_value(out_, item, at, 1);
            out_ += "\n";
        });
    }

    // Numbers the objects that `h` refers to and writes it as object `at`.
    // Where it begins.
    size_t write_object(QPDFObjectHandle h, QPDFObjGen at) {
        if (h.isStream()) {
            // Stream lengths are written directly, never as objects.
            each_entry(h.getDict(), [&](const std::string& key, QPDFObjectHandle& item) {
                if (key != "/Length") visit(item, 0);
            });
        } else {
            scan(h, 0);
        }
        const size_t begins = offset();
        out_ += std::to_string(at.getObj()) + " " + std::to_string(at.getGen()) + " obj\n";
        write_top(h, at);
        out_ += "endobj\n";
        return begins;
    }

    void write_top(QPDFObjectHandle h, QPDFObjGen at) {
        if (h.isStream()) {
            auto dict = h.getDict();
            std::string data;
            auto filter = dict.getKey("/Filter");
            bool unfiltered = filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0);
            std::vector<std::string> skip = {"/Length"};
            if (unfiltered) {
                // Compressed as it is read, so a long stream (a page of
                // millions of points) is never held uncompressed.
                compressor_.begin([&data](const unsigned char* d, size_t n) {
                    data.append(reinterpret_cast<const char*>(d), n);
                });
                Pl_Function compressed("stream data", nullptr,
                                       [this](unsigned char const* d, size_t n) { compressor_.feed(d, n); });
                if (!h.pipeStreamData(&compressed, nullptr, 0, qpdf_dl_none))
                    throw std::runtime_error("unreadable stream");
                compressor_.end();
                skip.push_back("/Filter");
                skip.push_back("/DecodeParms");
            } else {
                Pl_String stored("stream data", nullptr, data);
                if (!h.pipeStreamData(&stored, nullptr, 0, qpdf_dl_none))
                    throw std::runtime_error("unreadable stream");
            }
            if (o_.encryption && o_.encryption->stream_cipher != Cipher::None) {
                auto type = dict.getKey("/Type");
                bool metadata = type.isName() && type.getName() == "/Metadata";
                // A stream with a crypt filter of its own is left as it is.
                bool own_crypt = (filter.isName() && filter.getName() == "/Crypt") ||
                                 (filter.isArray() && filter.getArrayNItems() > 0 &&
                                  filter.getArrayItem(0).isName() &&
                                  filter.getArrayItem(0).getName() == "/Crypt");
                if (!own_crypt && (!metadata || o_.encryption->encrypt_metadata))
                    data = encipher(*o_.encryption, o_.encryption->stream_cipher, at.getObj(), data, at.getGen());
            }
            write_entries(dict, at, skip);
            if (unfiltered) out_ += "/Filter /FlateDecode\n";
            out_ += "/Length " + std::to_string(data.size()) + "\n>>\nstream\n";
            out_ += data;
            out_ += "\nendstream\n";
        } else if (h.isDictionary()) {
            write_entries(h, at, {});
            out_ += ">>\n";
        } else {
            put_value(out_, h, at, 0);
            out_ += "\n";
        }
    }

    QPDF& pdf_;
    const WriteOptions& o_;
    const UpdateOptions* update_;  // an update of the file, or nullptr for a whole document
    std::set<QPDFObjGen> in_file_;  // the objects of the file an update is added to
    std::map<Key, int> numbers_;
    std::vector<Key> objects_;
    std::vector<int> reread_gen_;  // by number: the generation taken from the second reading, or -1
    std::unordered_map<std::string, std::string> names_;
    flate::Compressor compressor_;  // one for the document
    const files::ChunkWriter* sink_;
    std::string out_;
    size_t handed_over_ = 0;  // bytes already given to the sink
};

}  // namespace

std::string write_document(QPDF& pdf, const WriteOptions& options) {
    return Writer(pdf, options).run();
}

void write_document(QPDF& pdf, const WriteOptions& options, const files::ChunkWriter& sink) {
    Writer(pdf, options, &sink).run();
}

std::string write_update(QPDF& pdf, UpdateOptions options) {
    WriteOptions o;
    o.encryption = options.encryption;
    std::string file = std::move(options.original);
    return Writer(pdf, o, nullptr, &options).run_update(std::move(file));
}

}  // namespace platform::pdfproc::detail
