// The layers (optional content groups) of a document as it is printed: its
// default configuration with the print usage applied, carried into a print
// job as the job's own default configuration. The content that names the
// groups (marked content, forms and annotations with /OC, membership
// dictionaries) is carried as it is, and a reader of the job shows or hides
// it by that configuration.
#include <set>
#include <vector>

#include "platform/pdfproc/internal.h"

namespace platform::pdfproc::detail {

namespace {

// The groups an array names (indirect objects only: a group is one).
std::vector<QPDFObjGen> groups_of(QPDFObjectHandle array, PassingRead& read) {
    std::vector<QPDFObjGen> out;
    array = read.read(array);
    if (!array.isArray()) return out;
    for (auto item : array.getArrayAsVector())
        if (item.isIndirect()) out.push_back(item.getObjGen());
    return out;
}

// Whether `h` is the name, or an array holding it.
bool names(QPDFObjectHandle h, const char* name, PassingRead& read) {
    h = read.read(h);
    if (h.isNameAndEquals(name)) return true;
    if (!h.isArray()) return false;
    for (auto item : h.getArrayAsVector())
        if (read.read(item).isNameAndEquals(name)) return true;
    return false;
}

}  // namespace

QPDFObjectHandle printed_optional_content(QPDF& document, PassingRead& read) {
    const size_t start = read.held();
    struct LetGo {
        PassingRead& read;
        size_t start;
        ~LetGo() { read.let_go(start); }
    } let_go{read, start};

    auto properties = read.read(document.getRoot().getKey("/OCProperties"));
    if (!properties.isDictionary()) return QPDFObjectHandle::newNull();
    const std::vector<QPDFObjGen> groups = groups_of(properties.getKey("/OCGs"), read);
    if (groups.empty()) return QPDFObjectHandle::newNull();
    auto config = read.read(properties.getKey("/D"));

    std::set<QPDFObjGen> off;
    if (config.isDictionary()) {
        if (read.read(config.getKey("/BaseState")).isNameAndEquals("/OFF")) off.insert(groups.begin(), groups.end());
        for (const auto& g : groups_of(config.getKey("/ON"), read)) off.erase(g);
        for (const auto& g : groups_of(config.getKey("/OFF"), read)) off.insert(g);
        // The usage applications for printing: each group they name takes
        // the state its print usage gives it.
        auto applications = read.read(config.getKey("/AS"));
        if (applications.isArray()) {
            for (auto entry : applications.getArrayAsVector()) {
                auto a = read.read(entry);
                if (!a.isDictionary() || !read.read(a.getKey("/Event")).isNameAndEquals("/Print") ||
                    !names(a.getKey("/Category"), "/Print", read))
                    continue;
                for (const auto& g : groups_of(a.getKey("/OCGs"), read)) {
                    auto usage = read.read(read.read(document.getObject(g)).getKey("/Usage"));
                    if (!usage.isDictionary()) continue;
                    auto print = read.read(usage.getKey("/Print"));
                    if (!print.isDictionary()) continue;
                    auto state = read.read(print.getKey("/PrintState"));
                    if (state.isNameAndEquals("/ON")) off.erase(g);
                    else if (state.isNameAndEquals("/OFF")) off.insert(g);
                }
            }
        }
    }

    auto all = QPDFObjectHandle::newArray();
    for (const auto& g : groups) all.appendItem(document.getObject(g));
    auto hidden = QPDFObjectHandle::newArray();
    for (const auto& g : off) hidden.appendItem(document.getObject(g));
    auto job_config = QPDFObjectHandle::newDictionary();
    job_config.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
    job_config.replaceKey("/OFF", hidden);
    // Groups of an intent the configuration does not name are shown
    // whatever their state: the job names the same intent.
    if (config.isDictionary())
        if (auto intent = read.read(config.getKey("/Intent")); intent.isName() || intent.isArray())
            job_config.replaceKey("/Intent", fresh_copy(document, intent));
    auto out = QPDFObjectHandle::newDictionary();
    out.replaceKey("/OCGs", all);
    out.replaceKey("/D", job_config);
    return out;
}

}  // namespace platform::pdfproc::detail
