// The finishing pass over cairo's output. qpdf reads the objects; each is
// written as soon as it is read and then dropped from qpdf's object table,
// so a document of many pages never has all its objects in memory at once
// (qpdf's own writer reads them all before it writes the first).
#include "platform/pdfdraw/finishing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <qpdf/QUtil.hh>

#include "platform/core/fd_io.h"
#include "platform/files/work_files.h"
#include "platform/flate/flate.h"
#include "platform/pdfdraw/content_splice.h"
#include "platform/pdfdraw/kept_paths.h"

namespace platform::pdfdraw::detail {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// A file of this process's own beside the target, written in pieces of a
// quarter megabyte; offset() is where the next byte lands. It is named
// "<target>.~<pid>-<n>", as the atomic writer names its temporary files,
// and created new (never over a file or a link that is there), so a run
// never writes another's file and a later run recognises and removes what
// a killed one left. It goes again unless it was closed whole.
class Output {
public:
    explicit Output(const fs::path& target) {
        static std::atomic<unsigned long> counter{0};
        const std::string pid = std::to_string(::getpid());
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = target;
            path_ += ".~" + pid + "-" + std::to_string(++counter);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) throw std::runtime_error(target.string() + ": " + std::strerror(errno));
        files::work_file_made(AT_FDCWD, path_.string());
        pending_.reserve(kPiece + 4096);
    }
    ~Output() {
        if (fd_ >= 0) ::close(fd_);
        if (!whole_) ::unlink(path_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Output& operator<<(std::string_view text) {
        if (text.size() >= kPiece) {
            // Large stream data goes out as it is, not through the buffer.
            flush();
            put(text);
        } else {
            pending_.append(text);
            if (pending_.size() >= kPiece) flush();
        }
        return *this;
    }
    qpdf_offset_t offset() const { return static_cast<qpdf_offset_t>(written_ + pending_.size()); }
    // Drops what was written from `at` on; the next byte lands there.
    void rewind(qpdf_offset_t at) {
        const auto to = static_cast<size_t>(at);
        if (to >= written_) {
            pending_.resize(std::min(pending_.size(), to - written_));
            return;
        }
        pending_.clear();
        if (::ftruncate(fd_, static_cast<off_t>(to)) != 0 || ::lseek(fd_, static_cast<off_t>(to), SEEK_SET) < 0) fail();
        written_ = to;
    }

    // Writes what is pending and closes the file, which is then kept;
    // its name is path().
    void close() {
        flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail();
        whole_ = true;
    }
    const fs::path& path() const { return path_; }

private:
    static constexpr size_t kPiece = 256 << 10;

    void flush() {
        put(pending_);
        pending_.clear();
    }
    void put(std::string_view text) {
        if (!core::write_fully(fd_, text.data(), text.size())) fail();
        written_ += text.size();
    }
    [[noreturn]] void fail() const { throw std::runtime_error(path_.string() + ": " + std::strerror(errno)); }

    fs::path path_;
    int fd_ = -1;
    bool whole_ = false;
    std::string pending_;
    size_t written_ = 0;
};

bool is_flate(QPDFObjectHandle filter) {
    return filter.isName() && (filter.getName() == "/FlateDecode" || filter.getName() == "/Fl");
}

// How a stream's data is written: decoded (and compressed again when
// asked to) where qpdf can decode it, or as it is stored.
enum class Form { Decoded, Stored };

// Compresses what passes into `next`, through the document's compressor.
class Compress final : public Pipeline {
public:
    Compress(flate::Compressor& compressor, Pipeline* next)
        : Pipeline("compress", next), compressor_(compressor), next_(next) {
        compressor_.begin([next](const unsigned char* data, size_t len) { next->write(data, len); });
    }
    void write(unsigned char const* data, size_t len) override { compressor_.feed(data, len); }
    void finish() override {
        compressor_.end();
        next_->finish();
    }

private:
    flate::Compressor& compressor_;
    Pipeline* next_;
};

// Pipes a stream's data in `form` into `to`, decoded data compressed with
// `compressor` when there is one; false when qpdf cannot give it so (`to`
// may then hold part of it).
bool pipe_stream(QPDFObjectHandle& stream, Form form, flate::Compressor* compressor, Pipeline* to) {
    if (form == Form::Stored) return stream.pipeStreamData(to, nullptr, 0, qpdf_dl_none);
    std::optional<Compress> compress;
    if (compressor) compress.emplace(*compressor, to);
    bool attempted = false;
    return stream.pipeStreamData(compressor ? &*compress : to, &attempted, 0, qpdf_dl_generalized, false, true) &&
           attempted;
}

// Streams up to this size are held until they end, so that their length
// goes into their dictionary; a longer one (a page of millions of points,
// decoded) goes into the file as it comes, in one pass, with its length in
// an object of its own after it.
constexpr size_t kHeldStream = 4 << 20;

// Writes a stream object as its data passes: `head` (the object's header
// and its dictionary without its closing ">>"), then the data, held while it
// stays within kHeldStream, else written straight into the file with its
// length in object `length_number`, to follow.
class StreamOut : public Pipeline {
public:
    StreamOut(Output& out, const std::string& head, std::string& held, int length_number)
        : Pipeline("stream data", nullptr), out_(out), head_(head), held_(held), length_number_(length_number) {
        held_.clear();
    }
    void write(unsigned char const* data, size_t len) override {
        const std::string_view bytes(reinterpret_cast<const char*>(data), len);
        size_ += len;
        if (!long_) {
            if (held_.size() + len <= kHeldStream) {
                held_.append(bytes);
                return;
            }
            long_ = true;
            out_ << head_ << " /Length " << std::to_string(length_number_) << " 0 R >>\nstream\n" << held_;
            std::string().swap(held_);
        }
        out_ << bytes;
    }
    void finish() override {}

    // Ends the object once its data has passed (writing it all when it was
    // held). Returns whether its length is to follow in object `length_number`.
    bool close() {
        if (!long_) {
            out_ << head_ << " /Length " << std::to_string(size_) << " >>\nstream\n" << held_;
            held_.clear();
        }
        out_ << "\nendstream\nendobj\n";
        return long_;
    }
    size_t size() const { return size_; }

private:
    Output& out_;
    const std::string& head_;
    std::string& held_;
    int length_number_;
    size_t size_ = 0;
    bool long_ = false;
};

constexpr int kMaxDepth = 1000;

// An object's value as PDF text. A reference is written as it stands and
// never followed: following it would read the object it names before its
// turn (and qpdf's own text form follows references in dictionaries).
void put_value(std::string& text, QPDFObjectHandle value, int depth);

void put_contents(std::string& text, QPDFObjectHandle value, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("objects nested too deeply");
    if (value.isArray()) {
        text += "[";
        for (const QPDFObjectHandle& item : value.getArrayAsVector()) {
            text += " ";
            put_value(text, item, depth + 1);
        }
        text += " ]";
    } else if (value.isDictionary()) {
        text += "<<";
        for (auto [key, item] : value.getDictAsMap()) {
            // A null entry is the same as none.
            if (!item.isIndirect() && item.isNull()) continue;
            text += " " + QPDFObjectHandle::newName(key).unparse() + " ";
            put_value(text, item, depth + 1);
        }
        text += " >>";
    } else {
        text += value.unparseResolved();
    }
}

void put_value(std::string& text, QPDFObjectHandle value, int depth) {
    if (value.isIndirect())
        text += value.getObjGen().unparse(' ') + " R";
    else
        put_contents(text, value, depth);
}

std::string object_header(QPDFObjGen og) {
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
}

// Writes object `number` (the next after the document's), the length of
// the long stream just written; returns the number after it.
int put_length(Output& out, std::vector<std::pair<qpdf_offset_t, int>>& places, int number, size_t length) {
    places.resize(static_cast<size_t>(number) + 1, {-1, 0});
    places[static_cast<size_t>(number)] = {out.offset(), 0};
    out << object_header(QPDFObjGen(number, 0)) << std::to_string(length) << "\nendobj\n";
    return number + 1;
}

}  // namespace

fs::path write_finished(const std::shared_ptr<InputSource>& drawn, const fs::path& target,
                        const std::function<void(QPDFObjectHandle& info)>& fill_info, bool compress,
                        const KeptPaths* kept) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processInputSource(drawn);
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isIndirect() || !root.isDictionary()) throw std::runtime_error("the document has no catalog");

    // The document information is changed where it stands and written
    // with the other objects; one the document lacks is written last.
    QPDFObjectHandle info = trailer.getKey("/Info");
    const bool own_info = !info.isIndirect() || !info.isDictionary();
    if (!info.isDictionary()) info = QPDFObjectHandle::newDictionary();
    fill_info(info);

    const std::map<QPDFObjGen, QPDFXRefEntry> table = q.getXRefTable();
    const int last = table.empty() ? 0 : table.rbegin()->first.getObj();
    const int info_number = own_info ? last + 1 : info.getObjGen().getObj();
    // Objects of the finished document; the lengths of long streams take
    // the numbers after these.
    int size = own_info ? last + 2 : last + 1;
    // Where each object starts (-1: none) and its generation.
    std::vector<std::pair<qpdf_offset_t, int>> places(static_cast<size_t>(size), {-1, 0});
    std::set<QPDFObjGen> lengths;  // objects named as a stream's /Length

    // The content streams of the pages that kept paths stand in.
    std::set<QPDFObjGen> spliced;
    if (kept && !kept->empty()) {
        const std::vector<QPDFObjectHandle>& pages = q.getAllPages();
        for (const int32_t n : kept->pages()) {
            if (n < 1 || static_cast<size_t>(n) > pages.size()) continue;
            QPDFObjectHandle page = pages[static_cast<size_t>(n) - 1];
            QPDFObjectHandle contents = page.getKey("/Contents");
            const std::vector<QPDFObjectHandle> streams =
                contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
            for (const QPDFObjectHandle& c : streams)
                if (c.isIndirect()) spliced.insert(c.getObjGen());
        }
    }

    Output out(target);
    flate::Compressor compressor;
    out << "%PDF-" << q.getPDFVersion() << "\n%\xbf\xf7\xa2\xfe\n";
    std::string text, data;
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 0 || og.getObj() < 1) continue;
        QPDFObjectHandle object = q.getObject(og);
        const qpdf_offset_t at = out.offset();
        places[static_cast<size_t>(og.getObj())] = {at, og.getGen()};
        if (object.isStream()) {
            QPDFObjectHandle dict = object.getDict().shallowCopy();
            QPDFObjectHandle type = dict.getKey("/Type");
            // Object and cross-reference streams of the input: their
            // objects and entries are written anew.
            if (type.isNameAndEquals("/ObjStm") || type.isNameAndEquals("/XRef")) {
                places[static_cast<size_t>(og.getObj())] = {-1, 0};
                continue;
            }
            QPDFObjectHandle length = dict.getKey("/Length");
            if (length.isIndirect()) lengths.insert(length.getObjGen());
            dict.removeKey("/Length");
            QPDFObjectHandle filter = dict.getKey("/Filter");
            // Decoded where qpdf can decode it (compressed again when
            // asked to), its stored bytes otherwise; a stream already
            // compressed with flate is kept as it is when compressing.
            // Filters kept in objects of their own may have been let go
            // already: such a stream is copied as it is stored.
            const bool filters_in_place = !filter.isIndirect() && !dict.getKey("/DecodeParms").isIndirect();
            // The object's text up to its dictionary's closing ">>", for the
            // stream written decoded (compressed again when asked to).
            auto decoded_header = [&] {
                QPDFObjectHandle decoded = dict.shallowCopy();
                decoded.removeKey("/Filter");
                decoded.removeKey("/DecodeParms");
                if (compress) decoded.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
                text = object_header(og);
                put_contents(text, decoded, 0);
                text.resize(text.size() - 2);
            };
            bool written = false;
            if (spliced.count(og)) {
                // Decoded, the stand-ins replaced, compressed again when asked to.
                decoded_header();
                StreamOut to(out, text, data, size);
                std::optional<Compress> compressed;
                if (compress) compressed.emplace(compressor, &to);
                ContentSplice splice(*kept, compress ? static_cast<Pipeline*>(&*compressed) : &to);
                if (!pipe_stream(object, Form::Decoded, nullptr, &splice))
                    throw std::runtime_error("cannot read the content of stream " + og.unparse(' '));
                if (to.close()) size = put_length(out, places, size, to.size());
                written = true;
            }
            if (!written && filters_in_place && (!compress || !is_flate(filter))) {
                decoded_header();
                StreamOut to(out, text, data, size);
                if (pipe_stream(object, Form::Decoded, compress ? &compressor : nullptr, &to)) {
                    if (to.close()) size = put_length(out, places, size, to.size());
                    written = true;
                } else {
                    // A filter it does not know, or data it cannot decode:
                    // written as stored.
                    out.rewind(at);
                }
            }
            if (!written) {
                text = object_header(og);
                put_contents(text, dict, 0);
                text.resize(text.size() - 2);
                StreamOut to(out, text, data, size);
                if (!pipe_stream(object, Form::Stored, nullptr, &to))
                    throw std::runtime_error("cannot read the data of stream " + og.unparse(' '));
                if (to.close()) size = put_length(out, places, size, to.size());
            }
        } else if (lengths.count(og) && object.isInteger()) {
            // A stream's length, now written with the stream.
            places[static_cast<size_t>(og.getObj())] = {-1, 0};
            continue;
        } else {
            text = object_header(og);
            put_contents(text, object, 0);
            text += "\nendobj\n";
            out << text;
        }
        // Written: a container is let go, and qpdf keeps a null in its
        // place (numbers and names are kept: they are small, and a number
        // may still be read as the length of a stream further on).
        if (object.isStream() || object.isArray() || object.isDictionary())
            q.replaceObject(og, QPDFObjectHandle::newNull());
    }
    std::string().swap(data);
    std::string().swap(text);
    if (own_info) {
        places[static_cast<size_t>(info_number)] = {out.offset(), 0};
        text.clear();
        put_contents(text, info, 0);
        out << object_header(QPDFObjGen(info_number, 0)) << text << "\nendobj\n";
    }

    // The cross-reference table; numbers without an object form the list
    // of free entries.
    const qpdf_offset_t xref = out.offset();
    out << "xref\n0 " << std::to_string(size) << "\n";
    std::vector<int> free_numbers;
    for (int n = 1; n < size; ++n)
        if (places[static_cast<size_t>(n)].first < 0) free_numbers.push_back(n);
    free_numbers.push_back(0);
    size_t next_free = 0;
    char line[48];
    for (int n = 0; n < size; ++n) {
        const auto [at, gen] = places[static_cast<size_t>(n)];
        if (at >= 0) {
            std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(at), gen);
        } else {
            std::snprintf(line, sizeof line, "%010d %05d f \n", free_numbers[next_free++], n == 0 ? 65535 : 1);
        }
        out << line;
    }
    std::string id(16, '\0');
    QUtil::initializeWithRandomBytes(reinterpret_cast<unsigned char*>(id.data()), id.size());
    const std::string hex_id = "<" + QUtil::hex_encode(id) + ">";
    out << "trailer\n<< /Size " << std::to_string(size) << " /Root " << root.unparse() << " /Info "
        << (own_info ? std::to_string(info_number) + " 0 R" : info.unparse()) << " /ID [ " << hex_id << " " << hex_id << " ] >>\nstartxref\n"
        << std::to_string(xref) << "\n%%EOF\n";
    out.close();
    return out.path();
}

}  // namespace platform::pdfdraw::detail
