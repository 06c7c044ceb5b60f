// A file's structure as it is opened: its chain of cross-reference
// sections, read before qpdf reads the file (how many objects its
// cross-reference streams list, as qpdf makes an entry in memory for every
// one however little the stream's data is, and whether a section the
// chain points at is not there); and its page tree, walked before qpdf
// walks it.
#include <functional>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "platform/pdfproc/internal.h"
#include "platform/pdfproc/object_walk.h"

namespace platform::pdfproc::detail {

namespace {

// Sections of a file's cross-reference chain that are looked at.
constexpr int kMaxSections = 1000;

class Reader {
public:
    Reader(std::shared_ptr<InputSource> input, qpdf_offset_t size) : input_(std::move(input)), size_(size) {
        scratch_.emptyPDF();
        scratch_.setSuppressWarnings(true);
    }

    // Where the file's last "startxref" points; -1 when it names nothing.
    qpdf_offset_t start() {
        const qpdf_offset_t from = size_ > 2048 ? size_ - 2048 : 0;
        std::string tail(static_cast<size_t>(size_ - from), '\0');
        input_->seek(from, SEEK_SET);
        tail.resize(input_->read(tail.data(), tail.size()));
        const size_t at = tail.rfind("startxref");
        if (at == std::string::npos) return -1;
        input_->seek(from + static_cast<qpdf_offset_t>(at) + 9, SEEK_SET);
        auto t = token();
        return t.getType() == QPDFTokenizer::tt_integer ? std::stoll(t.getValue()) : -1;
    }

    QPDFTokenizer::Token token() { return tokenizer_.readToken(input_, "cross-reference check", true, 40); }

    // The next object of the file, its references left unresolved.
    QPDFObjectHandle object() {
        bool empty = false;
        return QPDFObjectHandle::parse(input_, "cross-reference check", tokenizer_, empty, nullptr, &scratch_);
    }

    InputSource& input() { return *input_; }

private:
    std::shared_ptr<InputSource> input_;
    qpdf_offset_t size_;
    QPDFTokenizer tokenizer_;
    QPDF scratch_;
};

// 2000000 as "2,000,000".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

int64_t integer(QPDFObjectHandle h, int64_t fallback = -1) { return h.isInteger() ? h.getIntValue() : fallback; }

// The entries a cross-reference stream's dictionary makes qpdf list.
uint64_t entries(QPDFObjectHandle dict) {
    auto index = dict.getKey("/Index");
    if (index.isArray()) {
        uint64_t n = 0;
        for (int i = 1; i < index.getArrayNItems(); i += 2) n += static_cast<uint64_t>(std::max<int64_t>(0, integer(index.getArrayItem(i), 0)));
        return n;
    }
    return static_cast<uint64_t>(std::max<int64_t>(0, integer(dict.getKey("/Size"), 0)));
}

}  // namespace

CrossReferences read_cross_references(std::shared_ptr<InputSource> input, qpdf_offset_t size) {
    CrossReferences found;
    try {
        Reader r(std::move(input), size);
        std::vector<qpdf_offset_t> todo;
        // A file without "startxref" is no PDF, or one cut short: not one
        // whose cross-reference table broke.
        if (const qpdf_offset_t first = r.start(); first > 0 && first < size) todo.push_back(first);
        else if (first != -1) found.broken = true;
        std::set<qpdf_offset_t> seen;
        while (!todo.empty() && static_cast<int>(seen.size()) < kMaxSections) {
            const qpdf_offset_t at = todo.back();
            todo.pop_back();
            if (at <= 0 || at >= size) {
                found.broken = true;
                continue;
            }
            if (!seen.insert(at).second) continue;
            r.input().seek(at, SEEK_SET);
            auto first = r.token();
            QPDFObjectHandle dict;
            if (first.isWord("xref")) {
                // A table: its subsections are skipped by their counts, and
                // the trailer after them read.
                for (;;) {
                    auto t = r.token();
                    if (t.isWord("trailer")) {
                        dict = r.object();
                        break;
                    }
                    auto count = r.token();
                    if (!t.isInteger() || !count.isInteger()) break;
                    const long long n = std::stoll(count.getValue());
                    if (n < 0 || n > size / 18) break;
                    r.input().findAndSkipNextEOL();
                    r.input().seek(r.input().tell() + n * 20 - 1, SEEK_SET);
                    r.input().findAndSkipNextEOL();
                }
                if (!dict.isDictionary()) {
                    found.broken = true;
                    continue;
                }
            } else if (first.isInteger() && r.token().isInteger() && r.token().isWord("obj")) {
                dict = r.object();
                if (!dict.isDictionary() || !dict.getKey("/Type").isNameAndEquals("/XRef")) {
                    found.broken = true;
                    continue;
                }
                found.listed += entries(dict);
                // Nothing more needs reading once the listing is too long.
                if (found.listed > kMaxObjects) return found;
            } else {
                found.broken = true;
                continue;
            }
            for (const char* key : {"/Prev", "/XRefStm"})
                if (const int64_t next = integer(dict.getKey(key)); next > 0) todo.push_back(next);
        }
    } catch (...) {
        // What cannot be read here is qpdf's to judge.
    }
    return found;
}

std::string CrossReferences::problem() const {
    if (listed <= kMaxObjects) return "";
    return "the file's cross-reference streams list more than " + grouped(kMaxObjects) +
           " objects: a document may have at most " + grouped(kMaxObjects);
}

std::string page_tree_problem(QPDFObjectHandle root, std::set<QPDFObjGen>& nodes) {
    auto pages = root.getKey("/Pages");
    if (!pages.isDictionary()) return "the file has no page tree";
    ObjectWalk walk(kMaxTreeDepth);
    size_t count = 0;
    const std::function<bool(QPDFObjectHandle)> within = [&](QPDFObjectHandle node) {
        ObjectWalk::Step step(walk, node);
        if (++count > kMaxTreeNodes) return false;
        if (!step.first()) return true;
        if (node.isIndirect()) nodes.insert(node.getObjGen());
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) return true;
        for (auto& kid : kids.getArrayAsVector())
            if (kid.isDictionary() && !within(kid)) return false;
        return true;
    };
    const std::string most = std::to_string(kMaxTreeDepth);
    try {
        if (!within(pages))
            return "the file's page tree has more than " + grouped(kMaxTreeNodes) + " nodes: a page tree may have at most " +
                   grouped(kMaxTreeNodes);
    } catch (const ObjectWalk::Refused& r) {
        if (r.cause == ObjectWalk::Refused::Cause::TooDeep)
            return "the file's page tree nests more than " + most + " deep: a page tree may nest at most " + most + " deep";
        return "the file is damaged: its page tree holds itself (object " + std::to_string(r.object.getObj()) + ")";
    }
    return "";
}

}  // namespace platform::pdfproc::detail
