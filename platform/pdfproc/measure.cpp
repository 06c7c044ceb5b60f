// What printing pages decodes, measured before anything is built from
// them: each page's content, and what it draws in turn (forms, tiling
// patterns, the glyphs of Type 3 fonts and the groups of soft masks, each
// read for what it draws itself; shadings and their functions; images at
// their decoded size). Only what the content really draws is followed, as
// deep as kMaxDrawingDepth; something that draws itself is refused.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/pdfproc/content_scan.h"
#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Why a page is not printed, thrown from deep in the walk.
struct Refused {
    std::string why;
};

// The components of a colour space a decoded image holds per pixel.
uint64_t components(QPDFObjectHandle space) {
    if (space.isArray() && space.getArrayNItems() > 0) {
        auto family = space.getArrayItem(0);
        if (family.isName() && family.getName() == "/ICCBased" && space.getArrayNItems() > 1) {
            auto n = space.getArrayItem(1).isStream() ? space.getArrayItem(1).getDict().getKey("/N")
                                                            : QPDFObjectHandle::newNull();
            if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32) return static_cast<uint64_t>(n.getIntValue());
            return 3;
        }
        if (family.isName() && (family.getName() == "/Indexed" || family.getName() == "/Separation")) return 1;
        if (family.isName() && family.getName() == "/DeviceN" && space.getArrayNItems() > 1 &&
            space.getArrayItem(1).isArray())
            return std::max<uint64_t>(1, static_cast<uint64_t>(space.getArrayItem(1).getArrayNItems()));
        return components(family);
    }
    if (space.isName()) {
        const std::string name = space.getName();
        if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") return 1;
        if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
    }
    return 3;
}

// An image's bytes once decoded, from what its dictionary declares (the
// printer decodes it to that size; printing copies its data as it is).
uint64_t image_bytes(QPDFObjectHandle dict) {
    const auto number = [&](const char* key, int64_t fallback) {
        auto v = dict.getKey(key);
        return v.isInteger() ? std::max<int64_t>(0, v.getIntValue()) : fallback;
    };
    const auto width = static_cast<uint64_t>(std::min<int64_t>(number("/Width", 0), int64_t{1} << 31));
    const auto height = static_cast<uint64_t>(std::min<int64_t>(number("/Height", 0), int64_t{1} << 31));
    const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
    const uint64_t bits = mask ? 1 : static_cast<uint64_t>(std::clamp<int64_t>(number("/BitsPerComponent", 8), 1, 16));
    const uint64_t per_pixel = bits * (mask ? 1 : components(dict.getKey("/ColorSpace")));
    return (width * per_pixel + 7) / 8 * height;
}

bool has_filter(QPDFObjectHandle stream) {
    auto f = stream.getDict().getKey("/Filter");
    return f.isName() || (f.isArray() && f.getArrayNItems() > 0);
}

// What one content stream (or a page's several) draws by name, resolved
// in its resources, each name once.
struct Drawn {
    struct Child {
        Use use;
        std::string name;
        QPDFObjectHandle object;
    };
    uint64_t bytes = 0;  // decoded, with its inline images at their decoded size
    std::vector<Child> children;
};

class Collector : public ContentUses {
public:
    // `counted` is told of every piece decoded and inline image met.
    Collector(QPDFObjectHandle resources, Drawn& drawn, std::function<void(uint64_t)> counted)
        : drawn_(drawn), counted_(std::move(counted)) {
        if (!resources.isDictionary()) return;
        dicts_[static_cast<int>(Use::XObject)] = resources.getKey("/XObject");
        dicts_[static_cast<int>(Use::Shading)] = resources.getKey("/Shading");
        dicts_[static_cast<int>(Use::Pattern)] = resources.getKey("/Pattern");
        dicts_[static_cast<int>(Use::ExtGState)] = resources.getKey("/ExtGState");
        dicts_[static_cast<int>(Use::Font)] = resources.getKey("/Font");
    }
    void use(Use kind, const std::string& name) override {
        auto& dict = dicts_[static_cast<int>(kind)];
        if (!dict.isDictionary() || found_.count({kind, name})) return;
        auto object = dict.getKey(name);
        if (object.isNull()) return;
        found_.insert({kind, name});
        drawn_.children.push_back({kind, name, object});
    }
    void inline_image(uint64_t bytes) override {
        drawn_.bytes += bytes;
        counted_(bytes);
    }
    void decoded(uint64_t bytes) override { counted_(bytes); }

private:
    Drawn& drawn_;
    std::function<void(uint64_t)> counted_;
    QPDFObjectHandle dicts_[5];
    std::set<std::pair<Use, std::string>> found_;
};

// Where what is drawn finds its resources: the dictionary, and what it is
// known by (itself when it is an object of its own, else the object that
// holds it).
struct Resources {
    QPDFObjectHandle dict;
    QPDFObjGen holder;
};

Resources own_or(QPDFObjectHandle holder, const Resources& inherited) {
    auto dict = holder.isStream() ? holder.getDict().getKey("/Resources") : holder.getKey("/Resources");
    if (!dict.isDictionary()) return inherited;
    return {dict, dict.isIndirect() ? dict.getObjGen() : holder.getObjGen()};
}

// While it lives, an object (one of its own) is being drawn.
class Entered {
public:
    Entered(std::set<QPDFObjGen>& path, QPDFObjectHandle object)
        : path_(path), og_(object.isIndirect() ? object.getObjGen() : QPDFObjGen()) {
        if (og_.isIndirect()) path_.insert(og_);
    }
    ~Entered() {
        if (og_.isIndirect()) path_.erase(og_);
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    std::set<QPDFObjGen>& path_;
    QPDFObjGen og_;
};

// What the pages of one print draw, read once for the whole document.
class Measure {
public:
    explicit Measure(DecodeBudget& budget) : budget_(budget) {}

    // Measures one page; the decoded size of its content goes to `content`.
    void page(QPDFObjectHandle page, const std::string& which, uint64_t& content) {
        which_ = which;
        page_bytes_ = 0;
        visited_.clear();
        path_.clear();
        QPDFPageObjectHelper helper(page);
        auto dict = helper.getAttribute("/Resources", false);
        const Resources resources{dict, dict.isIndirect() ? dict.getObjGen() : page.getObjGen()};
        Drawn drawn;
        auto contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) streams.push_back(contents);
        else if (contents.isArray())
            for (auto& part : contents.getArrayAsVector())
                if (part.isStream()) streams.push_back(part);
        decode(streams, resources.dict, drawn, "its content");
        content = drawn.bytes;
        for (const auto& child : drawn.children) draw(child, resources, 1);
    }

private:
    // Decodes `streams` as one content, finding what they draw, and
    // counts it for the page as it comes.
    void decode(const std::vector<QPDFObjectHandle>& streams, QPDFObjectHandle resources, Drawn& drawn,
                const std::string& what) {
        Collector collector(resources, drawn, [this](uint64_t n) { add(n); });
        ContentScanner scanner(collector);
        for (auto stream : streams) {
            bool filtered = false;
            struct Piping {
                bool& on;
                explicit Piping(bool& flag) : on(flag) { on = true; }
                ~Piping() { on = false; }
            };
            bool ok = false;
            {
                Piping piping(piping_);
                ok = stream.pipeStreamData(&scanner, &filtered, 0, qpdf_dl_specialized, true, false);
            }
            budget_.check();
            if (page_bytes_ > kPrintDecodedBytesPerPage) throw Refused{page_too_large()};
            if (!ok || (!filtered && has_filter(stream))) throw Refused{which_ + " is damaged: " + what + " cannot be decoded"};
        }
        drawn.bytes += scanner.bytes();
    }

    // The decoded size of a stream that draws nothing by name (a shading's
    // or a function's data).
    uint64_t size_of(QPDFObjectHandle stream, const std::string& what) {
        const QPDFObjGen og = stream.getObjGen();
        if (auto it = sizes_.find(og); it != sizes_.end()) return it->second;
        struct Count : Streamed {
            uint64_t n = 0;
            void write(unsigned char const*, size_t len) override { n += len; }
            void finish() override {}
        } count;
        bool filtered = false;
        const bool ok = stream.pipeStreamData(&count, &filtered, 0, qpdf_dl_specialized, true, false);
        budget_.check();
        if (!ok || (!filtered && has_filter(stream))) throw Refused{which_ + " is damaged: " + what + " cannot be decoded"};
        return sizes_[og] = count.n;
    }

    // What the page asks the printer to decode: within its bound. While a
    // stream is decoded, going beyond it stops the decoding (qpdf takes the
    // exception as a failed decoding), and decode() tells why.
    void add(uint64_t bytes) {
        page_bytes_ += bytes;
        if (page_bytes_ <= kPrintDecodedBytesPerPage) return;
        if (piping_) throw std::length_error("beyond the page's bound");
        throw Refused{page_too_large()};
    }
    std::string page_too_large() const {
        return which_ + " decodes to more than " + megabytes(kPrintDecodedBytesPerPage) +
               " (its content, the forms, patterns and glyphs it draws, and its images): a page may take at most " +
               megabytes(kPrintDecodedBytesPerPage) + " to be printed";
    }

    // Counts an object once per page; false when it was counted already.
    // An object met again while it is being drawn draws itself; what
    // `nests` (a drawing, a function made of functions) may lie at most
    // kMaxDrawingDepth deep.
    bool enter(QPDFObjectHandle object, const std::string& what, int depth, bool nests) {
        budget_.check();
        if (nests && depth > kMaxDrawingDepth)
            throw Refused{which_ + " nests forms, patterns or glyphs more than " + std::to_string(kMaxDrawingDepth) +
                          " deep: a page may nest them at most " + std::to_string(kMaxDrawingDepth) + " deep"};
        if (!object.isIndirect()) return true;
        const QPDFObjGen og = object.getObjGen();
        if (path_.count(og))
            throw Refused{which_ + " is damaged: " + what + " (object " + std::to_string(og.getObj()) +
                          ") draws itself"};
        return visited_.insert(og).second;
    }

    // A stream that draws with resources: a form, a tiling pattern, a
    // glyph, a soft mask's group.
    void drawing(QPDFObjectHandle stream, const std::string& what, const Resources& inherited, int depth) {
        if (!stream.isStream() || !enter(stream, what, depth, true)) return;
        const Resources resources = own_or(stream, inherited);
        const auto key = std::make_pair(stream.getObjGen(), resources.holder);
        auto it = drawings_.find(key);
        if (it == drawings_.end()) {
            Drawn drawn;
            decode({stream}, resources.dict, drawn, what);
            it = drawings_.emplace(key, std::move(drawn)).first;
        } else {
            add(it->second.bytes);
        }
        Entered on(path_, stream);
        for (const auto& child : it->second.children) draw(child, resources, depth + 1);
    }

    void draw(const Drawn::Child& child, const Resources& resources, int depth) {
        auto o = child.object;
        switch (child.use) {
        case Use::XObject: {
            if (!o.isStream()) return;
            auto subtype = o.getDict().getKey("/Subtype");
            if (subtype.isNameAndEquals("/Form")) drawing(o, "the form " + child.name, resources, depth);
            else if (subtype.isNameAndEquals("/Image")) image(o, depth);
            return;
        }
        case Use::Pattern:
            if (o.isStream()) {
                drawing(o, "the pattern " + child.name, resources, depth);
            } else if (o.isDictionary() && enter(o, "the pattern " + child.name, depth, false)) {
                Entered on(path_, o);
                shading(o.getKey("/Shading"), depth);
                state(o.getKey("/ExtGState"), "the pattern " + child.name, resources, depth);
            }
            return;
        case Use::Shading: shading(o, depth); return;
        case Use::ExtGState: state(o, "the graphics state " + child.name, resources, depth); return;
        case Use::Font: {
            if (!o.isDictionary() || !o.getKey("/Subtype").isNameAndEquals("/Type3")) return;
            if (!enter(o, "the font " + child.name, depth, false)) return;
            const Resources font = own_or(o, resources);
            auto procs = o.getKey("/CharProcs");
            if (!procs.isDictionary()) return;
            Entered on(path_, o);
            // A glyph is drawn at the level the font is chosen at.
            for (const auto& glyph : procs.getKeys())
                drawing(procs.getKey(glyph), "the glyph " + glyph + " of the font " + child.name, font, depth);
            return;
        }
        }
    }

    // An image with its soft mask and mask, at their decoded size.
    void image(QPDFObjectHandle picture, int depth) {
        if (!picture.isStream() || !enter(picture, "an image", depth, false)) return;
        add(image_bytes(picture.getDict()));
        for (const char* mask : {"/SMask", "/Mask"})
            if (auto m = picture.getDict().getKey(mask); m.isStream()) image(m, depth + 1);
    }

    void shading(QPDFObjectHandle s, int depth) {
        if (!(s.isStream() || s.isDictionary()) || !enter(s, "a shading", depth, false)) return;
        if (s.isStream()) add(size_of(s, "a shading"));
        function(s.isStream() ? s.getDict().getKey("/Function") : s.getKey("/Function"), depth + 1);
    }

    void function(QPDFObjectHandle f, int depth) {
        if (f.isArray()) {
            for (auto& part : f.getArrayAsVector()) function(part, depth + 1);
            return;
        }
        if (!(f.isStream() || f.isDictionary()) || !enter(f, "a function", depth, true)) return;
        if (f.isStream()) add(size_of(f, "a function"));
        auto parts = f.isStream() ? f.getDict().getKey("/Functions") : f.getKey("/Functions");
        if (!parts.isArray()) return;
        Entered on(path_, f);
        function(parts, depth + 1);
    }

    // A graphics state: its soft mask's group is drawn, its transfer and
    // other functions decoded.
    void state(QPDFObjectHandle gs, const std::string& what, const Resources& resources, int depth) {
        if (!gs.isDictionary() || !enter(gs, what, depth, false)) return;
        Entered on(path_, gs);
        auto mask = gs.getKey("/SMask");
        if (mask.isDictionary()) {
            // The mask's group is drawn where the state is set.
            drawing(mask.getKey("/G"), "the soft mask of " + what.substr(what.rfind(' ') + 1), resources, depth);
            function(mask.getKey("/TR"), depth + 1);
        }
        for (const char* key : {"/TR", "/TR2", "/BG", "/BG2", "/UCR", "/UCR2"}) function(gs.getKey(key), depth + 1);
    }

    DecodeBudget& budget_;
    std::string which_;
    uint64_t page_bytes_ = 0;
    bool piping_ = false;
    std::set<QPDFObjGen> visited_;  // counted for this page
    std::set<QPDFObjGen> path_;     // being drawn
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, Drawn> drawings_;
    std::map<QPDFObjGen, uint64_t> sizes_;
};

}  // namespace

std::string measure_pages(const std::vector<QPDFObjectHandle>& pages, int first_number, DecodeBudget& budget) {
    Measure measure(budget);
    uint64_t build = 0;
    int number = first_number;
    try {
        for (auto page : pages) {
            uint64_t content = 0;
            measure.page(page, "page " + std::to_string(number++), content);
            build += content;
        }
        // Making the job decodes each page's content once more.
        budget.expect(build);
    } catch (const Refused& r) {
        return r.why;
    } catch (const BeyondBudget&) {
    } catch (const std::exception& e) {
        if (!budget.beyond()) return std::string("the document cannot be read: ") + e.what();
    }
    return budget.problem();
}

}  // namespace platform::pdfproc::detail
