// What printing pages decodes, measured before anything is built from
// them: each page's content and the appearances of the annotations it
// prints, and what they draw in turn (forms, tiling patterns, the glyphs
// of Type 3 fonts and the groups of soft masks, each read for what it
// draws itself; shadings and their functions; images at
// their decoded size, as their colour spaces give it). Only what the
// content really draws is followed, drawings as deep as kMaxDrawingDepth
// and objects within objects as deep as kMaxObjectDepth, through one
// ObjectWalk; something that draws or holds itself is refused.
//
// No object is looked up while a stream is being read: qpdf reads a
// stream's data from the file in pieces, and resolving an object moves
// the file's position between them. A content stream's names are noted as
// it streams and looked up in its resources after it ends.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/pdfproc/content_scan.h"
#include "platform/pdfproc/internal.h"
#include "platform/pdfproc/object_walk.h"

namespace platform::pdfproc::detail {

namespace {

std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Why a page is not printed, thrown from deep in the walk.
struct Refused {
    std::string why;
};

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

// Notes what a content draws by name as it streams, each name its
// resources hold once, in the order it is first used. The names the
// resources hold are read before the stream is, so that nothing is looked
// up while it streams, and a content using names without end keeps none
// that its resources do not hold.
class Collector : public ContentUses {
public:
    // `counted` is told of every piece decoded and inline image met.
    Collector(QPDFObjectHandle resources, uint64_t& inline_bytes, std::function<void(uint64_t)> counted)
        : resources_(resources), inline_bytes_(inline_bytes), counted_(std::move(counted)) {
        if (!resources.isDictionary()) return;
        // The names as they stand: qpdf's getKeys() reads every object
        // they name to leave out the null ones (a page listing 200,000
        // forms it never draws would have them all read and kept).
        for (size_t kind = 0; kind < std::size(kKeys); ++kind)
            if (auto dict = resources.getKey(kKeys[kind]); dict.isDictionary())
                for (const auto& entry : dict.getDictAsMap()) held_[kind].insert(entry.first);
    }
    void use(Use kind, const std::string& name) override {
        if (held_[static_cast<int>(kind)].count(name) && found_.insert({kind, name}).second)
            names_.push_back({kind, name});
    }
    void inline_image(uint64_t bytes) override {
        inline_bytes_ += bytes;
        counted_(bytes);
    }
    void decoded(uint64_t bytes) override { counted_(bytes); }

    // What the names used stand for. Called once no stream is being read.
    std::vector<Drawn::Child> looked_up() {
        std::vector<Drawn::Child> children;
        for (const auto& [kind, name] : names_) {
            auto object = resources_.getKey(kKeys[static_cast<int>(kind)]).getKey(name);
            if (!object.isNull()) children.push_back({kind, name, object});
        }
        return children;
    }

private:
    static constexpr const char* kKeys[] = {"/XObject", "/Shading", "/Pattern", "/ExtGState", "/Font"};

    QPDFObjectHandle resources_;
    uint64_t& inline_bytes_;
    std::function<void(uint64_t)> counted_;
    std::set<std::string> held_[std::size(kKeys)];
    std::set<std::pair<Use, std::string>> found_;
    std::vector<std::pair<Use, std::string>> names_;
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

// How the walk names what it steps into when it refuses it: the object
// ("the form /F", "a function"), its kind in the plural for a nesting
// too deep, and what an object that holds itself does.
struct Named {
    std::string what;
    const char* kinds;
    const char* itself;
};

Named drawing_named(std::string what) { return {std::move(what), "forms, patterns or glyphs", "draws itself"}; }
Named part_named(std::string what, const char* kinds) { return {std::move(what), kinds, "holds itself"}; }

// What the pages of one print draw, read once for the whole document.
class Measure {
public:
    explicit Measure(DecodeBudget& budget) : budget_(budget) {}

    // Measures one page; the decoded size of its content goes to `content`.
    void page(const PrintedPage& printed, const std::string& which, uint64_t& content) {
        QPDFObjectHandle page = printed.page;
        which_ = which;
        page_bytes_ = 0;
        walk_.forget_entered();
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
        // An appearance is drawn on the page as a form the page draws.
        for (const auto& a : printed.annotations) drawing(a.appearance, "the appearance of an annotation", resources, 1);
    }

private:
    using Step = std::optional<ObjectWalk::Step>;

    // Decodes `streams` as one content, finding what they draw, and
    // counts it for the page as it comes.
    void decode(const std::vector<QPDFObjectHandle>& streams, QPDFObjectHandle resources, Drawn& drawn,
                const std::string& what) {
        Collector collector(resources, drawn.bytes, [this](uint64_t n) { add(n); });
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
        drawn.children = collector.looked_up();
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

    // Steps the walk into `object` (see ObjectWalk) in `context`, refusing
    // the page with its cause where the walk refuses it.
    void enter(Step& step, QPDFObjectHandle object, const Named& named, QPDFObjGen context = QPDFObjGen()) {
        budget_.check();
        try {
            step.emplace(walk_, object, context);
        } catch (const ObjectWalk::Refused& r) {
            const std::string most = std::to_string(walk_.max_depth());
            if (r.cause == ObjectWalk::Refused::Cause::TooDeep)
                throw Refused{which_ + " nests " + named.kinds + " more than " + most +
                              " objects deep: a page may nest its objects at most " + most + " deep"};
            throw Refused{which_ + " is damaged: " + named.what + " (object " + std::to_string(r.object.getObj()) +
                          ") " + named.itself};
        }
    }

    // A stream that draws with resources (a form, a tiling pattern, a
    // glyph, a soft mask's group), `depth` drawings deep. One without
    // resources of its own draws with those of what draws it: it is walked
    // once for each resources it is drawn with.
    void drawing(QPDFObjectHandle stream, const std::string& what, const Resources& inherited, int depth) {
        if (!stream.isStream()) return;
        if (depth > kMaxDrawingDepth)
            throw Refused{which_ + " nests forms, patterns or glyphs more than " + std::to_string(kMaxDrawingDepth) +
                          " deep: a page may nest them at most " + std::to_string(kMaxDrawingDepth) + " deep"};
        const Resources resources = own_or(stream, inherited);
        Step step;
        enter(step, stream, drawing_named(what), resources.holder);
        if (!step->first()) return;
        const auto key = std::make_pair(stream.getObjGen(), resources.holder);
        auto it = drawings_.find(key);
        if (it == drawings_.end()) {
            Drawn drawn;
            decode({stream}, resources.dict, drawn, what);
            it = drawings_.emplace(key, std::move(drawn)).first;
        } else {
            add(it->second.bytes);
        }
        for (const auto& child : it->second.children) draw(child, resources, depth + 1);
    }

    void draw(const Drawn::Child& child, const Resources& resources, int depth) {
        auto o = child.object;
        switch (child.use) {
        case Use::XObject: {
            if (!o.isStream()) return;
            auto subtype = o.getDict().getKey("/Subtype");
            if (subtype.isNameAndEquals("/Form")) drawing(o, "the form " + child.name, resources, depth);
            else if (subtype.isNameAndEquals("/Image")) image(o, "the image " + child.name);
            return;
        }
        case Use::Pattern:
            if (o.isStream()) {
                drawing(o, "the pattern " + child.name, resources, depth);
            } else if (o.isDictionary()) {
                // Its graphics state's soft mask draws with these resources.
                Step step;
                enter(step, o, drawing_named("the pattern " + child.name), resources.holder);
                if (!step->first()) return;
                shading(o.getKey("/Shading"));
                state(o.getKey("/ExtGState"), "the pattern " + child.name, resources, depth);
            }
            return;
        case Use::Shading: shading(o); return;
        case Use::ExtGState: state(o, "the graphics state " + child.name, resources, depth); return;
        case Use::Font: {
            if (!o.isDictionary() || !o.getKey("/Subtype").isNameAndEquals("/Type3")) return;
            const Resources font = own_or(o, resources);
            Step step;
            enter(step, o, drawing_named("the font " + child.name), font.holder);
            if (!step->first()) return;
            auto procs = o.getKey("/CharProcs");
            if (!procs.isDictionary()) return;
            // A glyph is drawn at the level the font is chosen at.
            for (const auto& glyph : procs.getKeys())
                drawing(procs.getKey(glyph), "the glyph " + glyph + " of the font " + child.name, font, depth);
            return;
        }
        }
    }

    // An image with its soft mask and mask, at their decoded size.
    void image(QPDFObjectHandle picture, const std::string& what) {
        if (!picture.isStream()) return;
        Step step;
        enter(step, picture, part_named(what, "images and their masks"));
        if (!step->first()) return;
        add(image_bytes(picture.getDict(), what));
        for (const char* mask : {"/SMask", "/Mask"})
            if (auto m = picture.getDict().getKey(mask); m.isStream()) image(m, "the mask of " + what);
    }

    // An image's bytes once decoded, from what its dictionary declares (the
    // printer decodes it to that size; printing copies its data as it is).
    uint64_t image_bytes(QPDFObjectHandle dict, const std::string& what) {
        const auto number = [&](const char* key, int64_t fallback) {
            auto v = dict.getKey(key);
            return v.isInteger() ? std::max<int64_t>(0, v.getIntValue()) : fallback;
        };
        const auto width = static_cast<uint64_t>(std::min<int64_t>(number("/Width", 0), int64_t{1} << 31));
        const auto height = static_cast<uint64_t>(std::min<int64_t>(number("/Height", 0), int64_t{1} << 31));
        const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
        const uint64_t bits =
            mask ? 1 : static_cast<uint64_t>(std::clamp<int64_t>(number("/BitsPerComponent", 8), 1, 16));
        const uint64_t per_pixel = bits * (mask ? 1 : components(dict.getKey("/ColorSpace"), "the colour space of " + what));
        return (width * per_pixel + 7) / 8 * height;
    }

    // The components of a colour space a decoded image holds per pixel.
    uint64_t components(QPDFObjectHandle space, const std::string& what) {
        if (space.isName()) {
            const std::string name = space.getName();
            if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") return 1;
            if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
            return 3;
        }
        if (!space.isArray() || space.getArrayNItems() == 0) return 3;
        Step step;
        enter(step, space, part_named(what, "colour spaces"));
        auto family = space.getArrayItem(0);
        if (family.isNameAndEquals("/ICCBased") && space.getArrayNItems() > 1) {
            auto profile = space.getArrayItem(1);
            auto n = profile.isStream() ? profile.getDict().getKey("/N") : QPDFObjectHandle::newNull();
            if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32) return static_cast<uint64_t>(n.getIntValue());
            return 3;
        }
        if (family.isNameAndEquals("/Indexed") || family.isNameAndEquals("/Separation")) return 1;
        if (family.isNameAndEquals("/DeviceN") && space.getArrayNItems() > 1 && space.getArrayItem(1).isArray())
            return std::max<uint64_t>(1, static_cast<uint64_t>(space.getArrayItem(1).getArrayNItems()));
        return components(family, what);
    }

    void shading(QPDFObjectHandle s) {
        if (!(s.isStream() || s.isDictionary())) return;
        Step step;
        enter(step, s, part_named("a shading", "shadings and functions"));
        if (!step->first()) return;
        if (s.isStream()) add(size_of(s, "a shading"));
        function(s.isStream() ? s.getDict().getKey("/Function") : s.getKey("/Function"), "the function of a shading");
    }

    // A function, or an array of them, with the functions it is made of.
    void function(QPDFObjectHandle f, const std::string& what) {
        if (!(f.isArray() || f.isStream() || f.isDictionary())) return;
        Step step;
        enter(step, f, part_named(what, "functions"));
        if (!step->first()) return;
        if (f.isArray()) {
            for (auto& part : f.getArrayAsVector()) function(part, what);
            return;
        }
        if (f.isStream()) add(size_of(f, what));
        function(f.isStream() ? f.getDict().getKey("/Functions") : f.getKey("/Functions"), what);
    }

    // A graphics state: its soft mask's group is drawn, its transfer and
    // other functions decoded.
    void state(QPDFObjectHandle gs, const std::string& what, const Resources& resources, int depth) {
        if (!gs.isDictionary()) return;
        Step step;
        enter(step, gs, drawing_named(what), resources.holder);
        if (!step->first()) return;
        auto mask = gs.getKey("/SMask");
        if (mask.isDictionary()) {
            // The mask's group is drawn where the state is set.
            drawing(mask.getKey("/G"), "the soft mask of " + what.substr(what.rfind(' ') + 1), resources, depth);
            function(mask.getKey("/TR"), "the transfer function of " + what);
        }
        for (const char* key : {"/TR", "/TR2", "/BG", "/BG2", "/UCR", "/UCR2"})
            function(gs.getKey(key), "a function of " + what);
    }

    DecodeBudget& budget_;
    ObjectWalk walk_{kMaxObjectDepth};  // entered objects are counted once per page
    std::string which_;
    uint64_t page_bytes_ = 0;
    bool piping_ = false;
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, Drawn> drawings_;
    std::map<QPDFObjGen, uint64_t> sizes_;
};

}  // namespace

std::string measure_pages(const std::vector<PrintedPage>& pages, int first_number, DecodeBudget& budget) {
    Measure measure(budget);
    uint64_t build = 0;
    int number = first_number;
    try {
        for (const auto& page : pages) {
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
