// The engine's properties: values at creation, the settings it reads when
// created, the getters' mapping rules, dpi resolution and the argument
// checks of convert_job2pdf.
#include <gtest/gtest.h>

#include "folvane/tests/engine_test.h"
#include "platform/files/files.h"
#include "platform/ui/testing.h"

namespace {

using namespace folvane_tests;
namespace com = platform::com;

using EnginePropertiesTest = EngineTest;

TEST_F(EnginePropertiesTest, ValuesAtCreation) {
    // The twenty paper constants are numbered 0 to 19 in the order listed, from psUserDefined to
    // psEnv11.
    FakeEngine e;
    const char* const codes[] = {"psUserDefined", "psLetter", "psA4",     "psA3",         "psLegal",
                                 "psB5",          "psC5",     "ps8x11",   "psB4",         "psA5",
                                 "psFolio",       "psExecutive", "psEnvB4", "psEnvB5",    "psEnvC6",
                                 "psEnvDL",       "psEnvMonarch", "psEnv9", "psEnv10",    "psEnv11"};
    com::ObjectRef o(e.pdf.get());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(o.get(codes[i]).value, com::Variant(i)) << codes[i];
    EXPECT_EQ(o.get("started").value, com::Variant(true));
    EXPECT_EQ(o.get("loaded").value, com::Variant(true));
    for (const char* b : {"dohardcopy", "digisign", "autoshow", "forceformat", "compressed", "skipwatermarks",
                          "nowatermarks", "dontdelete", "forceprint"})
        EXPECT_EQ(o.get(b).value, com::Variant(false)) << b;
    for (const char* n : {"oriantation", "dpi", "whichfont", "pdfpagesize", "watermarkpos", "keylength"})
        EXPECT_EQ(o.get(n).value, com::Variant(0)) << n;
    EXPECT_EQ(o.get("keyname").value, com::Variant(""));
    // Booleans cross as -1.
    o.put("forceformat", true);
    EXPECT_EQ(o.get("forceformat").value.to_int32(), -1);
}

// pdfversion becomes 1 for any positive whole number, such as "1" or "7". It becomes 0 for zero,
// negatives, fractions and text, and keylength follows it. Values are only written, never cleared,
// so the absent case must come first.
TEST_F(EnginePropertiesTest, EncryptionStrengthFromThePdfversionSetting) {
    struct Case {
        const char* value;  // nullptr = absent
        int32_t pdfversion, keylength;
    } cases[] = {{nullptr, 0, 0}, {"0", 0, 0}, {"1", 1, 1}, {"7", 1, 1}, {"-1", 0, 0},
                 {"abc", 0, 0},   {"0.5", 0, 0}};
    for (const auto& c : cases) {
        if (c.value) setting("pdfversion", c.value);
        FakeEngine e;
        EXPECT_EQ(e->pdfversion, c.pdfversion) << (c.value ? c.value : "absent");
        EXPECT_EQ(e->keylength, c.keylength) << (c.value ? c.value : "absent");
    }
}

TEST_F(EnginePropertiesTest, KeepTempFilesFromTheFirstNonEmptyOfThreePlaces) {
    const std::string system_b = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\KeepPDFTempFiles";
    const std::string system_a =
        "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\KeepPDFTempFiles";
    struct Case {
        const char* root;  // nullptr = absent
        const char* b;
        const char* a;
        bool keep;
    } cases[] = {
        {nullptr, nullptr, nullptr, false}, {"0", nullptr, nullptr, false}, {"1", nullptr, nullptr, true},
        {"yes", nullptr, nullptr, true},    {"1.4", nullptr, nullptr, true}, {"2", nullptr, nullptr, false},
        {nullptr, "1", nullptr, true},      {nullptr, nullptr, "1", true},  {"0", "1", "1", false},
    };
    for (const auto& c : cases) {
        // All three places are cleared for each case, so a value written by an earlier case cannot
        // decide a later one.
        platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\KeepPDFTempFiles");
        platform::registry::shell_reg_delete(system_b);
        platform::registry::shell_reg_delete(system_a);
        if (c.root) setting("KeepPDFTempFiles", c.root);
        if (c.b) {
            ASSERT_TRUE(regi::reg_write_string(system_b, c.b));
        }
        if (c.a) {
            ASSERT_TRUE(regi::reg_write_string(system_a, c.a));
        }
        FakeEngine e;
        EXPECT_EQ(e->dontdelete, c.keep) << (c.root ? c.root : "-") << " " << (c.b ? c.b : "-") << " "
                                         << (c.a ? c.a : "-");
    }
}

TEST_F(EnginePropertiesTest, JobPaperToLibraryPaper) {
    FakeEngine e;
    // Job paper codes map to the engine's ps* values, and codes not in the table map to 0. For
    // example, job code 9 maps to psA4, which is 2 at creation. get_origpaper returns the job code
    // unchanged.
    const std::pair<int32_t, int32_t> table[] = {
        {1, 1},   {5, 4},   {7, 11},  {8, 3},   {9, 2},   {11, 9},  {12, 8},  {13, 5},  {14, 10}, {19, 17},
        {20, 18}, {21, 19}, {27, 15}, {28, 6},  {31, 14}, {33, 12}, {34, 13}, {37, 16}, {0, 0},   {256, 0},
        {2, 0},   {3, 0},   {-1, 0},
    };
    for (const auto& [job, library] : table) {
        e->jobpagesize = job;
        EXPECT_EQ(e->get_jobpagesize(), library) << job;
        EXPECT_EQ(e->get_origpaper(), job);
    }
    // The mapping reads the properties.
    e->psA4 = 42;
    e->jobpagesize = 9;
    EXPECT_EQ(e->get_jobpagesize(), 42);
}

TEST_F(EnginePropertiesTest, OrientationAndForcedPaperGetters) {
    FakeEngine e;
    // Orientation 2 or above maps to 1 and keeps the property as given. Anything below 2 maps to 0
    // and rewrites the property to 1, so 0 becomes 1.
    const std::tuple<int32_t, int32_t, int32_t> orientation[] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 2}, {5, 1, 5}};
    for (const auto& [given, library, after] : orientation) {
        e->oriantation = given;
        EXPECT_EQ(e->get_oriantation(), library) << given;
        EXPECT_EQ(e->oriantation, after) << given;
    }
    // Only a path ending in lowercase ".ini" survives; "A.INI" and ".txt" are cleared. The getter
    // writes the cleared value back into the property.
    const std::pair<const char*, const char*> forced[] = {
        {"C:\\p\\a.ini", "C:\\p\\a.ini"}, {"C:\\p\\A.INI", ""}, {"C:\\p\\a.txt", ""}, {"", ""}};
    for (const auto& [given, read] : forced) {
        e->forcewatermark = given;
        EXPECT_EQ(e->get_forcewatermark(), read) << given;
        EXPECT_EQ(e->forcewatermark, read) << given;
    }
}

TEST_F(EnginePropertiesTest, DpiResolution) {
    struct Case {
        int32_t dpi;
        const char* printerdpi;  // nullptr = absent
        const char* forcedpi;
        int32_t resolved;
    } cases[] = {
        {0, nullptr, nullptr, 600}, {-5, "0", nullptr, 600}, {0, "300", nullptr, 300}, {0, "abc", nullptr, 0},
        {1200, nullptr, "300", 300}, {0, nullptr, "300", 300}, {150, "600", "0", 150},  {150, nullptr, nullptr, 150},
        {200, nullptr, "x", 200},
    };
    for (const auto& c : cases) {
        platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printerdpi");
        platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\forcedpi");
        if (c.printerdpi) setting("printerdpi", c.printerdpi);
        if (c.forcedpi) setting("forcedpi", c.forcedpi);
        FakeEngine e;
        e->dpi = c.dpi;
        EXPECT_EQ(e->resolve_dpi(), c.resolved) << c.dpi;
        EXPECT_EQ(e->dpi, c.resolved) << c.dpi;
    }
}

TEST_F(EnginePropertiesTest, ConvertJob2pdfRefusesBadArgumentsWithoutTouchingFiles) {
    // A spool file that would be read for job 12, and files a path in the
    // job id could reach.
    write_file("C:\\Windows\\System32\\spool\\PRINTERS\\00012.SPL", spool_file({emf_page("x")}));
    struct Case {
        const char* printer;
        const char* datatype;
        const char* job;
    } cases[] = {
        {"P", "RAW", "12"},          {"P", "NT EMF 1.003", ""},  {"", "emf", "12"},
        {"P", "emf", "..\\..\\x"},   {"P", "emf", "12a"},         {"P", "emf", " 12"},
        {"P", "emf", "-12"},         {"P", "emf", "99999999999"}, {"P", "emf", "1e3"},
    };
    for (const auto& c : cases) {
        FakeEngine e;
        std::string printer = c.printer, type = c.datatype, job = c.job, out = "C:\\out\\a.pdf";
        EXPECT_FALSE(e->convert_job2pdf(printer, type, job, out)) << c.job << " " << c.datatype;
        // No drawing call may be made, no output written, and the temp folder must stay empty
        // after all cases.
        EXPECT_TRUE(e.calls().empty()) << c.job;
        EXPECT_FALSE(exists("C:\\out\\a.pdf"));
    }
    EXPECT_TRUE(platform::files::FolderFiles(regi::get_temp_folder()).value_or(std::vector<std::string>{}).empty());
}

TEST_F(EnginePropertiesTest, EmptyDatatypeBecomesEmfInTheCallersVariable) {
    FakeEngine e;
    com::ObjectRef o(e.pdf.get());
    com::Variant printer("Nuvexa Postscript Printer"), type(""), job("77"), out("C:\\out\\a.pdf");
    const com::Result r = o.call("convert_job2pdf", {com::Variant::ref(printer), com::Variant::ref(type),
                                                     com::Variant::ref(job), com::Variant::ref(out)});
    ASSERT_TRUE(r.ok()) << r.error;
    // Job 77 does not exist, so the call succeeds but returns false. The empty datatype is still
    // rewritten to "emf" in the caller's by-reference variant, and the printer name is still
    // stored.
    EXPECT_EQ(r.value, com::Variant(false));  // no such job
    EXPECT_EQ(type.str(), "emf");
    EXPECT_EQ(e->druckername, "Nuvexa Postscript Printer");
}

TEST_F(EnginePropertiesTest, MakeBmpFromItsSetting) {
    // MakeBMP turns on for any non-zero value tried, "1" or "2", and stays off for "0" or when
    // absent.
    const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"2", true}};
    for (const auto& [value, makebmp] : cases) {
        platform::registry::shell_reg_delete("HKLM\\SOFTWARE\\Nuvexa\\pdf\\MakeBMP");
        if (value) setting("MakeBMP", value);
        FakeEngine e;
        EXPECT_EQ(e->makebmp, makebmp) << (value ? value : "absent");
    }
}

TEST_F(EnginePropertiesTest, DialogMethodsAndMetafileDescriptionThroughCom) {
    FakeEngine e;
    com::ObjectRef o(e.pdf.get());
    // The dialog takes the job; the printer becomes the engine's, and the
    // engine itself draws nothing. The user cancels each dialog.
    namespace uit = platform::ui::testing;
    // The click is queued before each call because the call does not return while the dialog is
    // open. OKButton acts as cancel here.
    auto cancel = [] { platform::ui::post([] { uit::click(uit::find_control("pdialog", "OKButton")); }); };
    com::Variant printer("Office PDF"), type("emf"), job("12"), target("C:\\out\\a.pdf");
    cancel();
    EXPECT_TRUE(o.call("show_job2pdf_dialog", {com::Variant::ref(printer), com::Variant::ref(type),
                                               com::Variant::ref(job), com::Variant::ref(target)})
                    .ok());
    EXPECT_EQ(e->druckername, "Office PDF");
    com::Variant none("");
    cancel();
    // An empty printer name leaves the previously stored druckername unchanged.
    EXPECT_TRUE(o.call("show_job2pdf_dialog", {com::Variant::ref(none), com::Variant::ref(type),
                                               com::Variant::ref(job), com::Variant::ref(target)})
                    .ok());
    EXPECT_EQ(e->druckername, "Office PDF");
    EXPECT_TRUE(platform::ui::testing::find_form("pdialog"));
    EXPECT_TRUE(o.call("kill_pdialog").ok());
    EXPECT_FALSE(platform::ui::testing::find_form("pdialog"));
    EXPECT_TRUE(e.calls().empty());
    // The one method that fails with an error: a metafile without a
    // description.
    const com::Result r = o.call("get_meta_description", {0});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.hr, com::E_INVALIDARG);
}

}  // namespace
