// Fixtures of the engine's tests: a fresh machine with its settings root,
// a recording stand-in for the drawing library, EMF pages and spool files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "folvane/drawing.h"
#include "folvane/mypdf.h"
#include "platform/core/core.h"
#include "platform/files/files.h"
#include "platform/gdi/emf_writer.h"
#include "platform/registry/registry.h"
#include "platform/testing/machine_test.h"
#include "shared/common/myuser.h"
#include "shared/common/regi.h"

namespace folvane_tests {

using Bytes = std::vector<uint8_t>;
// The key is written as the cipherkey_document setting in SetUp, and tests that open the encrypted
// PDF pass it as the password.
inline const std::string kDocumentKey = "qzmxkvr";

// Each test starts on a fresh machine with the SOFTWARE key open, the regi and myuser state reset,
// and the install path and document key written under the pdf settings key. TearDown resets both
// modules again and closes every key before the machine goes, so no test's settings or state reach
// the next.
class EngineTest : public platform::testing::MachineTest {
protected:
    void SetUp() override {
        // The base machine comes first, so the key and settings below land on the fresh machine
        // rather than the previous test's.
        MachineTest::SetUp();
        platform::registry::open_key(platform::registry::Hive::LocalMachine, "SOFTWARE");
        // Both resets run before any setting is written, so the writes below start from empty
        // module state.
        regi::reset_state_for_tests();
        myuser::reset_state_for_tests();
        setting("path", "C:\\Program Files\\Nuvexa\\");
        setting("cipherkey_document", kDocumentKey);
    }
    void TearDown() override {
        regi::reset_state_for_tests();
        myuser::reset_state_for_tests();
        platform::registry::close_all();
        MachineTest::TearDown();
    }
    // Every setting lives under the pdf settings key by name. ASSERT_TRUE in a void helper only
    // returns from the helper, so a failed write fails the test but the caller's next line still
    // runs.
    static void setting(const std::string& name, const std::string& value) {
        ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\" + name, value));
    }
    // Printer settings sit one level deeper, under printer\<printer>\<name>.
    static void printer_setting(const std::string& printer, const std::string& name, const std::string& value) {
        ASSERT_TRUE(regi::reg_write_string("HKLM\\SOFTWARE\\Nuvexa\\pdf\\printer\\" + printer + "\\" + name, value));
    }
    static void write_file(const std::string& path, const std::string_view b) {
        // Parent folders are made on the host side first, so a test can write into a folder that
        // does not exist yet.
        std::filesystem::create_directories(platform::core::to_host_path(path).parent_path());
        ASSERT_TRUE(platform::files::write_all_atomic(path, b)) << path;
    }
    static void write_file(const std::string& path, const Bytes& b) {
        // The bytes are viewed as characters through a string_view and written with the text
        // overload above.
        write_file(path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    static bool exists(const std::string& path) { return platform::files::FileExists(path); }
    // The folders that runs made for their temporary files in the user's
    // temporary folder (as Windows paths ending in '\').
    std::vector<std::string> run_folders() const {
        std::vector<std::string> r;
        const std::string temp = regi::get_temp_folder();
        // The error_code form keeps a missing temporary folder from throwing: the loop then runs
        // zero times and the list is empty.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(host(temp), ec))
            if (e.is_directory() && e.path().filename().string().rfind("nvx", 0) == 0)
                r.push_back(temp + e.path().filename().string() + "\\");
        return r;
    }
};

// One EMF page of `width` x `height` (0.01 mm) at `dpi` with one line of text.
inline Bytes emf_page(const std::string& text, int32_t width = 21000, int32_t height = 29700, int dpi = 600) {
    platform::gdi::EmfWriter w(width, height, dpi);
    platform::gdi::LogFont lf;
    // A negative height asks for a character height: at 600 dpi, -100 units is 1/6 inch, which is
    // 12 points.
    lf.height = -dpi / 6;  // 12 points
    lf.weight = platform::gdi::FW_NORMAL;
    lf.face_name = "DejaVu Sans";
    w.select_object(w.create_font(lf));
    // The text starts half an inch in from the top-left corner, e.g. at (300, 300) at 600 dpi.
    w.text_out(dpi / 2, dpi / 2, text);
    return w.finish();
}

// A spool file as the spooler writes it: a leading part, then the pages.
inline Bytes spool_file(const std::vector<Bytes>& pages) {
    // The leading part is 64 bytes, all zero apart from the two bytes set below.
    Bytes b(64, 0);
    b[0] = 0x00;
    b[2] = 0x01;
    for (const auto& p : pages) {
        // Each page is preceded by two little-endian 32-bit words, 0x0C and the page's byte count.
        // A page of 1000 bytes gets 0C 00 00 00 E8 03 00 00 in front of it.
        for (uint32_t v : {0x0Cu, static_cast<uint32_t>(p.size())})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

// The drawing library as a recorder: it keeps the page size and answers the
// read-backs; every call is written to `calls` as a short line.
class FakeDrawing : public folvane::Drawing {
public:
    // The engine owns the drawing, so the test reads calls through this shared part. end_result is
    // what end_document returns and used_dc what used_dc_resolution returns.
    struct Shared {
        std::vector<std::string> calls;
        bool end_result = true;
        double used_dc = 72;
    };
    explicit FakeDrawing(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    bool exists() const override { return true; }

    void first_switch(int32_t v) override { rec("first_switch " + std::to_string(v)); }
    void document_date(double d) override { rec("date " + num(d)); }
    void author(const std::string& t) override { rec("author " + t); }
    void machine_name(const std::string& t) override { rec("machine " + t); }
    void document_name(const std::string& t) override { rec("document " + t); }
    void first_extra(const std::string& t) override { rec("extra1 " + t); }
    void printer_name(const std::string& t) override { rec("printer " + t); }
    void second_extra(const std::string& t) override {
        // The value is kept so that the getter below reads back what the engine set.
        extra2_ = t;
        rec("extra2 " + t);
    }
    std::string second_extra() override { return extra2_; }
    void output_file(const std::string& p) override { rec("output " + p); }
    void show_when_written(bool on) override { rec(std::string("show ") + (on ? "1" : "0")); }
    void font_embedding(int32_t v) override { rec("fonts " + std::to_string(v)); }
    void compression(int32_t v) override { rec("compression " + std::to_string(v)); }
    void second_switch(int32_t v) override { rec("second_switch " + std::to_string(v)); }
    void begin_document() override { rec("begin"); }
    void paper_size(int32_t code) override {
        rec("paper " + std::to_string(code));
        // Codes 1, 2 and 3 set the size in points (1 gives 612 x 792). Any other code keeps the
        // previous size, which is 0 x 0 until a size is set.
        switch (code) {
            case 1: w_ = 612, h_ = 792; break;
            case 2: w_ = 595, h_ = 842; break;
            case 3: w_ = 842, h_ = 1191; break;
            default: break;
        }
    }
    void page_width(int32_t v) override {
        w_ = v;
        rec("width " + std::to_string(v));
    }
    void page_height(int32_t v) override {
        h_ = v;
        rec("height " + std::to_string(v));
    }
    int32_t page_width() override { return w_; }
    int32_t page_height() override { return h_; }
    void orientation(int32_t v) override { rec("orientation " + std::to_string(v)); }
    double used_dc_resolution() override { return s_->used_dc; }
    // The number returned is the one the next template will get. Turning drawing on uses it up, so
    // two templates in a row are numbered 1 and 2, matching "place 1" and "place 2".
    int32_t next_template_number() override { return next_tpl_; }
    void template_drawing(bool on) override {
        if (on) ++next_tpl_;
        rec(std::string("template ") + (on ? "on" : "off"));
    }
    void play_emf_file(const std::string& path, double xs, double ys) override {
        const size_t slash = path.rfind('\\');
        // Only the name after the last backslash is kept. For example, C:\pages\lf.nvx at scales
        // 0.24 and 0.24 is recorded as "play lf.nvx 0.24 0.24".
        rec("play " + (slash == std::string::npos ? path : path.substr(slash + 1)) + " " + num(xs) + " " + num(ys));
    }
    void place_template(int32_t n) override { rec("place " + std::to_string(n)); }
    void new_page() override { rec("new page"); }
    bool end_document() override {
        rec("end");
        return s_->end_result;
    }
    // These three always report no damage and no notes.
    int32_t damaged_page() override { return 0; }
    std::string page_damage() override { return ""; }
    std::string notes() override { return ""; }

    static std::string num(double v) {
        char b[32];
        // %.6g keeps six significant digits, so 0.2468571 becomes "0.246857" and 72 becomes "72".
        std::snprintf(b, sizeof b, "%.6g", v);
        return b;
    }

private:
    void rec(std::string s) { s_->calls.push_back(std::move(s)); }
    std::shared_ptr<Shared> s_;
    std::string extra2_;
    int32_t w_ = 0, h_ = 0;
    int32_t next_tpl_ = 1;
};

// An engine on the recorder.
struct FakeEngine {
    std::shared_ptr<FakeDrawing::Shared> drawing = std::make_shared<FakeDrawing::Shared>();
    platform::com::Ref<folvane::mypdf> pdf;
    // The shared part is created before the engine, and the engine receives the recorder as a
    // unique_ptr, so the test reaches the calls only through `drawing`.
    FakeEngine() { pdf = platform::com::make_object<folvane::mypdf>(std::make_unique<FakeDrawing>(drawing)); }
    folvane::mypdf* operator->() const { return pdf.get(); }
    // The recorded calls that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix = "") const {
        std::vector<std::string> r;
        for (const auto& c : drawing->calls)
            if (c.rfind(prefix, 0) == 0) r.push_back(c);
        return r;
    }
};

}  // namespace folvane_tests
