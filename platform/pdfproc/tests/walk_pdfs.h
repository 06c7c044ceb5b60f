// Test support: PDFs of one page whose objects lie deep within one another
// or hold themselves, for each kind of object printing follows (functions,
// colour spaces, images' masks, graphics states), and one whose resources
// hold a long chain of objects the page never draws. Header-only, so that
// the tests of other folders can use them.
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

}  // namespace pdftest
