// What a page draws in turn (forms, tiling patterns, the glyphs of Type 3
// fonts, the groups of soft masks) is followed when a page is printed as
// deep as it may go and no deeper, and something that draws itself is
// refused with its cause, never followed until the stack runs out; so are
// the objects within what it draws (functions, colour spaces, masks).
#include <gmock/gmock.h>

#include "platform/pdfproc/tests/inflating_pdf.h"
#include "platform/pdfproc/tests/walk_pdfs.h"
#include "print_test.h"

using pdftest::HandMadePdf;

namespace {

enum class Kind { Form, Pattern, Glyph };

// How a content draws the object `ref` of the kind under the name /N:
// the resources that name it and the content that draws it.
std::pair<std::string, std::string> drawing_of(Kind kind, const std::string& ref) {
    switch (kind) {
    case Kind::Form: return {"<< /XObject << /N " + ref + " >> >>", "/N Do"};
    case Kind::Pattern: return {"<< /Pattern << /N " + ref + " >> >>", "/Pattern cs /N scn 0 0 1 1 re f"};
    case Kind::Glyph: return {"<< /Font << /N " + ref + " >> >>", "BT /N 1 Tf (a) Tj ET"};
    }
    return {};
}

// Adds an object of the kind with those resources and content: a form, a
// tiling pattern, or a Type 3 font whose one glyph is that content. Its
// number (the font's for a glyph).
int add_drawing(HandMadePdf& pdf, Kind kind, const std::string& resources, const std::string& content,
                int number = 0) {
    std::string body;
    switch (kind) {
    case Kind::Form:
        body = HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources, content);
        break;
    case Kind::Pattern:
        body = HandMadePdf::stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                   "/XStep 10 /YStep 10 /Resources " + resources,
                                   content);
        break;
    case Kind::Glyph: {
        const int glyph = pdf.add(HandMadePdf::stream("", "10 0 d0 " + content));
        body = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << /a " +
               HandMadePdf::ref(glyph) +
               " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [10] "
               "/Resources " + resources + " >>";
        break;
    }
    }
    if (number == 0) return pdf.add(body);
    pdf.set(number, body);
    return number;
}

// A page that draws a form, which draws a pattern, which paints with a
// glyph, which draws a form, and so on, `depth` levels deep.
std::string nested(int depth) {
    return pdftest::one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        std::pair<std::string, std::string> uses = {"<< >>", "0 0 1 1 re f"};
        for (int level = depth - 1; level >= 0; --level) {
            const Kind kind = static_cast<Kind>(level % 3);
            uses = drawing_of(kind, HandMadePdf::ref(add_drawing(pdf, kind, uses.first, uses.second)));
        }
        resources = uses.first;
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", uses.second)));
    });
}

// A page that draws /A, an object of the kind whose content is made by
// `content` from its own number.
template <class Content>
std::string drawing_itself(Kind kind, Content content) {
    return pdftest::one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        const int self = pdf.add("");
        const auto [own_resources, own_content] = content(pdf, self);
        add_drawing(pdf, kind, own_resources, own_content, self);
        const auto uses = drawing_of(kind, HandMadePdf::ref(self));
        resources = "<< /XObject << /A " + HandMadePdf::ref(self) + " >> /Pattern << /A " + HandMadePdf::ref(self) +
                    " >> /Font << /A " + HandMadePdf::ref(self) + " >> >>";
        std::string draw = uses.second;
        draw.replace(draw.find("/N"), 2, "/A");
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", draw)));
    });
}

// What draws with the resources of what draws it, having none of its own:
// a form, a tiling pattern, a Type 3 font, or a soft mask's group.
enum class Inheriting { Form, Pattern, Glyph, SoftMask };

// A page that draws /N, something of that kind showing the image /Im, and
// the form /G, which draws /N as well. In the page's resources /Im is an
// image of 9,000 x 9,000 RGB pixels (243,000,000 bytes once decoded); in
// the form's, another such image, or, `same_image`, the page's.
std::string inheriting_resources(Inheriting how, bool same_image) {
    return pdftest::one_page_pdf([&](HandMadePdf& pdf, std::string& contents, std::string& resources) {
        const std::string image = HandMadePdf::stream(
            "/Type /XObject /Subtype /Image /Width 9000 /Height 9000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /FlateDecode",
            pdftest::deflated_blanks(16));
        const int page_image = pdf.add(image);
        const int form_image = same_image ? page_image : pdf.add(image);
        int n = 0;
        std::string key, use;
        if (how == Inheriting::SoftMask) {
            const int group = pdf.add(HandMadePdf::stream(
                "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >>", "/Im Do"));
            n = pdf.add("<< /Type /ExtGState /SMask << /S /Luminosity /G " + HandMadePdf::ref(group) + " >> >>");
            key = "/ExtGState";
            use = "/N gs 0 0 1 1 re f";
        } else {
            const Kind kind = how == Inheriting::Form ? Kind::Form : how == Inheriting::Pattern ? Kind::Pattern : Kind::Glyph;
            n = add_drawing(pdf, kind, "null", "/Im Do");
            key = kind == Kind::Form ? "/XObject" : kind == Kind::Pattern ? "/Pattern" : "/Font";
            use = drawing_of(kind, HandMadePdf::ref(n)).second;
        }
        // Resources where /Im is the image `im` and /N is that object, with
        // more forms.
        const auto naming = [&](int im, const std::string& forms) {
            const std::string named = " /N " + HandMadePdf::ref(n);
            return "<< /XObject << /Im " + HandMadePdf::ref(im) + (key == "/XObject" ? named : "") + forms + " >> " +
                   (key == "/XObject" ? "" : key + " <<" + named + " >> ") + ">>";
        };
        const int form = pdf.add(
            HandMadePdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + naming(form_image, ""), use));
        resources = naming(page_image, " /G " + HandMadePdf::ref(form));
        contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", use + " /G Do")));
    });
}

}  // namespace

TEST_F(PrintTest, WhatAPageDrawsIsFollowedAsDeepAsItMayAndWhatDrawsItselfIsRefused) {
    add_printer("Paper");
    const std::string deep = "page 1 nests forms, patterns or glyphs more than 64 deep: a page may nest them at most 64 deep";
    const auto self = [](const std::string& what, int object) {
        return "page 1 is damaged: " + what + " (object " + std::to_string(object) + ") draws itself";
    };
    struct Case {
        const char* name;
        std::string pdf;
        std::string why;  // "": printed
    } cases[] = {
        {"forms 64 deep", pdftest::nested_forms_pdf(64), ""},
        {"forms 65 deep", pdftest::nested_forms_pdf(65), deep},
        {"forms, patterns and glyphs in turn, 64 deep", nested(64), ""},
        {"forms, patterns and glyphs in turn, 65 deep", nested(65), deep},
        {"a form that draws itself", pdftest::self_drawing_form_pdf(), self("the form /Me", 4)},
        {"two forms that draw each other",
         drawing_itself(Kind::Form,
                        [](HandMadePdf& pdf, int me) {
                            const int other = add_drawing(pdf, Kind::Form, "<< /XObject << /A " + HandMadePdf::ref(me) + " >> >>",
                                                          "/A Do");
                            return std::make_pair("<< /XObject << /B " + HandMadePdf::ref(other) + " >> >>", std::string("/B Do"));
                        }),
         self("the form /A", 4)},
        // Resources shared by a page and its forms name each form in its
        // own resources: only what the content draws counts.
        {"a form whose resources name it, drawing something else",
         drawing_itself(Kind::Form,
                        [](HandMadePdf&, int me) {
                            return std::make_pair("<< /XObject << /Me " + HandMadePdf::ref(me) + " >> >>",
                                                  std::string("0 0 5 5 re f"));
                        }),
         ""},
        {"a pattern that paints with itself",
         drawing_itself(Kind::Pattern,
                        [](HandMadePdf&, int me) {
                            return std::make_pair("<< /Pattern << /P " + HandMadePdf::ref(me) + " >> >>",
                                                  std::string("/Pattern cs /P scn 0 0 5 5 re f"));
                        }),
         self("the pattern /P", 4)},
        {"a glyph that shows text in its own font",
         drawing_itself(Kind::Glyph,
                        [](HandMadePdf&, int me) {
                            return std::make_pair("<< /Font << /T " + HandMadePdf::ref(me) + " >> >>",
                                                  std::string("BT /T 1 Tf (a) Tj ET"));
                        }),
         self("the font /T", 4)},
        {"a soft mask whose group sets that mask again",
         pdftest::one_page_pdf([](HandMadePdf& pdf, std::string& contents, std::string& resources) {
             const int state = pdf.add("");
             const int group = pdf.add(HandMadePdf::stream(
                 "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >> /Resources << "
                 "/ExtGState << /GS " + HandMadePdf::ref(state) + " >> >>",
                 "/GS gs 0 0 1 1 re f"));
             pdf.set(state, "<< /Type /ExtGState /SMask << /S /Luminosity /G " + HandMadePdf::ref(group) + " >> >>");
             resources = "<< /ExtGState << /GS " + HandMadePdf::ref(state) + " >> >>";
             contents = HandMadePdf::ref(pdf.add(HandMadePdf::stream("", "/GS gs 0 0 10 10 re f")));
         }),
         self("the graphics state /GS", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(print_pdf(c.pdf), c.why);
    }
}

// Something without resources of its own draws with those of what draws
// it: drawn by a page and by a form of the page, it shows the image each of
// them names, and both count for the page (beyond its bound: refused). The
// same image, named by both, counts once.
TEST_F(PrintTest, WhatDrawsWithTheResourcesOfWhatDrawsItIsCountedWithEachOfThem) {
    add_printer("Paper");
    const struct {
        const char* name;
        Inheriting how;
    } kinds[] = {
        {"a form", Inheriting::Form},
        {"a tiling pattern", Inheriting::Pattern},
        {"a Type 3 font", Inheriting::Glyph},
        {"a soft mask's group", Inheriting::SoftMask},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_THAT(print_pdf(inheriting_resources(k.how, false)),
                    ::testing::StartsWith("page 1 decodes to more than 256 MB"));
        EXPECT_EQ(print_pdf(inheriting_resources(k.how, true)), "");
    }
}

// Every object printing follows within what a page draws (a shading's
// function, an image's colour space and mask, a graphics state's transfer
// function) is followed as deep as objects may lie within one another and
// no deeper, and one that holds itself is refused with its cause. What the
// page holds but never draws is copied into the job however long a chain
// it makes.
TEST_F(PrintTest, TheObjectsWithinWhatAPageDrawsAreWalkedWithinTheirDepthAndWhatHoldsItselfIsRefused) {
    add_printer("Paper");
    using namespace pdftest;
    const auto deep = [](const std::string& kinds) {
        return "page 1 nests " + kinds + " more than 256 objects deep: a page may nest its objects at most 256 deep";
    };
    const auto itself = [](const std::string& what, int object) {
        return "page 1 is damaged: " + what + " (object " + std::to_string(object) + ") holds itself";
    };
    const auto arrays = [](int depth, const std::string& inner) {
        return [depth, inner](HandMadePdf& pdf) { return nested_arrays(pdf, depth, inner); };
    };
    struct Case {
        const char* name;
        std::string pdf;
        std::string why;  // "": printed
    } cases[] = {
        // The shading, 254 arrays and the function in the last lie 256 deep.
        {"function arrays 254 deep", shading_pdf(arrays(254, kFunction)), ""},
        {"function arrays 255 deep", shading_pdf(arrays(255, kFunction)), deep("functions")},
        {"function arrays 200,000 deep", shading_pdf(arrays(200000, kFunction)), deep("functions")},
        {"a function array that holds itself", shading_pdf(array_holding_itself), itself("the function of a shading", 4)},
        {"a stitching function made of itself",
         shading_pdf([](HandMadePdf& pdf) {
             const int f = pdf.add("");
             pdf.set(f, "<< /FunctionType 3 /Domain [0 1] /Functions [ " + HandMadePdf::ref(f) +
                            " ] /Bounds [ ] /Encode [0 1] >>");
             return HandMadePdf::ref(f);
         }),
         itself("the function of a shading", 4)},
        {"a transfer function that holds itself", transfer_pdf(array_holding_itself),
         itself("a function of the graphics state /GS", 4)},
        // The image and 255 colour spaces lie 256 deep.
        {"colour spaces 255 deep", image_pdf(arrays(255, "/DeviceGray")), ""},
        {"colour spaces 256 deep", image_pdf(arrays(256, "/DeviceGray")), deep("colour spaces")},
        {"colour spaces 200,000 deep", image_pdf(arrays(200000, "/DeviceGray")), deep("colour spaces")},
        {"a colour space that holds itself", image_pdf(array_holding_itself),
         itself("the colour space of the image /Im", 5)},
        {"an image that is its own mask", image_pdf([](HandMadePdf&) { return std::string("/DeviceGray"); }, true),
         itself("the mask of the image /Im", 4)},
        {"a chain of 200,000 objects the page holds but does not draw", long_chain_pdf(200000), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(print_pdf(c.pdf), c.why);
    }
}
