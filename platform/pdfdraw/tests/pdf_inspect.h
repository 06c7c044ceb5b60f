// Reading back what the drawing library wrote: page sizes, information
// entries, form objects (through qpdf) and text (through pdftotext).
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pdf_inspect {

struct Pdf {
    bool ok = false;
    std::vector<std::pair<int, int>> sizes;          // MediaBox width, height per page
    std::map<std::string, std::string> info;         // Info dictionary texts
    int forms = 0;                                   // form XObjects in the file
    std::vector<std::set<std::string>> page_forms;   // per page: the form objects its resources name
};

inline Pdf read(const std::filesystem::path& file) {
    Pdf p;
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(file.c_str());
        for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
            QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
            p.sizes.push_back({static_cast<int>(box.getArrayItem(2).getNumericValue() - box.getArrayItem(0).getNumericValue()),
                               static_cast<int>(box.getArrayItem(3).getNumericValue() - box.getArrayItem(1).getNumericValue())});
            std::set<std::string> forms;
            QPDFObjectHandle xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
            if (xobjects.isDictionary())
                for (auto& key : xobjects.getKeys()) {
                    QPDFObjectHandle x = xobjects.getKey(key);
                    if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                        forms.insert(x.getObjGen().unparse(' '));
                }
            p.page_forms.push_back(forms);
        }
        QPDFObjectHandle info = q.getTrailer().getKey("/Info");
        if (info.isDictionary())
            for (auto& key : info.getKeys())
                if (info.getKey(key).isString()) p.info[key] = info.getKey(key).getUTF8Value();
        for (auto& o : q.getAllObjects())
            if (o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Form")) ++p.forms;
        p.ok = true;
    } catch (const std::exception&) {
        p.ok = false;
    }
    return p;
}

inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = pclose(f);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string text(const std::filesystem::path& file) {
    return run("pdftotext -enc UTF-8 '" + file.string() + "' - 2>/dev/null");
}

inline bool qpdf_check(const std::filesystem::path& file) {
    int status = -1;
    run("qpdf --check '" + file.string() + "' >/dev/null 2>&1", &status);
    return status == 0;
}

}  // namespace pdf_inspect
