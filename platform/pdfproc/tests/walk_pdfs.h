// Test support: PDFs of one page whose objects lie deep within one another
// or hold themselves, for each kind of object printing follows (functions,
// colour spaces, images' masks, graphics states), and ones holding many
// objects the page never draws or prints (a long chain in its resources,
// forms, links). Header-only, so that the tests of other folders can use
// them.
#pragma once

#include <functional>
#include <string>

#include "platform/pdfproc/tests/inflating_pdf.h"

namespace pdftest {

// `depth` indirect arrays, each holding the next, the last holding `inner`
// (an object's text or a reference): the first's reference; `inner` when
// `depth` is 0.
inline std::string nested_arrays(HandMadePdf& pdf, int depth, const std::string& inner) {
    std::string held = inner;
    for (int i = 0; i < depth; ++i) held = HandMadePdf::ref(pdf.add("[ " + held + " ]"));
    return held;
}

// An indirect array that holds itself: its reference.
inline std::string array_holding_itself(HandMadePdf& pdf) {
    const int n = pdf.add("");
    pdf.set(n, "[ " + HandMadePdf::ref(n) + " ]");
    return HandMadePdf::ref(n);
}

// A function of one input: an exponential one.
inline const std::string kFunction = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

// A page that paints a shading (/Sh sh) whose /Function `function` gives.
inline std::string shading_pdf(const std::function<std::string(HandMadePdf&)>& function) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        const int shading = pdf.add("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function " +
                                    function(pdf) + " >>");
        resources = "<< /Shading << /Sh " + HandMadePdf::ref(shading) + " >> >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/Sh sh")));
    });
}

// A page that shows the image /Im of one grey pixel, with the /ColorSpace
// `space` gives; `mask_itself` makes the image its own soft mask.
inline std::string image_pdf(const std::function<std::string(HandMadePdf&)>& space, bool mask_itself = false) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        const int image = pdf.add("");
        pdf.set(image, HandMadePdf::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                           "/ColorSpace " + space(pdf) +
                                               (mask_itself ? " /SMask " + HandMadePdf::ref(image) : ""),
                                           std::string(3, '\x80')));
        resources = "<< /XObject << /Im " + HandMadePdf::ref(image) + " >> >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "q 100 0 0 100 0 0 cm /Im Do Q")));
    });
}

// A page that sets the graphics state /GS, whose transfer function /TR
// `function` gives.
inline std::string transfer_pdf(const std::function<std::string(HandMadePdf&)>& function) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        resources = "<< /ExtGState << /GS << /Type /ExtGState /TR " + function(pdf) + " >> >> >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/GS gs 0 0 10 10 re f")));
    });
}

// A page whose resources hold, under a key the page never uses, a chain of
// `length` objects each naming the next.
inline std::string long_chain_pdf(int length) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        std::string next = "<< >>";
        for (int i = 0; i < length; ++i) next = HandMadePdf::ref(pdf.add("<< /Next " + next + " >>"));
        resources = "<< /Chain " + next + " >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "0 0 10 10 re f")));
    });
}

// A page that fills a square, in a file of `forms` small forms it never
// draws: listed in its resources when `listed`, else named by nothing.
inline std::string unused_forms_pdf(int forms, bool listed) {
    return one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        std::string names;
        for (int i = 0; i < forms; ++i) {
            const int f = pdf.add(HandMadePdf::stream(
                "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /ProcSet [/PDF] >>",
                "q 1 0 0 1 " + std::to_string(i % 100) + " 0 cm 0 0 1 1 re f Q"));
            if (listed) names += " /F" + std::to_string(i) + " " + HandMadePdf::ref(f);
        }
        resources = "<< /XObject <<" + names + " >> >>";
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "0 0 10 10 re f")));
    });
}

// A page of `count` link annotations, which do not print.
inline std::string many_links_pdf(int count) {
    HandMadePdf pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("");
    std::string links;
    for (int i = 0; i < count; ++i)
        links += HandMadePdf::ref(pdf.add("<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(i % 500) + " 10 " +
                                          std::to_string(i % 500 + 5) + " 20] /Border [0 0 0] /A << /S /URI /URI "
                                          "(https://example.com/" + std::to_string(i) + ") >> >>")) +
                 " ";
    const int contents = pdf.add(HandMadePdf::stream("", "0 0 10 10 re f"));
    pdf.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + HandMadePdf::ref(contents) +
                   " /Annots [" + links + "] >>");
    return pdf.text();
}

}  // namespace pdftest
