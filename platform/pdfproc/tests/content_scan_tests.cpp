// The content scanner finds what a content draws by name however the
// content is written and however it arrives in pieces, and nothing that
// only looks like drawing (in strings, comments, an inline image's data);
// an inline image's filtered data ends where its filter ends it.

#include <gmock/gmock.h>

#include "platform/pdfproc/content_scan.h"
#include "platform/pdfproc/tests/pdf_fixtures.h"

using namespace platform::pdfproc::detail;

namespace {

struct Seen : ContentUses {
    std::vector<std::string> uses;
    std::vector<uint64_t> images;
    uint64_t decoded_bytes = 0;  // the content's and what it inflates beyond its images
    void decoded(uint64_t n) override { decoded_bytes += n; }
    void use(Use kind, const std::string& name) override {
        static const char* const kinds[] = {"xobject", "shading", "pattern", "state", "font"};
        uses.push_back(std::string(kinds[static_cast<int>(kind)]) + " " + name);
    }
    void inline_image(uint64_t bytes) override { images.push_back(bytes); }
};

// What scanning `content` finds, the content given in pieces of `piece`
// bytes.
Seen scan(const std::string& content, size_t piece) {
    Seen seen;
    ContentScanner scanner(seen);
    for (size_t at = 0; at < content.size(); at += piece) {
        const std::string part = content.substr(at, piece);
        scanner.write(reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    scanner.finish();
    EXPECT_EQ(scanner.bytes(), content.size());
    return seen;
}

// `data` in a zlib stream of stored blocks, its bytes as they are.
std::string stored(const std::string& data) { return pdftest::zlib(data, 0); }

}  // namespace

TEST(ContentScanner, FindsWhatAContentDrawsByName) {
    using ::testing::ElementsAre;
    using ::testing::IsEmpty;
    // Data without a filter is skipped by its length, what it holds.
    const std::string plain_image = "BI /W 5 /H 2 /CS /G /BPC 8 ID " + std::string("\0 EI /Z Do", 10) + "\nEI ";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> uses;
        std::vector<uint64_t> images;
    } cases[] = {
        {"each operator", "q /Fm1 Do Q /Sh sh /GS1 gs /P0 scn 0.5 /P1 SCN BT /F1 12 Tf (x) Tj ET",
         {"xobject /Fm1", "shading /Sh", "state /GS1", "pattern /P0", "pattern /P1", "font /F1"}, {}},
        {"a name written with escapes", "/A#20B Do /F#31 Do", {"xobject /A B", "xobject /F1"}, {}},
        {"operands of other operators", "/Pattern cs /Span <</MCID 0>> BDC EMC /Fm Do", {"xobject /Fm"}, {}},
        {"a name that another operator took", "/Fm BMC EMC Do", {}, {}},
        {"strings and comments", "(/A Do) Tj (a (nested /B Do) \\) /C Do) Tj % /D Do\n<2F4520446F> Tj /E Do",
         {"xobject /E"}, {}},
        {"no white space between", "/A Do/B Do[/C Do]/D Do", {"xobject /A", "xobject /B", "xobject /C", "xobject /D"},
         {}},
        {"an inline image with data of a known length", plain_image + "/X Do", {"xobject /X"}, {10}},
        {"an inline image whose data ends at EI", "BI /W 10 /H 10 /CS /RGB /F /Fl ID x\xff EIx EI\n/Y Do",
         {"xobject /Y"}, {300}},
        {"an inline image mask and an indexed one",
         "BI /W 16 /H 2 /IM true ID 0123 EI BI /W 3 /H 1 /CS [/I /RGB 1 <000000FFFFFF>] /BPC 8 ID abc EI",
         {}, {4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t piece : {c.content.size(), size_t{1}, size_t{3}}) {
            const Seen seen = scan(c.content, piece);
            EXPECT_EQ(seen.uses, c.uses) << "in pieces of " << piece;
            EXPECT_EQ(seen.images, c.images) << "in pieces of " << piece;
        }
    }
}

// Filtered data ends where its first filter ends it, whatever it holds: a
// " EI (" inside ends nothing, so the string it seems to open cannot hide
// what the content draws after the image; "EI" may follow that end at once.
// Data of a filter without an end of its own ends at the first "EI"
// between white space.
TEST(ContentScanner, AnInlineImagesFilteredDataEndsWhereItsFilterEndsIt) {
    const std::string trap = " EI (";
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x07", 6) + trap + std::string("\xFF\xDA\x00\x02", 4) +
                             std::string("\x12\xFF\x00 EI (\xFF\xD0\x34", 11) + "\xFF\xD9";
    // LZW codes of 9 bits: clear, "A", end, padded with zeros.
    const std::string lzw("\x80\x10\x60\x20", 4);
    struct Case {
        const char* name;
        std::string filter;
        std::string data;
    } cases[] = {
        {"Flate", "/Fl", stored(trap + "ab" + trap)},
        {"Flate, its full name", "/FlateDecode", stored(trap)},
        {"ASCII base-85 of Flate", "[/A85 /Fl]", "9jqo^ EI (Bl~>"},
        {"run-length", "/RL", "\x04" + trap + "\xFE(" + "\x80"},
        {"JPEG", "/DCT", jpeg},
        {"ASCII hex", "/AHx", "00 ff 7>"},
        {"LZW", "/LZW", lzw},
        {"CCITT fax, which ends at EI", "/CCF", "\x12\x34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool own_end = c.filter != "/CCF";
        for (const std::string before_end : {" ", ""}) {
            if (before_end.empty() && !own_end) continue;
            const std::string content =
                "q BI /W 2 /H 1 /CS /G /BPC 8 /F " + c.filter + " ID " + c.data + before_end + "EI Q /X Do";
            for (size_t piece : {content.size(), size_t{1}, size_t{3}}) {
                const Seen seen = scan(content, piece);
                EXPECT_THAT(seen.uses, ::testing::ElementsAre("xobject /X"))
                    << "in pieces of " << piece << ", EI after \"" << before_end << "\"";
                EXPECT_THAT(seen.images, ::testing::ElementsAre(2u)) << "in pieces of " << piece;
            }
        }
    }
    // What Flate data inflates to beyond the image's own size is decoded
    // content too; data that does not inflate ends at EI.
    const std::string big = "BI /W 2 /H 1 /CS /G /F /Fl ID " + stored(std::string(100000, 'a')) + " EI /X Do";
    EXPECT_EQ(scan(big, big.size()).decoded_bytes, big.size() + 100000 - 2);
    const Seen broken = scan("BI /W 2 /H 1 /CS /G /F /Fl ID not deflated EI /X Do", 7);
    EXPECT_THAT(broken.uses, ::testing::ElementsAre("xobject /X"));
}
